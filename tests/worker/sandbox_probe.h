// Probes that run inside the real worker once it has entered its sandbox,
// compiled into a test-only build of the worker program
// (tavro-vision-worker-probe), never into the one that ships.
#pragma once

#include <string_view>

namespace tavro::test {

// Runs `probe` in the sandboxed worker before it says it is ready:
// - "checks=PID": tries what a worker taken over would (paths, descriptor
//   commands, clones, calls on process PID, threads) and sends one message
//   of "name result" lines on `control`, each result 0 or the errno;
// - "i386", "x32": a system call of that ABI on a second thread;
// - "main-exits": the main thread ends while the others go on.
void run_sandbox_probe(std::string_view probe, int control);

}  // namespace tavro::test
