#include "host/portal/pick_response.h"

#include "host/lcms/lcms_color.h"
#include "host/lcms/unreadable_color.h"
#include "host/portal/gio_handles.h"

#include "host/backend_namespace.h"

namespace tavro::host::portal {

Selection selection_of_response(guint32 response, GVariant* results) {
    if (response == 1) return nullptr;
    if (response != 0) return Selection::unavailable();
    if (!results || !g_variant_is_of_type(results, G_VARIANT_TYPE_VARDICT)) return host::make_unreadable_color();
    const VariantPtr color(g_variant_lookup_value(results, "color", G_VARIANT_TYPE("(ddd)")));
    if (!color) return host::make_unreadable_color();
    RgbComponents rgb;
    g_variant_get(color.get(), "(ddd)", &rgb.red, &rgb.green, &rgb.blue);
    // No profile: lcms2's built-in sRGB, the space the X11 backend gives a
    // display without one, so that a host sees one name for sRGB.
    return host::make_display_color(rgb, std::nullopt);
}

}  // namespace tavro::host::portal
