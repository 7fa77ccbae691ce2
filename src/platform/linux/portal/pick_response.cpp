#include "platform/linux/portal/pick_response.h"

#include "platform/linux/lcms/lcms_color.h"
#include "platform/linux/lcms/unreadable_color.h"
#include "platform/linux/portal/gio_handles.h"

namespace tavro::platform::portal {

Selection selection_of_response(guint32 response, GVariant* results) {
    if (response == 1) return nullptr;
    if (response != 0) return Selection::unavailable();
    if (!results || !g_variant_is_of_type(results, G_VARIANT_TYPE_VARDICT)) return linux_backend::make_unreadable_color();
    const VariantPtr color(g_variant_lookup_value(results, "color", G_VARIANT_TYPE("(ddd)")));
    if (!color) return linux_backend::make_unreadable_color();
    RgbComponents rgb;
    g_variant_get(color.get(), "(ddd)", &rgb.red, &rgb.green, &rgb.blue);
    // No profile: lcms2's built-in sRGB, the space the X11 backend gives a
    // display without one, so that a host sees one name for sRGB.
    return linux_backend::make_display_color(rgb, std::nullopt);
}

}  // namespace tavro::platform::portal
