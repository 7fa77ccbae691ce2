// The library tells why a call failed in one line on standard error. A host
// that shows that reason to its user captures the line: while a capture is
// alive, descriptor 2 goes to a memory file; when it ends, descriptor 2 is
// restored and what was written meanwhile is passed on to it, so nothing
// is lost. Captures are serialised process-wide (descriptor 2 is one).
#pragma once

#include <mutex>
#include <string>

namespace tavro::demo {

class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Ends the capture (once) and returns what went to standard error; empty
    // when no capture could be set up, in which case it went there directly.
    std::string finish();

private:
    std::unique_lock<std::mutex> hold_;
    int saved_ = -1;
    int memory_ = -1;
    std::string text_;
};

}  // namespace tavro::demo
