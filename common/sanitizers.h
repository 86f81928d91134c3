// Whether this build runs under AddressSanitizer, which GCC and Clang
// announce differently: its allocator keeps freed memory from reuse and
// its shadow memory counts in the resident size, so pools step aside and
// memory bounds are not measured under it.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZENDRY_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZENDRY_UNDER_ASAN 1
#endif
#endif
