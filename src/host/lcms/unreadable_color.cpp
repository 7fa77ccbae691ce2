#include "host/lcms/unreadable_color.h"

#include <vector>

#include "host/lcms/lcms_color.h"

#include "host/backend_namespace.h"

namespace tavro::host {

// Its space's profile holds no bytes, which lcms2 cannot open: no sRGB
// conversion, and a model that is not RGB.
ColorRef make_unreadable_color() {
    return make_display_color(RgbComponents{}, std::vector<unsigned char>{});
}

}  // namespace tavro::host
