// Serving one request: its file counted and searched, answered on its socket.
#pragma once

#include "received_request.h"

namespace tavro::worker {

// Counts the images in the request's file, searches the first for faces
// when there is one, and sends the reply on the request's socket; a
// reply the library no longer waits for is dropped. The request's
// descriptors are closed when this returns.
void answer_request(ReceivedRequest request);

}  // namespace tavro::worker
