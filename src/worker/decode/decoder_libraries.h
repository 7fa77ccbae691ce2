// Setting up the decoding libraries for the process that decodes: the
// worker, and the tools and tests that run its backends directly.
#pragma once

namespace tavro::worker {

// Starts libvips as a program does, with `program` (argv[0]) and all of its
// format modules, and sets the process up for the detector: libvips'
// operation cache off (a cached operation keeps its images and the file's
// bytes alive), every image held in memory rather than in a temporary file,
// libvips' and OpenCV's own parallelism off (a detection spreads its work
// over the detector's threads instead). Call once, before any other thread
// of the process uses these libraries. False when libvips cannot start.
bool start_decoding_libraries(const char* program);

}  // namespace tavro::worker
