// The one way an exception is stopped where control returns to C code (the
// host, or a C library calling back): a C caller cannot catch it, so one that
// got past would end the host in std::terminate.
#pragma once

#include <exception>
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace tavro {

// Returns body(); when it throws, returns on_failure(reason) instead, with
// `reason` the what() of a std::exception and null for anything else.
// on_failure must not throw. A forced unwind (the thread being cancelled) is
// rethrown: it has to reach the end of the thread, and swallowing it aborts.
template <typename Body, typename OnFailure>
auto run_catching_all(Body&& body, OnFailure&& on_failure) -> decltype(body()) {
    try {
        return body();
#if defined(__GLIBCXX__)
    } catch (const abi::__forced_unwind&) {
        throw;
#endif
    } catch (const std::exception& error) {
        return on_failure(error.what());
    } catch (...) {
        return on_failure(nullptr);
    }
}

}  // namespace tavro
