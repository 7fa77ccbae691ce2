// A stand-in worker that speaks the worker protocol and does what each image
// file's text says, so that the host's client meets every way a worker can
// fail. Scripts:
//   faces N           one image, N faces, each a tenth of the image, side by side
//   none              not an image
//   fail TEXT         a failure with TEXT as its reason
//   slow MS SCRIPT    waits MS, then SCRIPT
//   crash             ends the worker by SIGSEGV
//   hang              never replies
//   exit              ends the worker with status 0 (as an idle exit would)
//   send-control N    sends N descriptors on the control socket, then one
//                     face for each that the host's socket took
//   nan | outside | zero-area | denormal | too-many | oversized | descriptor |
//   old-version       a reply the host must refuse
// Options: --protocol-version=N (the WorkerReady of that version; 1 is the
// unversioned one), --layers=N (the sandbox layers it reports; the seccomp
// filter's alone by default), --serving=N (requests it says it answers at once; a
// request beyond them fails "more requests than served at once"),
// --never-ready (sends nothing), --ignore-end (runs on after end of file on
// its control socket, until it is killed), --idle-exit-ms=N (ignored: it leaves after
// 400 ms without calls, as the real worker does: it shuts the control
// socket's reading side, answers what it took and exits with status 0).
#include <fcntl.h>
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
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/descriptor_message.h"
#include "protocol/received_message.h"
#include "protocol/worker_messages.h"

namespace {

using namespace tavro::protocol;
using Clock = std::chrono::steady_clock;

std::atomic<int> in_flight{0};
std::atomic<long long> last_call_ms{0};
int serving = 6;
std::uint32_t layers = kSeccompFilter;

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

// A request stops counting against --serving as its answer goes: the host
// may send the next one as soon as it has read it.
thread_local bool answered = false;
void finish_request() {
    if (!std::exchange(answered, true)) in_flight.fetch_sub(1);
}

void send_answer(int socket, const void* data, std::size_t size) {
    finish_request();
    send_bytes(socket, data, size);
}

void send_reply(int socket, const Reply& reply) {
    const std::vector<std::byte> bytes = encode_reply(reply);
    send_answer(socket, bytes.data(), bytes.size());
}

Reply with_faces(int count) {
    Reply reply;
    reply.status = ReplyStatus::searched;
    reply.image_count = 1;
    reply.detection.succeeded = true;
    for (int i = 0; i < count; ++i) reply.detection.faces.push_back({0.1 * i, 0.45, 0.1, 0.1});
    return reply;
}

// How many of `count` pipes' read ends the control socket took.
int send_on_control(int count) {
    int taken = 0;
    for (int i = 0; i < count; ++i) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) break;
        const char byte = 0;
        const DescriptorMessage message(&byte, 1, {ends[0]});
        if (sendmsg(kControlDescriptor, message.get(), MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++taken;
        close(ends[0]);
        close(ends[1]);
    }
    return taken;
}

void answer(std::istringstream& script, int socket) {
    std::string action;
    script >> action;
    if (action == "slow") {
        int ms = 0;
        script >> ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        answer(script, socket);
        return;
    }
    if (action == "none") {
        send_reply(socket, Reply{});
        return;
    }
    if (action == "fail") {
        Reply reply;
        reply.status = ReplyStatus::failed;
        std::string reason;
        std::getline(script >> std::ws, reason);
        reply.detection.error = reason;
        send_reply(socket, reply);
        return;
    }
    if (action == "crash") raise(SIGSEGV);
    if (action == "exit") _exit(0);
    if (action == "hang") {
        for (;;) pause();
    }
    if (action == "send-control") {
        int count = 0;
        script >> count;
        send_reply(socket, with_faces(std::min(send_on_control(count), 9)));
        return;
    }
    int faces = 0;
    if (action == "faces") script >> faces;
    const bool bad_face = action == "nan" || action == "outside" || action == "zero-area" || action == "denormal" ||
                          action == "too-many";
    Reply reply = with_faces(bad_face ? faces + 1 : faces);
    std::vector<std::byte> bytes = encode_reply(reply);
    // The header's words: magic, version, status, count, faces, reason; then x, y, width, height.
    const auto put_word = [&](int index, std::uint32_t value) { std::memcpy(bytes.data() + 4 * index, &value, 4); };
    const auto put_real = [&](int index, double value) {
        std::memcpy(bytes.data() + kReplyHeaderBytes + 8 * index, &value, 8);
    };
    if (action == "nan") put_real(0, std::nan(""));
    if (action == "outside") put_real(0, 0.95);
    if (action == "zero-area") put_real(2, 0.0);
    if (action == "denormal") {
        put_real(2, 1e-160);
        put_real(3, 1e-160);
    }
    if (action == "too-many") put_word(4, kMaxFaces + 1);
    if (action == "old-version") put_word(1, kProtocolVersion + 1);
    if (action == "oversized") bytes.resize(kMaxReplyBytes + 64);
    if (action == "descriptor") {
        // A valid reply carrying one of the worker's descriptors along.
        const DescriptorMessage message(bytes.data(), bytes.size(), {STDIN_FILENO});
        finish_request();
        sendmsg(socket, message.get(), MSG_NOSIGNAL);
        return;
    }
    send_answer(socket, bytes.data(), bytes.size());
}

void serve(int file, int socket) {
    if (in_flight.fetch_add(1) + 1 > serving) {
        Reply reply;
        reply.status = ReplyStatus::failed;
        reply.detection.error = "more requests than served at once";
        send_reply(socket, reply);
    } else {
        std::istringstream script(file_text(file));
        answer(script, socket);
    }
    close(file);
    last_call_ms.store(now_ms());
    finish_request();
    close(socket);
}

void send_ready(std::uint32_t version) {
    if (version == 1) {
        const std::uint32_t words[] = {kMagic, layers};
        send_bytes(kControlDescriptor, words, sizeof words);
        return;
    }
    std::vector<std::byte> ready = encode_worker_ready({layers, static_cast<std::uint32_t>(serving)});
    std::memcpy(ready.data() + 4, &version, sizeof version);
    send_bytes(kControlDescriptor, ready.data(), ready.size());
}

int option_value(std::string_view argument, std::string_view name, int otherwise) {
    if (argument.substr(0, name.size()) != name) return otherwise;
    return std::stoi(std::string(argument.substr(name.size())));
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t version = kProtocolVersion;
    bool never_ready = false;
    bool ignore_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        version = static_cast<std::uint32_t>(option_value(argument, "--protocol-version=", static_cast<int>(version)));
        serving = option_value(argument, "--serving=", serving);
        layers = static_cast<std::uint32_t>(option_value(argument, "--layers=", static_cast<int>(layers)));
        never_ready = never_ready || argument == "--never-ready";
        ignore_end = ignore_end || argument == "--ignore-end";
    }
    if (never_ready) {
        for (;;) pause();
    }
    send_ready(version);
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
        std::byte request[kRequestBytes + 1];
        ReceivedMessage received = receive_message(kControlDescriptor, request, 0);
        if (received.size == 0) {
            while (in_flight.load() > 0 || ignore_end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            _exit(0);
        }
        if (received.size < 0 || received.descriptors.size() != 2) continue;
        if (!decode_request(std::span(request).first(static_cast<std::size_t>(received.size)))) continue;
        std::thread(serve, received.descriptors[0].release(), received.descriptors[1].release()).detach();
    }
}
