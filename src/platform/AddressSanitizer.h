#pragma once

// QUORVANE_ADDRESS_SANITIZER is 1 in builds with the address sanitizer and 0
// otherwise, whichever compiler made the build: GCC announces the sanitizer
// with __SANITIZE_ADDRESS__, clang through __has_feature(address_sanitizer).

#if defined(__SANITIZE_ADDRESS__)
#define QUORVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_ADDRESS_SANITIZER 1
#endif
#endif

#ifndef QUORVANE_ADDRESS_SANITIZER
#define QUORVANE_ADDRESS_SANITIZER 0
#endif
