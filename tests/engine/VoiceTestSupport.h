// Helpers for the oscillator bank, envelope, filter and voice tests.
#pragma once

#include "OscillatorBank.h"
#include "ProgramData.h"
#include "Voice.h"
#include "VoiceOwner.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace voicetest
{
    constexpr float sampleRate = 44100.0f;

    inline std::unique_ptr<ProgramData> defaultProgram()
    {
        auto program = std::make_unique<ProgramData>();
        resetProgramData (*program);
        return program;
    }

    // A program whose only partial is partial 0 at ratio 1 (both groups).
    inline std::unique_ptr<ProgramData> singlePartialProgram()
    {
        auto program = defaultProgram();
        program->partialCount[0] = program->partialCount[1] = 1;
        return program;
    }

    // Every level of the envelope set to one value, so it holds it throughout.
    inline void holdEnvelope (EnvelopeData& envelope, float level)
    {
        for (float& l : envelope.level)
            l = level;
    }

    // What a processor gives its voices, with the spectral-curve gains filled in.
    struct Owner : VoiceOwner
    {
        Owner() { fillCurveGainTable (curveGainTable); }
    };

    // A voice wired to a program, a bend and a wheel value, with its own bank.
    struct Rig
    {
        std::unique_ptr<ProgramData> program;
        std::unique_ptr<Owner> owner = std::make_unique<Owner>();
        std::unique_ptr<OscillatorBank> bank = std::make_unique<OscillatorBank>();
        float bend = 0.5f;
        float wheel = 0.0f;
        std::unique_ptr<Voice> voice;
        bool useSse = true;
        int solo = 0;
        int soloIndex = 0;

        explicit Rig (std::unique_ptr<ProgramData> p, bool sse = true) : program (std::move (p)), useSse (sse)
        {
            voice = std::make_unique<Voice> (owner.get());
            voice->program = program.get();
            voice->bendSource = &bend;
            voice->wheelSource = &wheel;
        }

        void noteOn (int note, int velocity = 100, int previousNote = -1, int heldNote = 255)
        {
            voice->noteOn ((uint8_t) note, (uint8_t) (previousNote < 0 ? note : previousNote),
                           (uint8_t) velocity, (uint8_t) heldNote, sampleRate);
        }

        // Renders numSamples in calls of at most spanLength samples.
        void render (std::vector<float>& left, std::vector<float>& right, int numSamples, int spanLength = 512)
        {
            const std::size_t start = left.size();
            left.resize (start + (std::size_t) numSamples, 0.0f);
            right.resize (start + (std::size_t) numSamples, 0.0f);

            for (int done = 0; done < numSamples;)
            {
                const int n = std::min (spanLength, numSamples - done);
                voice->renderBlock (left.data() + start + (std::size_t) done, right.data() + start + (std::size_t) done,
                                    n, sampleRate, solo, soloIndex, *bank, useSse);
                done += n;
            }
        }

        std::vector<float> renderLeft (int numSamples, int spanLength = 512)
        {
            std::vector<float> left, right;
            render (left, right, numSamples, spanLength);
            return left;
        }
    };

    inline double rms (const std::vector<float>& x, std::size_t from = 0)
    {
        double sum = 0.0;

        for (std::size_t i = from; i < x.size(); ++i)
            sum += (double) x[i] * (double) x[i];

        return x.size() > from ? std::sqrt (sum / (double) (x.size() - from)) : 0.0;
    }

    inline double peak (const std::vector<float>& x, std::size_t from = 0)
    {
        double m = 0.0;

        for (std::size_t i = from; i < x.size(); ++i)
            m = std::max (m, std::fabs ((double) x[i]));

        return m;
    }

    // The frequency of a steady tone from its upward zero crossings, each
    // placed between two samples by linear interpolation.
    inline double measureFrequency (const std::vector<float>& x, double rate, std::size_t from = 256)
    {
        double first = -1.0, last = -1.0;
        int crossings = 0;

        for (std::size_t i = from + 1; i < x.size(); ++i)
        {
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                const double t = (double) (i - 1) + (double) x[i - 1] / ((double) x[i - 1] - (double) x[i]);

                if (first < 0.0)
                    first = t;

                last = t;
                ++crossings;
            }
        }

        return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
    }
}
