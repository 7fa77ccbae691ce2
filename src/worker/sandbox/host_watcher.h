// A small process that ends the worker once its host has gone, whatever the
// worker's own threads do (a worker taken over may ignore end of file, or
// its main thread may have ended while others run on).
#pragma once

namespace tavro::worker {

// Forks the watcher, which keeps only `control` (the worker's end of the
// control socket) and a pidfd of the worker. It waits with events 0 on the
// socket, so that it wakes for the host's end closing alone: then it kills
// the worker unless it has ended by itself within 2 s. When the worker ends
// first, it exits. It drops its capabilities and runs under a seccomp
// filter of its own that allows nothing but that and its allocator. Call it while the process has one thread. False when
// there is no watcher (no pidfd on this kernel, no process to be had).
bool start_host_watcher(int control);

}  // namespace tavro::worker
