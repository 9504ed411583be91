// Whether the SSE2 code paths are compiled in. Without them (another CPU, or
// KESTRIN_NO_SSE defined) every caller uses its plain loop instead.
#pragma once

#if (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)) && ! defined(KESTRIN_NO_SSE)
 #define KESTRIN_SSE_KERNEL 1
 #include <emmintrin.h>
#else
 #define KESTRIN_SSE_KERNEL 0
#endif

// Whether the AVX2 loops are compiled in (x86-64 with g++ or clang, which
// compile them for that target alone); whether they run is decided at run
// time (hasAvx2Support).
#if KESTRIN_SSE_KERNEL && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && ! defined(KESTRIN_NO_AVX2)
 #define KESTRIN_AVX2_KERNEL 1
#else
 #define KESTRIN_AVX2_KERNEL 0
#endif
