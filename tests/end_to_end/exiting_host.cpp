// A host that leaves while its pick is open: starts a pick, waits until the
// sampler holds the pointer, and returns from main. Exit status 0 when it got
// that far; it must then end at once rather than wait for the user.
#include "pick_driver.h"
#include "tavro_vision.h"

namespace {

void never_delivered(double, double, double, double, double, double, int32_t, const char*) {}

}  // namespace

int main() {
    tavro::testing::PickDriver driver;
    if (!driver.connected()) return 2;
    if (tavro_sample_color(&never_delivered) != 1) return 3;
    if (!driver.wait_for_grab()) return 4;
    return 0;
}
