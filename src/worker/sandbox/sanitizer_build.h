// Whether this is a sanitizer build, for both compilers' spellings.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVRO_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVRO_SANITIZER_BUILD 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define TAVRO_LEAK_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRO_LEAK_SANITIZER_BUILD 1
#endif
#endif
