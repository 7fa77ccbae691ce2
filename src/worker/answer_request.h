// Serving one request: the role it asks for, on its file, answered on its socket.
#pragma once

#include "received_request.h"

namespace tavro::worker {

// Runs the request's role on its file and sends the reply on its socket; a
// reply the library no longer waits for is dropped. The request's
// descriptors are closed when this returns.
void answer_request(ReceivedRequest request);

}  // namespace tavro::worker
