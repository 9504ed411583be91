#include "FactorySounds.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace factory
{
    namespace
    {
        constexpr double twoPi = 6.283185307179586;
        // Lies below half the sample rate, so no partial folds back as an alias. addHarmonics ends
        // its series here and sumPartials skips whatever reaches it.
        constexpr double highestFrequency = 19000.0;   // nothing above it is made

        int lengthFor (double seconds)
        {
            return (int) std::lround (seconds * sourceRate);
        }

        double centsToRatio (double cents)
        {
            return std::pow (2.0, cents / 1200.0);
        }

        // How loud a partial of the given frequency is at time t, as a factor
        // of its own amplitude; evaluated every 32 samples and interpolated.
        using Shape = std::function<double (double frequency, double t)>;

        // Sums sine partials with random start phases. Each partial runs as a
        // rotating phasor, so a long sound costs no sine per sample.
        Samples sumPartials (const std::vector<SinePartial>& partials, double seconds, uint32_t phaseSeed,
                             const Shape& shape)
        {
            const int length = lengthFor (seconds);
            Samples out ((size_t) length, 0.0f);
            std::vector<double> mix ((size_t) length, 0.0);
            Noise phases (phaseSeed);
            constexpr int shapeStep = 32;

            for (const auto& p : partials)
            {
                const double frequency = p.ratio * referencePitch;
                // Drawn before the range check, so a skipped partial still uses up its random
                // number and the partials after it keep their phases.
                const double phase = (phases.next() + 1.0) * 0.5 * twoPi;

                if (frequency <= 0.0 || frequency >= highestFrequency)
                    continue;

                const double step = twoPi * frequency / sourceRate;
                const double cosStep = std::cos (step), sinStep = std::sin (step);
                // The decay as one factor per sample: with p.decay at 3, the level falls to e^-3,
                // about 0.05, after one second.
                const double decayPerSample = std::exp (-p.decay / sourceRate);
                double re = std::cos (phase), im = std::sin (phase);
                double level = p.amplitude;
                double gain0 = shape ? shape (frequency, 0.0) : 1.0;

                for (int start = 0; start < length; start += shapeStep)
                {
                    const int end = std::min (length, start + shapeStep);
                    // The gain at the end of this block becomes gain0 of the next, so the level
                    // moves on without a step between blocks.
                    const double gain1 = shape ? shape (frequency, (double) end / sourceRate) : 1.0;

                    for (int i = start; i < end; ++i)
                    {
                        const double g = gain0 + (gain1 - gain0) * (double) (i - start) / (double) shapeStep;
                        // im is the sine of the running angle. The lines below turn (re, im) by
                        // one step with the angle-sum formulas; nextRe waits because im still
                        // needs the old re.
                        mix[(size_t) i] += level * g * im;
                        const double nextRe = re * cosStep - im * sinStep;
                        im = re * sinStep + im * cosStep;
                        re = nextRe;
                        level *= decayPerSample;
                    }

                    // Keep the phasor on the unit circle.
                    const double norm = 1.0 / std::sqrt (re * re + im * im);
                    re *= norm;
                    im *= norm;
                    gain0 = gain1;
                }
            }

            // The small floor keeps the division below defined when every partial was skipped or
            // silent.
            double peak = 1.0e-9;
            for (double v : mix)
                peak = std::max (peak, std::abs (v));

            // The loudest sample ends at 0.9, so the amplitudes in a partial list only matter
            // relative to each other.
            for (size_t i = 0; i < mix.size(); ++i)
                out[i] = (float) (mix[i] / peak * 0.9);

            return out;
        }

        // Appends to the list, so repeated calls stack detuned copies. At pitchRatio 1 the series
        // stops after n = 72 (18,837 Hz); pitchRatio must be above zero or the loop would not end.
        // With decays of 1.2 and 0.45, harmonic 1 fades at 1.2 per second and harmonic 11 at 5.7.
        void addHarmonics (std::vector<SinePartial>& into, double pitchRatio, double amplitude,
                           const std::function<double (int)>& harmonicLevel, double decay = 0.0,
                           double decayPerHarmonic = 0.0)
        {
            for (int n = 1; n * pitchRatio * referencePitch < highestFrequency; ++n)
                into.push_back ({ n * pitchRatio, amplitude * harmonicLevel (n), decay + decayPerHarmonic * (n - 1) });
        }

        // A resonance of the vocal tract around a formant frequency.
        double formant (double frequency, double centre, double width)
        {
            // Gives 1 at the centre, 0.5 one width away and 0.2 at two widths. The arguments only
            // need a common unit: vowel passes hertz, evolvingPad octaves.
            const double x = (frequency - centre) / width;
            return 1.0 / (1.0 + x * x);
        }

        // RBJ band-pass on a buffer, in place.
        void bandPass (Samples& samples, double centre, double q)
        {
            // This form has a gain of 1 at the centre, and a higher q narrows the band. Its b1 is
            // zero, which is why x1 is missing from the sum below.
            const double w = twoPi * centre / sourceRate;
            const double alpha = std::sin (w) / (2.0 * q);
            const double a0 = 1.0 + alpha;
            const double b0 = alpha / a0, b2 = -alpha / a0;
            const double a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha) / a0;
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

            for (auto& s : samples)
            {
                const double x = s;
                const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
                x2 = x1; x1 = x; y2 = y1; y1 = y;
                s = (float) y;
            }
        }

        juce::Image blankPicture()
        {
            return juce::Image (juce::Image::RGB, 512, 256, true);
        }

        juce::uint8 toByte (double v)
        {
            return (juce::uint8) std::clamp ((int) std::lround (v * 255.0), 0, 255);
        }

        // Fills every pixel from a function of (column 0..1, height 0..1 with 0
        // at the bottom) that returns red, green and blue in 0..1.
        juce::Image paint (const std::function<void (double x, double y, double rgb[3])>& colourAt)
        {
            auto image = blankPicture();
            const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);

            for (int row = 0; row < image.getHeight(); ++row)
                for (int column = 0; column < image.getWidth(); ++column)
                {
                    double rgb[3] = { 0, 0, 0 };
                    // Samples the centre of the pixel and flips the rows: row 0, at the top, gets
                    // y = 0.998 and row 255 gets 0.002.
                    colourAt ((column + 0.5) / image.getWidth(), 1.0 - (row + 0.5) / image.getHeight(), rgb);
                    bitmap.setPixelColour (column, row, juce::Colour (toByte (rgb[0]), toByte (rgb[1]), toByte (rgb[2])));
                }

            return image;
        }

        void grey (double rgb[3], double v)
        {
            rgb[0] = rgb[1] = rgb[2] = v;
        }
    }

    // A 32-bit xorshift. A state of zero would stay zero for good, so a seed must not lead to it;
    // from any other state zero is never reached. The division maps 1 to 2^32 - 1 onto values just
    // inside -1 and 1.
    double Noise::next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (double) state / 2147483648.0 - 1.0;
    }

    Samples additive (const std::vector<SinePartial>& partials, double seconds, uint32_t phaseSeed)
    {
        return sumPartials (partials, seconds, phaseSeed, {});
    }

    //==========================================================================
    Samples bowedStrings()
    {
        std::vector<SinePartial> partials;
        // The saws drift against each other: at the fundamental, 0 and 6 cents beat about 0.9
        // times a second, -12 and 11 about 3.5 times.
        for (double cents : { -12.0, -5.0, 0.0, 6.0, 11.0 })
            addHarmonics (partials, centsToRatio (cents), 1.0, [] (int n) { return 1.0 / n; });

        // A bowed body: a little less at the very top.
        return sumPartials (partials, 2.97, 101, [] (double f, double) { return 1.0 / (1.0 + f / 6000.0); });
    }

    Samples hollowSquare()
    {
        std::vector<SinePartial> partials;
        // Even harmonics are added at level 0 instead of being left out, so they are silent but
        // still take a random phase each.
        addHarmonics (partials, 1.0, 1.0, [] (int n) { return n % 2 == 1 ? 1.0 / n : 0.0; });
        return sumPartials (partials, 1.49, 102, [] (double f, double) { return 1.0 / (1.0 + std::pow (f / 4000.0, 2.0)); });
    }

    // Each ratio is 8 divided by the footage: 1 3/5' gives 8 / 1.6 = 5. No decay is given, so the
    // tone holds.
    Samples drawbarOrgan()
    {
        // Footages as ratios of the 8' pitch: 16', 8', 5 1/3', 4', 2', 1 3/5',
        // 1 1/3' and 1', the first three pulled out all the way.
        const std::vector<SinePartial> partials {
            { 0.5, 0.8 }, { 1.0, 0.8 }, { 1.5, 0.8 }, { 2.0, 0.5 }, { 4.0, 0.35 },
            { 5.0, 0.15 }, { 6.0, 0.12 }, { 8.0, 0.2 }
        };
        return additive (partials, 1.49, 103);
    }

    // The third number is the decay. After one second the lowest partial keeps half its level
    // (e^-0.7) and the highest about a thousandth (e^-7), so the sound darkens as it rings.
    Samples glassBell()
    {
        const std::vector<SinePartial> partials {
            { 0.5, 0.6, 0.7 }, { 1.0, 1.0, 0.9 }, { 1.183, 0.7, 1.2 }, { 1.506, 0.5, 1.5 }, { 2.0, 0.45, 1.1 },
            { 2.514, 0.35, 2.0 }, { 2.662, 0.3, 2.3 }, { 3.011, 0.25, 2.6 }, { 4.166, 0.2, 3.4 },
            { 5.433, 0.15, 4.5 }, { 6.796, 0.1, 5.5 }, { 8.215, 0.07, 7.0 }
        };
        return additive (partials, 5.94, 104);
    }

    // The resonances are applied as a level for each harmonic, not as a filter. The source falls
    // more slowly than a saw (0.2 against 0.1 at n = 10), and the 0.08 keeps harmonics between the
    // formants from vanishing.
    Samples vowel (double f1, double f2, double f3, double detuneCents, uint32_t seed)
    {
        std::vector<SinePartial> partials;
        addHarmonics (partials, centsToRatio (detuneCents), 1.0, [=] (int n)
        {
            const double f = n * referencePitch;
            const double source = 1.0 / std::pow ((double) n, 0.7);
            return source * (0.08 + formant (f, f1, 90.0) + 0.6 * formant (f, f2, 110.0) + 0.3 * formant (f, f3, 160.0));
        });
        return additive (partials, 2.97, seed);
    }

    Samples breathyFlute()
    {
        const std::vector<SinePartial> partials { { 1.0, 1.0 }, { 2.0, 0.3 }, { 3.0, 0.12 }, { 4.0, 0.05 }, { 5.0, 0.02 } };
        auto tone = additive (partials, 2.97, 105);

        Samples breath (tone.size());
        Noise noise (7);
        for (auto& s : breath)
            s = (float) noise.next();

        bandPass (breath, 2400.0, 3.0);
        bandPass (breath, 2400.0, 3.0);

        // The filtered noise is scaled by its own peak, so its share does not depend on the
        // filter. The tone peaks at 0.9, which keeps the mix within 0.9 * 0.85 + 0.06 = 0.825.
        double peak = 1.0e-9;
        for (float s : breath)
            peak = std::max (peak, (double) std::abs (s));

        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = (float) (tone[i] * 0.85 + breath[i] / peak * 0.06);

        return tone;
    }

    Samples pluckedString()
    {
        // Plucked at a seventh of its length; higher harmonics lose energy faster.
        std::vector<SinePartial> partials;
        // The sine is practically zero at n = 7, 14, 21 and so on: those harmonics have a node at
        // the plucking point.
        addHarmonics (partials, 1.0, 1.0, [] (int n)
        {
            return std::abs (std::sin (3.141592653589793 * n / 7.0)) / n;
        }, 1.2, 0.45);
        return additive (partials, 2.97, 106);
    }

    Samples evolvingPad()
    {
        std::vector<SinePartial> partials;
        for (double cents : { -7.0, 0.0, 8.0 })
            addHarmonics (partials, centsToRatio (cents), 1.0, [] (int n) { return 1.0 / n; });

        // A resonance that climbs from 300 Hz to 4 kHz and back down in 4.5
        // seconds: a whole sweep fits inside the sound, so the program can
        // loop from one sweep into the next.
        return sumPartials (partials, 5.94, 107, [] (double f, double t)
        {
            const double centre = 300.0 * std::pow (4000.0 / 300.0, 0.5 - 0.5 * std::cos (twoPi * t / 4.5));
            return 0.15 + formant (std::log2 (f), std::log2 (centre), 0.6) * 1.5;
        });
    }

    Samples roundBass()
    {
        // The upper harmonics fall away after the attack to a round tone
        // that then holds.
        std::vector<SinePartial> partials;
        addHarmonics (partials, 1.0, 1.0, [] (int n) { return (n % 2 == 1 ? 1.5 : 0.6) / n; });
        return sumPartials (partials, 2.97, 108, [] (double f, double t)
        {
            const double held = 1.0 / (1.0 + std::pow (f / 900.0, 2.0));
            return held + (1.0 - held) * std::exp (-t * (1.5 + f / 400.0));
        });
    }

    Samples choirCluster()
    {
        const std::vector<std::pair<double, uint32_t>> voices { { -9.0, 111 }, { 0.0, 112 }, { 7.0, 113 }, { -702.0, 114 } };
        Samples mix;

        for (const auto& [cents, seed] : voices)
        {
            const auto voice = vowel (600.0, 1040.0, 2250.0, cents, seed);   // an "oh" between "ah" and "oo"
            if (mix.empty())
                mix.assign (voice.size(), 0.0f);
            // Four voices peaking at 0.9 and taken at a quarter each cannot sum above 0.9, so mix
            // needs no scaling. The shared index relies on vowel giving every voice the same
            // length.
            for (size_t i = 0; i < voice.size(); ++i)
                mix[i] += voice[i] * 0.25f;
        }

        return mix;
    }

    Samples electricPiano()
    {
        // A struck tine over its body: harmonics that fall with their number
        // and die the sooner the higher they are, with a bright seventh and
        // fourteenth from the tine.
        std::vector<SinePartial> partials;
        addHarmonics (partials, 1.0, 1.0, [] (int n)
        {
            const double tine = (n == 7 || n == 14) ? 0.12 : 0.0;
            return (n == 1 ? 1.0 : n == 2 ? 0.5 : 0.45 / std::pow ((double) n, 1.2)) + tine;
        }, 0.45, 0.16);

        // Each partial dies in two stages: a quick fall from the strike,
        // steeper the higher it is, then a long ring.
        return sumPartials (partials, 5.94, 109, [] (double f, double t)
        {
            return 0.55 + 0.45 * std::exp (-t * (3.0 + f / 500.0));
        });
    }

    Samples marimba()
    {
        const std::vector<SinePartial> partials { { 1.0, 1.0, 3.0 }, { 3.93, 0.35, 8.0 }, { 9.2, 0.12, 16.0 } };
        return additive (partials, 1.49, 110);
    }

    Samples brassSection()
    {
        // Five players a few cents apart, centred on the note, not all
        // equally loud, so that their beating never cancels the tone.
        std::vector<SinePartial> partials;
        for (const auto& [cents, level] : std::vector<std::pair<double, double>> {
                 { -9.0, 0.55 }, { -3.0, 1.0 }, { 1.5, 0.8 }, { 4.5, 0.5 }, { 8.0, 0.6 } })
            addHarmonics (partials, centsToRatio (cents), level, [] (int n) { return 1.0 / std::pow ((double) n, 0.9); });

        // The upper partials swell in over the first 0.35 s.
        return sumPartials (partials, 2.97, 115, [] (double f, double t)
        {
            const double open = std::min (1.0, t / 0.35);
            return 1.0 / (1.0 + std::pow (f / (700.0 + 4500.0 * open), 2.0));
        });
    }

    Samples sawLead()
    {
        std::vector<SinePartial> partials;
        addHarmonics (partials, 1.0, 1.0, [] (int n) { return 1.0 / n; });
        return additive (partials, 1.49, 116);
    }

    //==========================================================================
    juce::Image sunriseGradient()
    {
        // Time runs from left to right; the light rises from the lowest partials up.
        return paint ([] (double x, double y, double rgb[3])
        {
            // The low partials glow from the start. The warm tint comes from
            // less blue: red and green stay equal, so no partial leaves its
            // harmonic place.
            const double horizon = 0.15 + x * 0.95;
            const double v = std::clamp ((horizon - y) * 5.0, 0.0, 1.0) * (0.6 + 0.4 * x);
            rgb[0] = v;
            rgb[1] = v;
            rgb[2] = v * 0.85;
        });
    }

    juce::Image barcodeStripes()
    {
        // Sixteen bars over the picture, of three widths, on a dim ground.
        return paint ([] (double x, double y, double rgb[3])
        {
            // Each bar is 512 / 32 = 16 columns across and the even ones are lit; width scales
            // their brightness, which also halves towards the top.
            const int bar = (int) (x * 32.0);
            const bool on = bar % 2 == 0;
            const double width = (bar % 6 == 0) ? 1.0 : (bar % 3 == 0 ? 0.55 : 0.8);
            grey (rgb, on ? width * (1.0 - 0.5 * y) : 0.04);
        });
    }

    juce::Image harmonicComb()
    {
        // Rows in groups of three: two on, one off, fading slowly in time.
        return paint ([] (double x, double y, double rgb[3])
        {
            // Counts rows from the bottom: 0 and 1 are lit, 2 is dark, 3 and 4 are lit. The 256
            // must match the height set in blankPicture.
            const int partial = (int) (y * 256.0);
            const bool on = partial % 3 != 2;
            grey (rgb, on ? 1.0 - 0.25 * x : 0.0);
        });
    }

    juce::Image drawnRing()
    {
        // An ellipse drawn with a soft pen, centred in the picture.
        return paint ([] (double x, double y, double rgb[3])
        {
            const double dx = (x - 0.5) / 0.42, dy = (y - 0.42) / 0.34;
            const double r = std::sqrt (dx * dx + dy * dy);
            const double pen = std::exp (-std::pow ((r - 1.0) / 0.06, 2.0));
            const double fill = r < 1.0 ? 0.12 : 0.0;
            // Besides the ring and its faint filling, the lowest eight rows are lit at 0.9 across
            // the full width, so the lowest partials are present from start to end.
            grey (rgb, std::min (1.0, pen + fill + (y < 0.03 ? 0.9 : 0.0)));
        });
    }

    juce::Image tintedShimmer()
    {
        // Light bands whose tint turns from red to green and back, about
        // once a second at the program's frame length: the partials drift a
        // little above and below their harmonic places, neighbours in
        // different directions. A deviation counts in ratio units, so the
        // tint grows with the partial to keep the drift near ten cents over
        // the lower partials; the fundamental drifts least, so the note
        // stays where it is. Blue makes up for the tint's brightness, so the
        // sharp and the flat halves of a drift sound equally loud and the
        // drift stays centred.
        return paint ([] (double x, double y, double rgb[3])
        {
            const double band = 0.5 + 0.5 * std::cos (twoPi * (y * 9.0 + x * 2.0));
            const double v = 0.25 + 0.75 * band;
            const double tint = std::min (0.18, 0.0015 + 0.6 * y) * std::sin (twoPi * (x * 12.0 + y * 23.0));
            rgb[0] = v * (0.5 + tint);
            rgb[1] = v * (0.5 - tint);
            rgb[2] = v * (0.5 + tint * (0.59 - 0.3) / 0.11);
        });
    }
}
