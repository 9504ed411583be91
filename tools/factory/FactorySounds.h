// The source material of the factory programs, made in code: sounds as mono
// sample arrays at 44,100 Hz whose fundamental is the import's reference
// pitch (ratio 1, note 60), and pictures of 512 x 256 pixels, one column per
// frame and one row per partial. Every random value comes from a generator
// seeded here, so the same build makes the same material every time.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace factory
{
    inline constexpr double sourceRate = 44100.0;
    inline constexpr double referencePitch = 261.62558;   // Hz of ratio 1

    using Samples = std::vector<float>;

    // A small deterministic generator (the same numbers on every platform).
    struct Noise
    {
        uint32_t state;
        explicit Noise (uint32_t seed) : state (seed * 2654435761u + 1u) {}
        double next();            // -1 .. 1, uniform
    };

    // One partial of an additive sound: frequency as a multiple of the
    // reference pitch, starting amplitude, exponential decay (1/s; 0 holds).
    struct SinePartial
    {
        double ratio;
        double amplitude;
        double decay = 0.0;
    };

    Samples additive (const std::vector<SinePartial>& partials, double seconds, uint32_t phaseSeed);

    Samples bowedStrings();     // five detuned saws, an ensemble that beats
    Samples hollowSquare();     // odd harmonics, gently rounded
    Samples drawbarOrgan();     // drawbars from 16' to 1'
    Samples glassBell();        // inharmonic partials decaying at their own rates
    Samples vowel (double f1, double f2, double f3, double detuneCents, uint32_t seed);   // a sung vowel
    Samples breathyFlute();     // a soft tone with band-passed breath noise
    Samples pluckedString();    // harmonics of a plucked string, the high ones dying first
    Samples evolvingPad();      // a saw ensemble under a slowly sweeping resonance
    Samples roundBass();        // saw and square, the brightness falling away to a held tone
    Samples choirCluster();     // several vowel voices, a fifth below
    Samples electricPiano();    // a struck tine over its body, dying in two stages
    Samples marimba();          // a tuned bar: 1, 3.93 and 9.2 times the pitch
    Samples brassSection();     // five players a few cents apart, the upper partials swelling in
    Samples sawLead();          // a plain bright saw

    // Pictures for the image road: columns are frames (time), rows partials
    // (the top row the highest).
    juce::Image sunriseGradient();    // dark to bright, low partials first
    juce::Image barcodeStripes();     // columns on and off: a rhythmic pulse
    juce::Image harmonicComb();       // rows on and off: a hollow, organ-like comb
    juce::Image drawnRing();          // a ring drawn with a soft pen: partials rise and fall
    juce::Image tintedShimmer();      // red and green tints: partials drifting a little off pitch
}
