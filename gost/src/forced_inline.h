// Forced inlining of the fixed-width arithmetic, so that the point routines keep their
// accumulators in registers.
#pragma once

// Under AddressSanitizer every inlined access is instrumented again in each caller: forcing the
// inlining there multiplies the compile time of the point routines by more than ten and buys
// nothing, so the compiler chooses alone.
#if defined(__SANITIZE_ADDRESS__)
#define GOST_FORCE_INLINE
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GOST_FORCE_INLINE
#endif
#endif
#ifndef GOST_FORCE_INLINE
#define GOST_FORCE_INLINE [[gnu::always_inline]]
#endif
