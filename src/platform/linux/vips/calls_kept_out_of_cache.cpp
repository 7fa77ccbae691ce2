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
    const VipsOperationFlags flags = found != own_flags().end()
                                         ? found->second(operation)
                                         : VIPS_OPERATION_CLASS(G_OBJECT_GET_CLASS(operation))->flags;
    if (!inside_library_call()) return flags;
    return static_cast<VipsOperationFlags>(flags | VIPS_OPERATION_NOCACHE);
}

// vips_class_map_all sets up each class it visits.
void* set_up_class(VipsObjectClass*, void*) { return nullptr; }

void* note_own_flags(VipsObjectClass* klass, void*) {
    const GetFlags get_flags = VIPS_OPERATION_CLASS(klass)->get_flags;
    if (get_flags != flags_kept_out_of_cache) own_flags().emplace(G_TYPE_FROM_CLASS(klass), get_flags);
    return nullptr;
}

void* take_over_flags(VipsObjectClass* klass, void*) {
    VIPS_OPERATION_CLASS(klass)->get_flags = flags_kept_out_of_cache;
    return nullptr;
}

}  // namespace

void keep_calls_out_of_cache() {
    // Every class is set up first: a class copies its parent's functions when
    // it is set up, and would copy the replacement, not the parent's own.
    vips_class_map_all(VIPS_TYPE_OPERATION, set_up_class, nullptr);
    // The table is complete before any class uses it: a host that started
    // libvips itself may be building operations on other threads meanwhile.
    vips_class_map_all(VIPS_TYPE_OPERATION, note_own_flags, nullptr);
    vips_class_map_all(VIPS_TYPE_OPERATION, take_over_flags, nullptr);
}

}  // namespace tavro::platform::linux_backend
