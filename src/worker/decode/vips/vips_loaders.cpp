#include "worker/decode/vips/vips_loaders.h"

#include <gmodule.h>
#include <vips/vips.h>

#include <string>

namespace tavro::worker {

void load_listed_vips_modules() {
    if (!g_module_supported()) return;
    for (const char* name : {"vips-heif", "vips-jxl", "vips-magick"}) {
        const std::string path = std::string(TAVRO_VIPS_MODULE_DIR) + "/" + name + "." + G_MODULE_SUFFIX;
        // Opening the module runs its g_module_check_init, which registers
        // its loaders; libvips keeps its own modules loaded in the same way.
        if (GModule* module = g_module_open(path.c_str(), G_MODULE_BIND_LAZY)) g_module_make_resident(module);
    }
}

void block_unlisted_vips_loaders() {
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* listed : {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadTiff",
                               "VipsForeignLoadJp2k", "VipsForeignLoadWebp", "VipsForeignLoadJxl",
                               "VipsForeignLoadHeif", "VipsForeignLoadNsgif", "VipsForeignLoadMagick"})
        vips_operation_block_set(listed, FALSE);
}

}  // namespace tavro::worker
