// A thousand picks in a row on a private Xvfb, alternating a click and
// Escape: each one ends idle, and the X server holds no more clients or
// resources afterwards than before.
#include <gtest/gtest.h>

#include "pick_driver.h"
#include "stress_scale.h"
#include "tavro_vision.h"
#include "xvfb_server.h"

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using tavro::testing::PickDriver;
using tavro::testing::TestDisplay;

struct Delivery {
    double native[3];
    int32_t status;
    std::string name;
};

std::vector<Delivery> deliveries;

void record(double nr, double ng, double nb, double, double, double, int32_t status, const char* name) {
    deliveries.push_back({{nr, ng, nb}, status, name});
}

struct ServerLoad {
    int clients = 0;
    long resources = 0;
};

// What the server holds for all its clients, asked over `observer`.
ServerLoad server_load(Display* observer) {
    ServerLoad load;
    XResClient* clients = nullptr;
    if (!XResQueryClients(observer, &load.clients, &clients)) return {-1, -1};
    for (int i = 0; i < load.clients; ++i) {
        int type_count = 0;
        XResType* types = nullptr;
        if (XResQueryClientResources(observer, clients[i].resource_base, &type_count, &types)) {
            for (int t = 0; t < type_count; ++t) load.resources += types[t].count;
            XFree(types);
        }
    }
    XFree(clients);
    return load;
}

// The server drops a closed connection when it next reads from it, which
// may come after it has answered the observer; ask again until the client
// count is back to `baseline` or the deadline passes.
ServerLoad settled_load(Display* observer, const ServerLoad& baseline) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    ServerLoad load = server_load(observer);
    while (load.clients > baseline.clients && std::chrono::steady_clock::now() < deadline) {
        load = server_load(observer);
    }
    return load;
}

constexpr int kHostX = 150, kHostY = 150;

TEST(PickStress, AThousandPicksEndIdleAndLeaveTheServerAsTheyFoundIt) {
    const int picks = tavro::testing::stress_scale().light ? 100 : 1000;
    tavro::testing::XvfbServer server;
    ASSERT_TRUE(server.running());
    PickDriver driver;
    ASSERT_TRUE(driver.connected());
    driver.map_window(100, 100, 200, 200, 0x336699);
    // Xlib sets up XKB on the driver's connection at its first key lookup, a
    // resource of the driver's own; have that happen before counting.
    XKeysymToKeycode(driver.display(), XK_Escape);
    XSync(driver.display(), False);
    TestDisplay observer(XOpenDisplay(nullptr));
    ASSERT_TRUE(observer);
    const ServerLoad before = server_load(observer.get());
    ASSERT_GT(before.clients, 0);

    for (int i = 0; i < picks; ++i) {
        SCOPED_TRACE("pick " + std::to_string(i));
        deliveries.clear();
        // The previous pick's callback has run: the state must be idle again.
        ASSERT_EQ(tavro_sample_color(&record), 1);
        ASSERT_TRUE(driver.wait_for_grab());
        const bool click = i % 2 == 0;
        if (click) {
            driver.click_at(kHostX, kHostY);
        } else {
            driver.move_to(kHostX, kHostY);
            driver.press_escape();
        }
        ASSERT_TRUE(tavro::testing::run_main_loop_until([] { return !deliveries.empty(); }));
        ASSERT_EQ(deliveries.size(), 1u);
        const Delivery& d = deliveries[0];
        if (click) {
            ASSERT_EQ(d.status, PICK_HOST_WINDOW);
            ASSERT_NEAR(d.native[0], 0x33 / 255.0, 1e-4);
            ASSERT_NEAR(d.native[1], 0x66 / 255.0, 1e-4);
            ASSERT_NEAR(d.native[2], 0x99 / 255.0, 1e-4);
        } else {
            ASSERT_EQ(d.status, PICK_NONE);
            ASSERT_EQ(d.name, "");
        }
    }
    // And after the last one: a new pick opens, and Escape closes it.
    deliveries.clear();
    ASSERT_EQ(tavro_sample_color(&record), 1);
    ASSERT_TRUE(driver.wait_for_grab());
    driver.press_escape();
    ASSERT_TRUE(tavro::testing::run_main_loop_until([] { return !deliveries.empty(); }));

    const ServerLoad after = settled_load(observer.get(), before);
    std::printf("X server before %d picks: %d clients, %ld resources; after: %d clients, %ld resources\n", picks,
                before.clients, before.resources, after.clients, after.resources);
    EXPECT_EQ(after.clients, before.clients);
    EXPECT_LE(after.resources, before.resources);
}

}  // namespace
