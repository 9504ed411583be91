// Whether the SSE2 code paths are compiled in. Without them (another CPU, or
// KESTRIN_NO_SSE defined) every caller uses its plain loop instead.
#pragma once

#if (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)) && ! defined(KESTRIN_NO_SSE)
 #define KESTRIN_SSE_KERNEL 1
 #include <emmintrin.h>
#else
 #define KESTRIN_SSE_KERNEL 0
#endif
