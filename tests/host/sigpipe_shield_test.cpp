/*
 * Checks that a write to a closed socket peer fails with EPIPE while a SigpipeShield lives, and
 * that the thread's SIGPIPE mask and pending state are as before once the last shield ends. The
 * helpers read that per-thread state and provoke the failing write. The second test looks at the
 * same mask around opening, closing and failing to open an X11Connection, against an Xvfb server
 * and a dead display name.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>

#include "host/x11/sigpipe_shield.h"
#include "host/x11/x11_connection.h"
#include "xvfb_server.h"

namespace {

using tavro::host::X11Connection;
using tavro::host::SigpipeShield;

bool sigpipe_blocked() {
    sigset_t mask;
    // With a null new set, SIG_BLOCK is ignored and the call only reads the mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

bool sigpipe_pending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

sigset_t sigpipe_only() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

// Writes to a socket whose peer is closed: the errno of the failed write.
int write_to_closed_peer() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return -1;
    close(ends[1]);
    const char byte = 'x';
    const ssize_t written = write(ends[0], &byte, 1);
    // errno is taken before close, which may overwrite it.
    const int error = written < 0 ? errno : 0;
    close(ends[0]);
    return error;
}

struct ThreadState {
    const char* name;
    bool blocked;
    bool pending;
};

// Each case runs on a thread of its own, so its mask and pending signal go
// with the thread. An unshielded write here would end the test process.
TEST(SigpipeShieldTest, WritesToALostPeerFailAndTheThreadIsLeftAsItWas) {
    const ThreadState cases[] = {
        {"SIGPIPE open", false, false},
        {"SIGPIPE blocked by the thread", true, false},
        {"SIGPIPE blocked and already pending", true, true},
    };
    for (const ThreadState& c : cases) {
        std::thread([&] {
            const sigset_t pipe = sigpipe_only();
            if (c.blocked) pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            // Blocked just above, the signal stays pending on this thread; with SIGPIPE open it
            // would end the process, so no case pairs pending with unblocked.
            if (c.pending) pthread_kill(pthread_self(), SIGPIPE);
            ASSERT_EQ(sigpipe_pending(), c.pending) << c.name;

            auto first = std::make_unique<SigpipeShield>();
            auto second = std::make_unique<SigpipeShield>();
            EXPECT_EQ(write_to_closed_peer(), EPIPE) << c.name;
            // Shields end in any order; the first to end leaves the other standing.
            first.reset();
            EXPECT_TRUE(sigpipe_blocked()) << c.name;
            EXPECT_EQ(write_to_closed_peer(), EPIPE) << c.name;
            second.reset();

            EXPECT_EQ(sigpipe_blocked(), c.blocked) << c.name;
            EXPECT_EQ(sigpipe_pending(), c.pending) << c.name;
            if (c.pending) {
                const timespec no_wait{0, 0};
                // The zero timeout takes the pending signal at once or fails, which proves it is
                // still there to be collected.
                EXPECT_EQ(sigtimedwait(&pipe, nullptr, &no_wait), SIGPIPE) << c.name;
            }
        }).join();
    }
}

TEST(SigpipeShieldTest, AConnectionHoldsTheShieldWhileOpenAndAFailedOneLeavesNone) {
    const tavro::testing::XvfbServer server;
    ASSERT_TRUE(server.running());
    std::thread([] {
        // A new thread inherits its creator's mask, so the checks below mean something only if
        // SIGPIPE starts out unblocked.
        ASSERT_FALSE(sigpipe_blocked());
        auto display = X11Connection::open();
        ASSERT_TRUE(display);
        EXPECT_TRUE(sigpipe_blocked());
        display.reset();
        EXPECT_FALSE(sigpipe_blocked());
    }).join();

    setenv("DISPLAY", tavro::testing::dead_display_name().c_str(), 1);
    std::thread([] {
        EXPECT_FALSE(X11Connection::open());
        EXPECT_FALSE(sigpipe_blocked());
    }).join();
    setenv("DISPLAY", server.display_name().c_str(), 1);
}

}  // namespace
