#pragma once
// Confinement of a decoder process once its input is at hand: a crafted file that takes over
// the decoder must not reach the user's files, the network or other programs.

namespace sandbox {

// Closes every descriptor but standard input, output and error, sets no-new-privileges and
// installs a system call filter on every thread of the process. From then on the process may
// read files, draw, start threads and talk over the pipes and sockets it holds; any other call
// (opening for writing, making sockets, starting programs, new processes, tracing) kills it with
// SIGSYS. When the filter cannot be installed the process says why on standard error and ends
// with status 2: decoding unconfined is not an option.
void confine();

} // namespace sandbox
