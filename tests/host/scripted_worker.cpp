// A stand-in worker that speaks the worker protocol and does what each image
// file's text says, so that the host's client meets every way a worker can
// fail. Detection requests follow the script; count requests give one image
// (none for "none"). Scripts:
//   faces N           N faces, each a tenth of the image, side by side
//   slow MS SCRIPT    waits MS, then SCRIPT
//   crash             ends the worker by SIGSEGV
//   hang              never replies
//   exit              ends the worker with status 0 (as an idle exit would)
//   nan | outside | too-many | wrong-kind | oversized | descriptor
//                     a reply the host must refuse
// After 400 ms without calls it leaves as the real worker does: it shuts the
// control socket's reading side, answers what it took and exits with status 0.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/descriptor_message.h"
#include "protocol/received_message.h"
#include "protocol/worker_messages.h"

namespace {

using namespace tavro::protocol;
using Clock = std::chrono::steady_clock;

std::atomic<int> in_flight{0};
std::atomic<long long> last_call_ms{0};

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

std::string file_text(int fd) {
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0) text.append(buffer, n);
    return text;
}

void send_bytes(int socket, const void* data, std::size_t size) { send(socket, data, size, MSG_NOSIGNAL); }

void send_reply(int socket, const Reply& reply) {
    const std::vector<std::byte> bytes = encode_reply(reply);
    send_bytes(socket, bytes.data(), bytes.size());
}

void answer(RequestKind kind, std::istringstream& script, int socket) {
    std::string action;
    script >> action;
    if (action == "slow") {
        int ms = 0;
        script >> ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        answer(kind, script, socket);
        return;
    }
    Reply reply;
    reply.kind = kind;
    if (kind == RequestKind::count_images) {
        if (action != "none") reply.image_count = 1;
        send_reply(socket, reply);
        return;
    }
    if (action == "crash") raise(SIGSEGV);
    if (action == "exit") _exit(0);
    if (action == "hang") {
        for (;;) pause();
    }
    reply.detection.succeeded = true;
    int faces = 0;
    if (action == "faces") script >> faces;
    for (int i = 0; i < faces; ++i) reply.detection.faces.push_back({0.1 * i, 0.45, 0.1, 0.1});
    if (action == "nan" || action == "outside" || action == "too-many") reply.detection.faces.push_back({0, 0, 0.1, 0.1});
    std::vector<std::byte> bytes = encode_reply(reply);
    ReplyHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (action == "nan" || action == "outside") {
        const double value = action == "nan" ? std::nan("") : 0.95;
        std::memcpy(bytes.data() + sizeof header, &value, sizeof value);
    } else if (action == "too-many") {
        header.face_count = kMaxFaces + 1;
    } else if (action == "wrong-kind") {
        header.kind = static_cast<std::uint32_t>(RequestKind::count_images);
    } else if (action == "oversized") {
        bytes.resize(kMaxReplyBytes + 64);
    }
    std::memcpy(bytes.data(), &header, sizeof header);
    if (action == "descriptor") {
        // A valid reply carrying one of the worker's descriptors along.
        const tavro::protocol::DescriptorMessage message(bytes.data(), bytes.size(), {STDIN_FILENO});
        sendmsg(socket, message.get(), MSG_NOSIGNAL);
        return;
    }
    send_bytes(socket, bytes.data(), bytes.size());
}

void serve(RequestKind kind, int file, int socket) {
    std::istringstream script(file_text(file));
    close(file);
    answer(kind, script, socket);
    close(socket);
    last_call_ms.store(now_ms());
    in_flight.fetch_sub(1);
}

}  // namespace

int main() {
    const int control = kControlDescriptor;
    WorkerReady ready;
    send_bytes(control, &ready, sizeof ready);
    last_call_ms.store(now_ms());
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (in_flight.load() == 0 && now_ms() - last_call_ms.load() > 400) {
                shutdown(kControlDescriptor, SHUT_RD);
                return;
            }
        }
    }).detach();
    for (;;) {
        Request request;
        ReceivedMessage received = receive_message(control, std::as_writable_bytes(std::span(&request, 1)), 0);
        if (received.size == 0) {
            while (in_flight.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            _exit(0);
        }
        if (received.size < 0 || received.descriptors.size() != 2) continue;
        in_flight.fetch_add(1);
        std::thread(serve, request.kind, received.descriptors[0].release(), received.descriptors[1].release()).detach();
    }
}
