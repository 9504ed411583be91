// The constants of the single-precision sine and cosine of the Cephes
// library, shared by the bank's SSE2 and AVX2 loops.
#pragma once

namespace cephes
{
    constexpr float fourOverPi = 1.27323954f;
    constexpr float reduction1 = 0.78515625f;
    constexpr float reduction2 = 2.4187564849853515625e-4f;
    constexpr float reduction3 = 3.77489497744594108e-8f;
    constexpr float sin0 = -1.9515295891e-4f;
    constexpr float sin1 = 8.3321608736e-3f;
    constexpr float sin2 = -1.6666654611e-1f;
    constexpr float cos0 = 2.443315711809948e-5f;
    constexpr float cos1 = -1.388731625493765e-3f;
    constexpr float cos2 = 4.166664568298827e-2f;
}
