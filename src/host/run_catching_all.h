// The one way an exception is stopped where control returns to C code (the
// host, or a C library calling back): a C caller cannot catch it, so one that
// got past would end the host in std::terminate.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace tavro {
namespace catching_detail {

// The try block alone, out of line and reached through pointers, so that the
// exemption below covers it and never the code it runs: a forced unwind
// carries no C++ object, and the reference its handler binds, as libstdc++
// means it to, is reported by UBSan's null check.
[[gnu::noinline, gnu::no_sanitize("null")]] inline void trap_exceptions(void (*body)(void*),
                                                                      void (*on_failure)(void*, const char*),
                                                                      void* context) {
    try {
        body(context);
#if defined(__GLIBCXX__)
    } catch (const abi::__forced_unwind&) {
        throw;
#endif
    } catch (const std::exception& error) {
        on_failure(context, error.what());
    } catch (...) {
        on_failure(context, nullptr);
    }
}

}  // namespace catching_detail

// Returns body(); when it throws, returns on_failure(reason) instead, with
// `reason` the what() of a std::exception (valid during the call) and null
// for anything else. on_failure must not throw. A forced unwind (the thread
// being cancelled) is rethrown: it has to reach the end of the thread, and
// swallowing it aborts.
template <typename Body, typename OnFailure>
auto run_catching_all(Body&& body, OnFailure&& on_failure) -> decltype(body()) {
    using Result = decltype(body());
    if constexpr (std::is_void_v<Result>) {
        struct Context {
            Body& body;
            OnFailure& on_failure;
        } context{body, on_failure};
        catching_detail::trap_exceptions([](void* c) { static_cast<Context*>(c)->body(); },
                                         [](void* c, const char* reason) { static_cast<Context*>(c)->on_failure(reason); },
                                         &context);
    } else {
        struct Context {
            Body& body;
            OnFailure& on_failure;
            std::optional<Result> result;
        } context{body, on_failure, std::nullopt};
        catching_detail::trap_exceptions(
            [](void* c) {
                auto& self = *static_cast<Context*>(c);
                self.result.emplace(self.body());
            },
            [](void* c, const char* reason) {
                auto& self = *static_cast<Context*>(c);
                self.result.emplace(self.on_failure(reason));
            },
            &context);
        return std::move(*context.result);
    }
}

}  // namespace tavro
