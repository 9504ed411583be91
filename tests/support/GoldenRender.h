// Golden renders: a compact fingerprint of a stereo render (the RMS of every
// 512-sample block and 32 samples at fixed offsets per channel) compared with
// the one stored in tests/golden/<name>.txt.
//
// Tolerance: every value within 2e-5 of the stored fingerprint's largest
// magnitude (about 2^-15.6, a few hundred single-precision roundings of the
// output's scale). A faster path that keeps the arithmetic gives the same
// bits; a changed sound moves values by far more. The data is written by the
// x86-64 build; the 32-bit build's C runtime rounds some functions (sinf,
// powf, exp2) differently in the last place, and the effects' feedback
// carries that along, so there the tolerance is 2e-4.
//
// After an intended change of the sound, run the tests with
// KESTRIN_WRITE_GOLDEN=1: each golden test then writes its fingerprint
// (creating or replacing the file) instead of comparing, and says so.
#pragma once

#include "OscillatorBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#ifndef KESTRIN_GOLDEN_DIR
 #error "KESTRIN_GOLDEN_DIR must name the folder of the golden data"
#endif

namespace golden
{
    constexpr float tolerance = sizeof (void*) == 8 ? 2.0e-5f : 2.0e-4f;

    inline bool writing()
    {
        const char* v = std::getenv ("KESTRIN_WRITE_GOLDEN");
        return v != nullptr && v[0] != '\0' && v[0] != '0';
    }

    // Every oscillator path this CPU runs, the plain one first.
    inline std::vector<BankPath> bankPaths()
    {
        std::vector<BankPath> paths { BankPath::plain };

        if (hasSseSupport())
            paths.push_back (BankPath::sse2);

        if (hasAvx2Support())
            paths.push_back (BankPath::avx2);

        return paths;
    }

    inline const char* pathName (BankPath path)
    {
        return path == BankPath::plain ? "plain" : (path == BankPath::sse2 ? "sse2" : "avx2");
    }

    // The golden data a path is held against: the AVX2 loops keep the SSE2
    // arithmetic.
    inline const char* goldenPathName (BankPath path)
    {
        return path == BankPath::plain ? "plain" : "sse2";
    }

    // Whether a path's render is compared with (or, when writing, written
    // as) the golden data: every path compares, only the path named by the
    // data writes.
    inline bool usesGoldenData (BankPath path)
    {
        return ! writing() || std::string (pathName (path)) == goldenPathName (path);
    }

    inline std::vector<float> fingerprint (const std::vector<float>& left, const std::vector<float>& right)
    {
        std::vector<float> values;

        for (const auto* channel : { &left, &right })
        {
            const std::size_t n = channel->size();

            for (std::size_t start = 0; start + 512 <= n; start += 512)
            {
                double sum = 0.0;

                for (std::size_t i = start; i < start + 512; ++i)
                    sum += (double) (*channel)[i] * (double) (*channel)[i];

                values.push_back ((float) std::sqrt (sum / 512.0));
            }

            for (int i = 0; i < 32; ++i)
                values.push_back (n == 0 ? 0.0f : (*channel)[(std::size_t) ((i * 997 + 13) % (int) n)]);
        }

        return values;
    }

    inline std::string pathOf (const std::string& name)
    {
        return std::string (KESTRIN_GOLDEN_DIR) + "/" + name + ".txt";
    }

    // Compares (or, when writing, stores) the fingerprint of a render.
    inline void check (const std::string& name, const std::vector<float>& left, const std::vector<float>& right)
    {
        const auto actual = fingerprint (left, right);

        for (float v : actual)
            ASSERT_TRUE (std::isfinite (v)) << name << ": the render is not finite";

        if (writing())
        {
            std::ofstream out (pathOf (name));

            for (float v : actual)
            {
                char text[32];
                std::snprintf (text, sizeof (text), "%.9g\n", (double) v);
                out << text;
            }

            ASSERT_TRUE (out.good()) << "cannot write " << pathOf (name);
            std::printf ("wrote golden data %s\n", pathOf (name).c_str());
            return;
        }

        std::ifstream in (pathOf (name));
        ASSERT_TRUE (in.good()) << "no golden data " << pathOf (name) << " (run with KESTRIN_WRITE_GOLDEN=1)";
        std::vector<float> expected;
        float v;

        while (in >> v)
            expected.push_back (v);

        ASSERT_EQ (expected.size(), actual.size()) << name;

        float peak = 0.0f;
        for (float e : expected)
            peak = std::max (peak, std::fabs (e));

        const float allowed = tolerance * peak;

        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR (actual[i], expected[i], allowed) << name << ", value " << i;
    }
}

namespace golden
{
    // Renders a case on every path: the AVX2 render must equal the SSE2 one
    // bit for bit, and every path is held against its golden data
    // <name>-plain or <name>-sse2.
    inline void checkEveryPath (const std::string& name,
                                const std::function<void (BankPath, std::vector<float>&, std::vector<float>&)>& render)
    {
        std::vector<float> sseLeft, sseRight;

        for (BankPath path : bankPaths())
        {
            SCOPED_TRACE (name + " on " + pathName (path));
            std::vector<float> left, right;
            render (path, left, right);

            if (path == BankPath::sse2)
            {
                sseLeft = left;
                sseRight = right;
            }
            else if (path == BankPath::avx2)
            {
                EXPECT_TRUE (left == sseLeft && right == sseRight) << "the AVX2 render differs from the SSE2 one";
            }

            if (usesGoldenData (path))
                check (name + "-" + goldenPathName (path), left, right);
        }
    }
}
