#include "platform/linux/lcms/unreadable_color.h"

#include <vector>

#include "platform/linux/lcms/lcms_color.h"

namespace tavro::platform::linux_backend {

// Its space's profile holds no bytes, which lcms2 cannot open: no sRGB
// conversion, and a model that is not RGB.
ColorRef make_unreadable_color() {
    return make_display_color(RgbComponents{}, std::vector<unsigned char>{});
}

}  // namespace tavro::platform::linux_backend
