// A libvips image owned as any other resource: unreferenced when it goes.
#pragma once

#include <vips/vips.h>

#include <memory>

namespace tavro::demo {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using VipsImagePtr = std::unique_ptr<VipsImage, GObjectUnref>;

}  // namespace tavro::demo
