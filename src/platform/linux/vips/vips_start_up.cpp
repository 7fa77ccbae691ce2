#include "platform/linux/vips/vips_start_up.h"

#include <gmodule.h>
#include <vips/vips.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tavro::platform::linux_backend {
namespace {

// libvips loads every module in <libdir>/vips-modules-<version>, and takes
// libdir from VIPSHOME: for a prefix other than its own, libdir becomes
// <prefix>/<last part of its libdir>. "<prefix>/." names the same directory
// (libvips still finds its translations under it) but is spelled
// differently, so the module directory it gives does not exist.
std::string prefix_without_modules() { return std::string(TAVRO_VIPS_PREFIX) + "/."; }

std::string module_path(const char* name) {
    return std::string(TAVRO_VIPS_LIBDIR) + "/vips-modules-" + std::to_string(VIPS_MAJOR_VERSION) + "." +
           std::to_string(VIPS_MINOR_VERSION) + "/" + name;
}

bool vips_started_before() {
    // The base type of every libvips object exists once libvips started.
    return g_type_from_name("VipsObject") != 0;
}

}  // namespace

void start_vips_with_photo_modules() {
    if (vips_started_before()) return;
    std::optional<std::string> host_home;
    if (const char* home = std::getenv("VIPSHOME")) host_home = home;
    // libvips sets VIPSHOME itself when it is not set; either way it is put
    // back below. Run while the library loads, before the host's threads can
    // call into it (see vips_runtime.cpp).
    setenv("VIPSHOME", prefix_without_modules().c_str(), 1);
    if (VIPS_INIT("libTavroVision")) vips_error_clear();
    if (host_home)
        setenv("VIPSHOME", host_home->c_str(), 1);
    else
        unsetenv("VIPSHOME");
    // A module registers its loaders when opened and stays loaded; one that
    // is missing leaves its formats unread.
    for (const char* name : {"vips-heif.so", "vips-jxl.so"})
        g_module_open(module_path(name).c_str(), G_MODULE_BIND_LAZY);
}

}  // namespace tavro::platform::linux_backend
