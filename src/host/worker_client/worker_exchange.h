// One request to the worker and its reply, within a deadline.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "protocol/worker_messages.h"

#include "host/backend_namespace.h"

namespace tavro::host {

enum class ExchangeEnd {
    replied,       // `reply` holds the checked reply
    not_taken,     // the worker takes no more requests: it is leaving idle, or has ended
    worker_gone,   // the request was taken, and the call's socket closed without a reply: a death
    overdue,       // no reply before the deadline
    broken_reply,  // a reply that is not one: the worker misbehaves
    host_short,    // the host has no socket or descriptor for the call; `why` says so
};

struct Exchange {
    ExchangeEnd end = ExchangeEnd::worker_gone;
    std::optional<protocol::Reply> reply;
    std::string why;
};

// Sends one Request with the image file and the worker's end of a fresh
// socket pair on `control`, then waits for the reply on the library's end
// until `deadline`. Never raises SIGPIPE; a reply is read up to its bound
// and checked, and descriptors sent along with it are closed at once.
Exchange exchange_with_worker(int control, int image_file, std::chrono::steady_clock::time_point deadline);

// Milliseconds from now to `deadline`, at least 0, for poll.
int milliseconds_until(std::chrono::steady_clock::time_point deadline);

}  // namespace tavro::host
