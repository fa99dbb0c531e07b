#pragma once
// Confinement of a metafile helper once its input is in memory: a crafted file that takes over
// the decoder must not reach the user's files, the network or other programs.

namespace metafile {

// Closes every descriptor but standard input, output and error (so it is called once the input
// is read), sets no-new-privileges and installs a system call filter on every thread of the
// process. From then on the process may read files, draw, start threads and write to the pipes
// it holds; any other call (opening for writing, sockets, starting programs, new processes,
// tracing) kills it with SIGSYS. Fails with a message when the filter cannot be installed:
// drawing the file unconfined is not an option.
void confine();

} // namespace metafile
