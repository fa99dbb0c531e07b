#pragma once
// The wall around a decoder process. A crafted file that takes over a decoder must reach nothing
// of the user's (no file but the one it was handed, no other process, no network), must end with
// the viewer, and must stay within a bound of memory and CPU time.
//
// Starting a helper. The viewer starts every helper with its own process id, in decimal, as the
// first argument; the helper's own arguments follow:
//     vismora-raster VIEWER_PID ADDRESS_SPACE_BYTES
//     vismora-metafile-emf VIEWER_PID FILE        (vismora-metafile-wmf alike)
// and with an empty environment but for the variables in metafileEnvironment below, which a
// metafile helper reads to find fontconfig's configuration, its caches and the user's font
// folders. A raster helper needs none.
//
// First thing in a helper's main, in this order:
//     sandbox::dieWithViewer(argv[1]);
//     sandbox::limitMemory(addressSpaceBytes);
//     sandbox::limitCpu(...);                 // see below for the numbers
//     ... load the decoders: whatever opens files (image plugins, the font map) ...
//     sandbox::confine(sandbox::Rules::Raster or Metafile);
// and a raster helper, which is kept for many pictures, calls allowCpuForNextPicture() each time
// before it waits for a request, and ends when that says no (as it does at once without
// limitCpu before).

namespace sandbox {

// What a metafile helper may read from its environment; the viewer passes these where set, and
// nothing else.
inline constexpr const char *metafileEnvironment[] = {
    "HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS",
    "FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT",
};

// Ends the process when the viewer ends: the kernel sends SIGKILL when the thread that started
// the helper ends, so the viewer starts helpers from a thread that lives as long as it does. A
// viewer that ended before this call is seen too. viewerPid is the first argument, as above; a
// helper given anything but its parent's process id says so on standard error and ends with
// status 2.
void dieWithViewer(const char *viewerPid);

// An address-space limit (none for 0) and no core files. The malloc arenas are kept to two, as
// each one reserves address space of its own that the limit counts.
void limitMemory(unsigned long long addressSpaceBytes);

// CPU time a helper may use for one picture. It stands behind the viewer's decode time limit
// (20 s for a raster picture, 10 s for a metafile, of wall time) with room for the two threads
// that read a big JPEG, so it strikes only where the viewer has lost hold of a helper.
inline constexpr int cpuSecondsPerPicture = 60;
// CPU time a raster helper may use in all, over every picture it decodes (a few thousand at
// the usual tenths of a second each); then it ends and the viewer starts another.
inline constexpr int rasterCpuSecondsInAll = 600;

// Sets the hard limit of CPU time to secondsInAll, which the process can never raise again,
// and the soft limit to secondsPerPicture from now. A metafile helper, which draws one picture,
// calls limitCpu(cpuSecondsPerPicture, cpuSecondsPerPicture); a raster helper
// limitCpu(rasterCpuSecondsInAll, cpuSecondsPerPicture). Past the soft limit the kernel sends
// SIGXCPU, which ends the process; past the hard limit SIGKILL, which nothing can stop.
void limitCpu(int secondsInAll, int secondsPerPicture);

// Moves the soft limit to secondsPerPicture beyond what the process has used so far, so every
// picture gets its share. False when less than that is left below the hard limit: the helper
// should then end instead of taking another picture. Allowed by the raster rules (the kernel
// lets a process lower its hard limit or move its soft limit below it, never raise the hard
// limit, so a taken-over helper gains at most what was left of secondsInAll).
bool allowCpuForNextPicture();

enum class Rules {
    // Qt's image readers, libtiff, libpng, libjpeg, ISA-L: every picture file arrives as an open
    // descriptor and every pixel leaves through memory files, so nothing is opened.
    Raster,
    // The converters and renderers of EMF and WMF: they open fonts, fontconfig's configuration
    // and caches, and the C library's character set converters, all by name and read-only.
    Metafile,
};

// For tests only: a kernel without Landlock, where the system call filter stands alone.
enum class Landlock { WhereAvailable, Off };

// The highest Landlock ABI the kernel offers; 0 when it has none.
int landlockAbi();

// Confines the process for good, once its decoders are loaded. Closes every descriptor but
// standard input, output and error, sets no-new-privileges, restricts the file system with
// Landlock where the kernel has it (restrictPaths), then installs a system call filter on every
// thread.
//
// Under either rules, the process can start threads and make no new process, run no program,
// make no socket, trace nothing, signal only itself (no fcntl owner, signal, lease or notify
// commands, no O_ASYNC, no device control but asking whether a descriptor is a terminal), and
// ends with SIGSYS at any call beyond its list. It can still learn a path's metadata (existence,
// size, times) through the stat calls, which the C library and Qt use on open descriptors with
// an empty path that a filter cannot tell from another, and which Landlock does not cover.
// Raster: every open and every link read is refused (EACCES, so that a library that merely
// looks for a file carries on without it; opening to write kills), and listing a folder kills,
// without Landlock as well. Metafile: opens for reading only (writing kills), and Landlock
// limits them to the font configuration and caches, the font folders and the character set
// converters; without Landlock a metafile helper can still read any file the user can, /proc
// of other processes included, as a system call filter cannot see paths.
//
// Landlock binds only the calling thread and those it starts later, so a process that has
// started a thread before is refused. When confinement cannot be set up the process says why
// on standard error and ends with status 2: decoding unconfined is not an option. Returns the
// Landlock ABI in force (0: none).
int confine(Rules rules, Landlock landlock = Landlock::WhereAvailable);

// The Landlock part of confine() alone (with no-new-privileges, which it needs), for tests
// that show it holds on its own: every right the kernel knows is handled, with nothing allowed
// for raster rules and reading the paths above for metafile rules; on ABI 4 and later no TCP,
// and on ABI 6 and later no signal and no abstract UNIX socket beyond the process. Returns the
// ABI used, 0 when the kernel has no Landlock.
int restrictPaths(Rules rules);

} // namespace sandbox
