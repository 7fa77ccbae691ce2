
#include "host/portal/gio_handles.h"
#include "host/portal/portal_desktop.h"
#include "host/portal/portal_names.h"
#include "host/portal/session_bus.h"

#include "host/backend_namespace.h"

namespace tavro::host::portal {
namespace {

// The portal starts on demand; it owns its name within tens of milliseconds.
constexpr int kVersionCallTimeoutMs = 5000;

}  // namespace

bool session_offers_color_pick() {
    const PrivateMainContext context;
    const GObjectPtr<GDBusConnection> bus = connect_session_bus();
    if (!bus) return false;
    // A frontend without a Screenshot backend exports no such interface, and
    // the call fails.
    const VariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), kPortalBusName, kPortalObjectPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kScreenshotInterface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        kVersionCallTimeoutMs, nullptr, nullptr));
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    if (!reply) return false;
    VariantPtr value;
    {
        GVariant* inner = nullptr;
        g_variant_get(reply.get(), "(v)", &inner);
        value.reset(inner);
    }
    return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32) &&
           g_variant_get_uint32(value.get()) >= kFirstVersionWithPickColor;
}

}  // namespace tavro::host::portal
