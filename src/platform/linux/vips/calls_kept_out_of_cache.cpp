#include "platform/linux/vips/calls_kept_out_of_cache.h"

#include <vips/vips.h>

#include <unordered_map>

#include "platform/linux/vips/vips_runtime.h"

namespace tavro::platform::linux_backend {
namespace {

using GetFlags = VipsOperationFlags (*)(VipsOperation*);

// Each class's own flags function. Filled once while the library loads, only
// read after that; never destroyed, as operations may be built during exit.
std::unordered_map<GType, GetFlags>& own_flags() {
    static auto* const functions = new std::unordered_map<GType, GetFlags>;
    return *functions;
}

VipsOperationFlags flags_kept_out_of_cache(VipsOperation* operation) {
    const auto found = own_flags().find(G_TYPE_FROM_INSTANCE(operation));
    const VipsOperationFlags flags =
        found != own_flags().end() ? found->second(operation) : VIPS_OPERATION_CLASS(G_OBJECT_GET_CLASS(operation))->flags;
    if (!inside_library_call()) return flags;
    return static_cast<VipsOperationFlags>(flags | VIPS_OPERATION_NOCACHE);
}

void* set_up_class(VipsObjectClass* klass, void*) {
    // Sets up the class, and with it its parents.
    g_type_class_ref(G_TYPE_FROM_CLASS(klass));
    return nullptr;
}

void* take_over_flags(VipsObjectClass* klass, void*) {
    auto* operation_class = VIPS_OPERATION_CLASS(klass);
    if (operation_class->get_flags == flags_kept_out_of_cache) return nullptr;
    own_flags().emplace(G_TYPE_FROM_CLASS(klass), operation_class->get_flags);
    operation_class->get_flags = flags_kept_out_of_cache;
    return nullptr;
}

}  // namespace

void keep_calls_out_of_cache() {
    // Every class is set up first: a class copies its parent's functions when
    // it is set up, and would copy the replacement, not the parent's own.
    vips_class_map_all(VIPS_TYPE_OPERATION, set_up_class, nullptr);
    vips_class_map_all(VIPS_TYPE_OPERATION, take_over_flags, nullptr);
}

}  // namespace tavro::platform::linux_backend
