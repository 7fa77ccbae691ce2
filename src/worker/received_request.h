// One request as the worker takes it off its control socket.
#pragma once

#include <optional>

#include "protocol/descriptors.h"
#include "protocol/worker_messages.h"

namespace tavro::worker {

struct ReceivedRequest {
    protocol::RequestKind kind = protocol::RequestKind::find_faces;
    protocol::OwnedFd image;  // the file, read-only
    protocol::OwnedFd reply;  // where the answer goes
};

// What a read of the control socket gave.
struct ControlRead {
    enum class Outcome {
        request,      // `request` holds a well-formed request
        malformed,    // a message that is no request (its descriptors are closed)
        nothing_yet,  // no message waiting (a non-blocking read only)
        ended,        // end of file: the library closed its end
        failed,       // the socket failed
    };
    Outcome outcome = Outcome::failed;
    std::optional<ReceivedRequest> request;
};

// Reads one message from `control` and keeps it only when it is a request:
// one of this protocol version, of a known kind, with exactly two descriptors. Every
// descriptor a message brings is either kept in the request or closed.
// `wait` says whether to wait for a message; a read that does not wait is
// made only after the worker shut its reading side, when an empty read is the
// end of what was sent before.
ControlRead receive_request(int control, bool wait);

}  // namespace tavro::worker
