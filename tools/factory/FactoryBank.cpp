#include "FactoryBank.h"

#include "FactorySounds.h"
#include "BankLibrary.h"
#include "Kestrin.h"
#include "Log.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace factory
{
    namespace
    {
        //======================================================================
        // Writing the source material and importing it

        // How a held note of a program goes on: a sustaining program holds
        // its level for as long as the key is down; a struck or plucked one
        // rings out and dies away while it is held, as the source does.
        enum class Hold { sustain, ringOut };

        // The level of frame f of a group: the RMS over the partials played
        // of each partial's amplitude times its frame amplitude, in dB.
        double frameLevelDb (const ProgramData& p, int group, int f)
        {
            const int count = juce::jlimit (0, numPartials, p.partialCount[group]);
            double sum = 1.0e-30;
            for (int k = 0; k < count; ++k)
            {
                const double a = (double) p.partials[k].amplitude[group] * p.partials[k].frameAmplitude[f][group];
                sum += a * a;
            }
            return 10.0 * std::log10 (sum / std::max (1, count));
        }

        struct Maker
        {
            Kestrin& k;
            // Holds the WAV and PNG files on their way to the import. A file of the same name is
            // replaced, and nothing here removes the files afterwards.
            juce::File scratch;
            // Empty until something fails; generateFactoryBanks reads it when a recipe returns
            // false.
            juce::String error;

            // Per group, the last frame whose analysis window lies wholly
            // inside the source: the frames after it fade with the window,
            // not with the sound. Every frame of a picture is whole.
            int lastWholeFrame[2] = { numFrames - 1, numFrames - 1 };
            bool analysed[2] = { false, false };   // from a sound, not a picture

            // A reference, not a copy: what a recipe changes through it is what gets measured and
            // saved later.
            ProgramData& p() { return k.program; }

            // Returns false so that a caller can write "return fail (...)". The first text is
            // kept, because a later failure is mostly a consequence of it.
            bool fail (const juce::String& text)
            {
                if (error.isEmpty())
                    error = text;
                return false;
            }

            // The sound as a 32-bit float WAV file, imported into one group.
            bool importSound (int group, const Samples& samples, const juce::String& fileName)
            {
                const auto file = scratch.getChildFile (fileName + ".wav");
                file.deleteFile();

                {
                    juce::WavAudioFormat wav;
                    std::unique_ptr<juce::OutputStream> stream (new juce::FileOutputStream (file));
                    std::unique_ptr<juce::AudioFormatWriter> writer (
                        wav.createWriterFor (stream.get(), sourceRate, 1, 32, {}, 0));

                    if (writer == nullptr)
                        return fail ("cannot write " + file.getFullPathName());

                    stream.release();   // the writer owns it now
                    const float* channels[] = { samples.data() };

                    if (! writer->writeFromFloatArrays (channels, 1, (int) samples.size()))
                        return fail ("cannot write " + file.getFullPathName());
                }

                // The import cuts the sound (padded to its shortest length)
                // into 512 frames of one hop each and analyses a window of
                // the FFT size from the start of each.
                const double length = (double) std::max<size_t> (samples.size(), 65536);
                const double hop = length / numFrames;
                const double window = (double) (1024 << juce::jlimit (0, 3, (int) k.fftSize));
                lastWholeFrame[group] = juce::jlimit (1, numFrames - 1, (int) std::floor ((length - window) / hop));
                analysed[group] = true;

                return importInto (group, file);
            }

            // The picture as a PNG file, imported into one group. The import
            // draws one pan per partial from the C library's generator.
            bool importPicture (int group, const juce::Image& picture, const juce::String& fileName, unsigned seed)
            {
                const auto file = scratch.getChildFile (fileName + ".png");
                juce::MemoryOutputStream data;
                juce::PNGImageFormat png;

                if (! png.writeImageToStream (picture, data) || ! file.replaceWithData (data.getData(), data.getDataSize()))
                    return fail ("cannot write " + file.getFullPathName());

                std::srand (seed);
                lastWholeFrame[group] = numFrames - 1;
                analysed[group] = false;
                return importInto (group, file);
            }

            // Picks the group's frame loop from its tracks and centres every
            // track's frequency deviation (see centreDeviations).
            //
            // A sustaining group loops inside the steady part of its frames:
            // after the attack (the level within 1.5 dB of the steady level,
            // the brightness, the amplitude-weighted mean ratio, within 3 % of
            // its steady value) and before any fade (the level more than
            // 1.5 dB down, or frames whose analysis window ran past the end
            // of the source), over at least half of that part, between two
            // frames whose seam shows no jump: the frame the loop returns to
            // is as close as any to the one that would have followed the
            // loop's last frame, partial by partial, in amplitude and in
            // deviation, the step in deviation across the seam is as small as
            // any, and the frames on both sides of the seam lie within 2 dB
            // of the steady level and of the loop's mean level. A group that
            // rings out loops over a few frames at the end of its tracks,
            // where the sound has died away, found the same way.
            void loopAndTune (int group, Hold hold, bool deviationsIntoRatios)
            {
                auto& program = p();
                const int last = lastWholeFrame[group];
                const int count = juce::jlimit (0, numPartials, program.partialCount[group]);
                std::vector<double> level ((size_t) last + 1), brightness ((size_t) last + 1);

                for (int f = 0; f <= last; ++f)
                {
                    level[(size_t) f] = frameLevelDb (program, group, f);
                    double power = 1.0e-30, moment = 0.0;
                    for (int i = 0; i < count; ++i)
                    {
                        const auto& partial = program.partials[i];
                        const double a = (double) partial.amplitude[group] * partial.frameAmplitude[f][group];
                        power += a;
                        moment += a * partial.ratio[group];
                    }
                    brightness[(size_t) f] = moment / power;
                }

                const auto median = [] (std::vector<double> values)
                {
                    std::nth_element (values.begin(), values.begin() + (long) values.size() / 2, values.end());
                    return values[values.size() / 2];
                };

                int first = 0, end = last, shortest = 4;
                double steady = 0.0;

                if (hold == Hold::ringOut)
                {
                    first = std::max (1, last - 32);
                    steady = median ({ level.begin() + first, level.end() });
                }
                else
                {
                    steady = median ({ level.begin() + last / 4, level.end() });
                    const double settledBrightness = median ({ brightness.begin() + last / 4, brightness.end() });

                    while (end > last / 2 && level[(size_t) end] < steady - 1.5)
                        --end;
                    while (first < end / 2 && level[(size_t) first] < steady - 1.5)
                        ++first;

                    // A brightness that keeps moving (a sweep by design) never
                    // settles: then the level alone marks the attack's end.
                    int settled = first;
                    while (settled < end / 2 && std::abs (brightness[(size_t) settled] / settledBrightness - 1.0) > 0.03)
                        ++settled;
                    if (settled < end / 2)
                        first = settled;

                    shortest = std::max (16, (end - first) / 2);
                }

                // Running sums of the level: the mean level of any stretch.
                std::vector<double> sums (level.size() + 1, 0.0);
                for (size_t f = 0; f < level.size(); ++f)
                    sums[f + 1] = sums[f] + level[f];

                double bestCost = 1.0e30;
                int bestStart = std::max (0, end - shortest), bestEnd = end;

                for (int start = first; start + shortest <= end; ++start)
                {
                    if (std::abs (level[(size_t) start] - steady) > 2.0)
                        continue;

                    for (int loopEnd = start + shortest; loopEnd <= end; ++loopEnd)
                    {
                        const double mean = (sums[(size_t) loopEnd] - sums[(size_t) start]) / (loopEnd - start);
                        if (std::abs (level[(size_t) loopEnd - 1] - steady) > 2.0
                            || std::abs (level[(size_t) loopEnd - 1] - mean) > 2.0 || std::abs (level[(size_t) start] - mean) > 2.0)
                            continue;

                        // Frame `start` in place of frame `loopEnd`, and the
                        // step in frequency that the seam makes from the
                        // loop's last frame to its first.
                        double difference = 0.0, power = 1.0e-30, drift = 0.0, seamStep = 0.0, seamPower = 1.0e-30;
                        for (int i = 0; i < count; ++i)
                        {
                            const auto& partial = program.partials[i];
                            const double a = partial.frameAmplitude[start][group], b = partial.frameAmplitude[loopEnd][group];
                            const double before = partial.frameAmplitude[loopEnd - 1][group];
                            const double gain = partial.amplitude[group];
                            const double scale = 1.0 / std::max (0.01f, std::abs (partial.ratio[group]));
                            const double d = (partial.frameDeviation[start][group] - partial.frameDeviation[loopEnd][group]) * scale;
                            const double step = (partial.frameDeviation[start][group] - partial.frameDeviation[loopEnd - 1][group]) * scale;
                            difference += gain * gain * (a - b) * (a - b);
                            power += gain * gain * std::max (a * a, b * b);
                            drift += gain * gain * b * b * d * d;
                            seamStep += gain * gain * std::max (a * a, before * before) * step * step;
                            seamPower += gain * gain * std::max (a * a, before * before);
                        }

                        constexpr double centsPerRelativeStep = 1731.234;   // 1200 / ln 2, for small steps
                        const double cents = centsPerRelativeStep * (std::sqrt (drift / power) + std::sqrt (seamStep / seamPower));
                        const double cost = std::sqrt (difference / power) + cents - 1.0e-4 * (loopEnd - start);

                        if (cost < bestCost)
                        {
                            bestCost = cost;
                            bestStart = start;
                            bestEnd = loopEnd;
                        }
                    }
                }

                program.frameLoopStart[group] = bestStart;
                program.frameLoopEnd[group] = bestEnd;

                centreDeviations (program, group, 0, bestEnd, deviationsIntoRatios);

                roundTracks (program, group);
            }

            // Makes the level-weighted mean of every track's frequency
            // deviation over frames [from, to) zero (all that a held note
            // plays), so that a partial plays
            // on average at its ratio and the note at its pitch; drift and
            // vibrato in the tracks stay, centred. An analysed sound's
            // partials keep their measured mean frequency (the mean moves
            // into the ratio); a picture's keep their harmonic ratio.
            static void centreDeviations (ProgramData& program, int group, int from, int to, bool intoRatio)
            {
                const int count = juce::jlimit (0, numPartials, program.partialCount[group]);

                for (int i = 0; i < count; ++i)
                {
                    auto& partial = program.partials[i];
                    double weight = 0.0, sum = 0.0;
                    for (int f = from; f < to; ++f)
                    {
                        const double a = partial.frameAmplitude[f][group];
                        weight += a * a;
                        sum += a * a * partial.frameDeviation[f][group];
                    }

                    if (weight <= 0.0)
                        continue;

                    const float mean = (float) (sum / weight);
                    for (int f = 0; f < numFrames; ++f)
                        partial.frameDeviation[f][group] -= mean;
                    if (intoRatio)
                        partial.ratio[group] += mean;
                }
            }

            void holdLoop (int group)     { loopAndTune (group, Hold::sustain, analysed[group]); }
            void ringOutLoop (int group)  { loopAndTune (group, Hold::ringOut, analysed[group]); }

            // The import works on the selected group, so this selects it, cuts the group link and
            // sets the selection back to group 0 afterwards, ready for the recipe or a second
            // import. No result is taken from importFile itself: success is read from the partial
            // count of the group. The tracks are rounded here, so sounds and pictures both get it.
            bool importInto (int group, const juce::File& file)
            {
                k.selectedGroup = group;
                k.groupLink = 0;
                k.importFile (file);
                k.selectedGroup = 0;

                if (p().partialCount[group] <= 0)
                    return fail ("the import found no partials in " + file.getFullPathName());

                roundTracks (p(), group);
                return true;
            }

            // The frame tracks keep 10 bits of mantissa (an error below 0.05 %,
            // some 66 dB under each partial): the low bits the analysis leaves
            // are noise that only makes the program files large.
            static void roundTracks (ProgramData& program, int group)
            {
                // A float stores 23 bits of mantissa; keeping 10 leaves 13 to clear.
                constexpr int droppedBits = 23 - 10;

                const auto round = [] (float& value)
                {
                    // memcpy gives the bit pattern without breaking the aliasing rules, which a
                    // pointer cast would.
                    uint32_t bits;
                    std::memcpy (&bits, &value, sizeof (bits));

                    if (((bits >> 23) & 0xffu) == 0xffu)
                        return;   // infinities and NaNs stay as they are

                    // Adds half of the last kept step, 4096, before the low 13 bits are cleared,
                    // so the value goes to the nearest step instead of towards zero. 0.1 is
                    // 0x3dcccccd, becomes 0x3dccdccd and then 0x3dccc000, about 0.099976. A carry
                    // out of the mantissa raises the exponent, which is right: a value just below
                    // 2 becomes 2. Zero stays zero, and the sign bit is not touched.
                    bits += 1u << (droppedBits - 1);
                    bits &= ~((1u << droppedBits) - 1u);
                    std::memcpy (&value, &bits, sizeof (bits));
                };

                // Goes through all partial slots, not just the used ones, but only through the
                // given group: with two imports, rounding the second leaves the first alone.
                for (auto& partial : program.partials)
                    for (int f = 0; f < numFrames; ++f)
                    {
                        round (partial.frameAmplitude[f][group]);
                        round (partial.frameDeviation[f][group]);
                    }
            }
        };

        //======================================================================
        // Shaping a program

        // Attack, decay and release in seconds, sustain 0..1: points 0 to 5,
        // held between points 2 and 4 while the key is down.
        void adsr (EnvelopeData& e, float attack, float decay, float sustain, float release)
        {
            // The reset has to come first, or it could undo the values below. Points that are not
            // set here keep what it gives them, among them the levels of points 0, 1 and 5.
            EnvelopeData::resetAmplitude (e, 1.0f);
            e.time[1] = attack;
            e.time[2] = decay;
            // Three equal levels make the stretch from point 2 to point 4 flat, so a held note
            // stays at the sustain level however long those segments are.
            for (int i = 2; i <= 4; ++i)
                e.level[i] = sustain;
            e.time[5] = release;
        }

        // A cutoff or morph envelope from `start` to `peak` in `rise` seconds,
        // settling at `hold` after `fall` more; 0.5 is neutral.
        void sweep (EnvelopeData& e, float start, float peak, float rise, float hold, float fall, float release)
        {
            // The brass filter shows the path: from 0.4, a little below neutral, up to 0.8 in 0.12
            // s, down to 0.6 in another 0.4 s, held there, and back to 0.4 within 0.2 s of the
            // key's release.
            EnvelopeData::reset (e);
            e.level[0] = start;
            e.level[1] = peak;
            e.time[1] = rise;
            for (int i = 2; i <= 4; ++i)
                e.level[i] = hold;
            e.time[2] = fall;
            // Release ends at the level the sweep began with, so the envelope closes where the
            // next note opens.
            e.level[5] = start;
            e.time[5] = release;
        }

        // A triangle vibrato on the pitch envelope after a delay; depth is in
        // envelope levels (with a pitch range of 1 semitone, 0.5 is a semitone).
        void vibrato (ProgramData& p, float delay, float rateHz, float depth)
        {
            auto& e = p.envelopes[envPitch];
            EnvelopeData::reset (e);
            // Half a vibrato period in seconds. At 5 Hz it is 0.1 s: the climb from the centre to
            // the top gets 0.05 s and the fall from top to bottom, twice as far, gets 0.1 s, so
            // both have the same slope. The rate must not be zero.
            const float half = 0.5f / rateHz;
            e.time[1] = delay;               e.level[1] = 0.5f;
            e.time[2] = half * 0.5f;         e.level[2] = 0.5f + depth;
            e.time[3] = half;                e.level[3] = 0.5f - depth;
            e.time[4] = 0.1f;                e.level[4] = 0.5f;
            e.level[0] = 0.5f;
            // The loop begins at point 1, after the delay segment, so the delay runs once per note
            // and is not repeated with the vibrato. Point 4, back at the centre, lies outside the
            // loop.
            e.loopStart = 1;
            e.loopEnd = 3;
            e.lastPoint = 4;
            // Fixes the scale that the depths are chosen for: 0.16 in "Ah Voice" is 0.16 / 0.5 =
            // 0.32 semitones, or 32 cents. A wider range set after this call would deepen the
            // vibrato with it.
            p.pitchEnvRange = 1;
        }

        // Sets up one of the two filters and switches it on. `which` must be 0 or 1: it picks the
        // filter and is also the index of the enable flag. The cutoff envelope is separate, so
        // recipes that want movement call sweep as well.
        void filter (ProgramData& p, int which, uint8_t type, uint8_t cutoff, uint8_t resonance,
                     uint8_t keyTracking = 64, uint8_t velocityToCutoff = 64)
        {
            auto& f = which == 0 ? p.filterA : p.filterB;
            f.type = type;
            f.cutoff = cutoff;
            f.resonance = resonance;
            f.kbdToCut = keyTracking;
            f.velToCut = velocityToCutoff;
            p.filterEnable[which] = 1;
        }

        // Like chorus and delay below, it sets the active flag along with the values; a recipe
        // that does not call it leaves the effect as the program reset set it.
        void reverb (ProgramData& p, uint8_t room, uint8_t decay, uint8_t damp, uint8_t mix)
        {
            p.reverbActive = 1;
            p.reverbRoom = room;
            p.reverbWidth = decay;
            p.reverbDamp = damp;
            p.reverbMix = mix;
        }

        // All three values are the program's own 8-bit parameter units, not hertz or percent.
        void chorus (ProgramData& p, uint8_t rate, uint8_t depth, uint8_t mix)
        {
            p.chorusActive = 1;
            p.chorusLfoRate = rate;
            p.chorusLfoDepth = depth;
            p.chorusMix = mix;
        }

        // Left and right times are given apart so that the echoes can fall at different moments on
        // the two sides, while one feedback value serves both.
        void delay (ProgramData& p, uint8_t left, uint8_t right, uint8_t feedback, uint8_t mix)
        {
            p.delayActive = 1;
            p.delayLeft = left;
            p.delayRight = right;
            p.delayFeedbackL = p.delayFeedbackR = feedback;
            p.delayMix = mix;
        }

        // Spreads the partials of a group across the stereo field: each pan
        // is the centre plus up to `width` either way, from a seeded
        // generator; the partials below ratio 1.5 (the fundamental and what
        // lies under it) stay in the centre.
        void spreadPans (ProgramData& p, int group, float width, uint32_t seed)
        {
            Noise noise (seed);
            for (int k = 0; k < juce::jlimit (0, numPartials, p.partialCount[group]); ++k)
            {
                const float offset = (float) noise.next() * width;
                p.partials[k].pan[group] = p.partials[k].ratio[group] < 1.5f ? 0.5f : 0.5f + offset;
            }
        }

        // Pairs an analysed group A with a picture in group B (whose partial
        // M plays harmonic M + 1) so that a morph from A to B stays at the
        // note's pitch: partials and harmonics within a minor third of each
        // other pair up, the closest pairs first, each harmonic once; a
        // partial left without one fades out where it is (its partner has
        // its frequency and no level). The harmonics left over
        // fill the remaining places in order, the highest dropping out when
        // the places run short; there group A, silent, has the harmonic's
        // frequency and pan, so nothing glides into them.
        void pairWithHarmonics (ProgramData& p)
        {
            struct Track
            {
                float phase, amplitude, ratio, pan;
                float frameAmplitude[numFrames], frameDeviation[numFrames];
            };

            const auto take = [&p] (int k)
            {
                Track t {};
                const auto& partial = p.partials[k];
                t.phase = partial.phase[groupB];
                t.amplitude = partial.amplitude[groupB];
                t.ratio = partial.ratio[groupB];
                t.pan = partial.pan[groupB];
                for (int f = 0; f < numFrames; ++f)
                {
                    t.frameAmplitude[f] = partial.frameAmplitude[f][groupB];
                    t.frameDeviation[f] = partial.frameDeviation[f][groupB];
                }
                return t;
            };

            const auto put = [&p] (int k, const Track& t)
            {
                auto& partial = p.partials[k];
                partial.phase[groupB] = t.phase;
                partial.amplitude[groupB] = t.amplitude;
                partial.ratio[groupB] = t.ratio;
                partial.pan[groupB] = t.pan;
                for (int f = 0; f < numFrames; ++f)
                {
                    partial.frameAmplitude[f][groupB] = t.frameAmplitude[f];
                    partial.frameDeviation[f][groupB] = t.frameDeviation[f];
                }
            };

            std::vector<Track> ring;
            for (int k = 0; k < numPartials; ++k)
                ring.push_back (take (k));   // ring[h - 1] plays harmonic h

            // Candidate pairs, the closest first.
            const int countA = juce::jlimit (0, numPartials, p.partialCount[groupA]);
            struct Candidate { double cents; int partial, harmonic; };
            std::vector<Candidate> candidates;
            for (int k = 0; k < countA; ++k)
            {
                const double r = p.partials[k].ratio[groupA];
                if (! (r > 0.0))
                    continue;
                for (int h : { (int) std::floor (r), (int) std::floor (r) + 1 })
                {
                    const double cents = h >= 1 ? std::abs (1200.0 * std::log2 (h / r)) : 1.0e9;
                    if (h >= 1 && h <= numPartials && cents <= 300.0)
                        candidates.push_back ({ cents, k, h });
                }
            }
            std::stable_sort (candidates.begin(), candidates.end(),
                              [] (const Candidate& a, const Candidate& b) { return a.cents < b.cents; });

            std::vector<int> partner ((size_t) countA, 0);   // the harmonic, 0 for none
            std::vector<bool> taken ((size_t) numPartials + 1, false);
            for (const auto& c : candidates)
                if (partner[(size_t) c.partial] == 0 && ! taken[(size_t) c.harmonic])
                {
                    partner[(size_t) c.partial] = c.harmonic;
                    taken[(size_t) c.harmonic] = true;
                }

            for (int k = 0; k < countA; ++k)
            {
                if (partner[(size_t) k] > 0)
                {
                    put (k, ring[(size_t) partner[(size_t) k] - 1]);
                    continue;
                }

                Track silent {};
                silent.amplitude = 1.0f;
                silent.ratio = p.partials[k].ratio[groupA];
                silent.pan = p.partials[k].pan[groupA];
                put (k, silent);
            }

            int place = countA;
            for (int h = 1; h <= numPartials && place < numPartials; ++h)
            {
                if (taken[(size_t) h])
                    continue;
                put (place, ring[(size_t) h - 1]);
                p.partials[place].ratio[groupA] = p.partials[place].ratio[groupB];
                p.partials[place].pan[groupA] = p.partials[place].pan[groupB];
                ++place;
            }

            p.partialCount[groupB] = numPartials;
        }

        //======================================================================
        // The programs. Sounds are synthesised at the import's reference
        // pitch, so note 60 plays them where they were made.

        using Recipe = std::function<bool (Maker&)>;

        // What the outside may see of a program, next to the function that makes it. `make`
        // returns false only after a failed import, and the reason is then in the Maker's error.
        struct Entry
        {
            // Bank, name and description. The first two also become the folder and file name, so
            // they must be valid there, and a name may occur only once in a bank: a second one
            // would replace the first one's file.
            FactoryProgram program;
            Recipe make;
        };

        // Shared by the list and the demo sections, so that both always mean the same folder.
        constexpr const char* instruments = "Factory Instruments";
        constexpr const char* textures = "Factory Textures";

        const std::vector<Entry>& entries()
        {
            static const std::vector<Entry> list {
                { { instruments, "Ah Voice", "a sung \"ah\" with formants, slow vibrato and a hall" },
                  [] (Maker& m)
                  {
                      if (! m.importSound (groupA, vowel (730.0, 1090.0, 2440.0, 0.0, 121), "ah")) return false;
                      auto& p = m.p();
                      m.holdLoop (groupA);
                      adsr (p.envelopes[envAmplitude], 0.25f, 0.3f, 0.9f, 0.5f);
                      vibrato (p, 0.35f, 5.0f, 0.16f);
                      chorus (p, 16, 40, 30);
                      reverb (p, 90, 80, 60, 40);
                      return true;
                  } },
                { { instruments, "Bowed Strings", "an ensemble of detuned saws, soft attack, warm low-pass and a hall" },
                  [] (Maker& m)
                  {
                      if (! m.importSound (groupA, bowedStrings(), "strings")) return false;
                      auto& p = m.p();
                      m.holdLoop (groupA);
                      adsr (p.envelopes[envAmplitude], 0.35f, 0.3f, 0.85f, 0.6f);
                      filter (p, 0, 0, 84, 16, 80);
                      vibrato (p, 0.5f, 5.5f, 0.08f);
                      chorus (p, 20, 60, 40);
                      reverb (p, 84, 84, 64, 36);
                      return true;
                  } },
                { { instruments, "Brass Section", "five players a few cents apart, spread across the stage, a swelling brightness and a filter that opens with velocity" },
                  [] (Maker& m)
                  {
                      if (! m.importSound (groupA, brassSection(), "brass")) return false;
                      auto& p = m.p();
                      m.holdLoop (groupA);
                      spreadPans (p, groupA, 0.35f, 301);
                      adsr (p.envelopes[envAmplitude], 0.06f, 0.3f, 0.85f, 0.25f);
                      filter (p, 0, 0, 58, 30, 80, 100);
                      sweep (p.envelopes[envCutoff1], 0.4f, 0.8f, 0.12f, 0.6f, 0.4f, 0.2f);
                      chorus (p, 14, 40, 30);
                      reverb (p, 70, 64, 64, 24);
                      return true;
                  } },
                { { instruments, "Breathy Flute", "a soft tone with breath noise and a delayed vibrato" },
                  [] (Maker& m)
                  {
                      if (! m.importSound (groupA, breathyFlute(), "flute")) return false;
                      auto& p = m.p();
                      m.holdLoop (groupA);
                      adsr (p.envelopes[envAmplitude], 0.08f, 0.2f, 0.9f, 0.3f);
                      vibrato (p, 0.4f, 5.0f, 0.1f);
                      reverb (p, 76, 70, 70, 30);
                      return true;
                  } },
                { { instruments, "Choir Cluster", "four \"oh\" voices, three in unison and one a fifth below, in a large room" },
                  [] (Maker& m)
                  {
                      if (! m.importSound (groupA, choirCluster(), "choir")) return false;
                      auto& p = m.p();
                      m.holdLoop (groupA);
                      adsr (p.envelopes[envAmplitude], 0.6f, 0.5f, 0.9f, 1.2f);
                      chorus (p, 12, 70, 40);
                      reverb (p, 110, 96, 70, 45);
                      return true;
                  } },
                { { instruments, "Drawbar Organ", "drawbars 16', 8' and 5 1/3' out, 4' to 1' softer, with a fast chorus and a little drive" },
                  [] (Maker& m)
                  {
                      if (! m.importSound (groupA, drawbarOrgan(), "organ")) return false;
                      auto& p = m.p();
                      m.holdLoop (groupA);
                      adsr (p.envelopes[envAmplitude], 0.005f, 0.05f, 1.0f, 0.06f);
                      p.ampToVelSense = 0;
                      chorus (p, 70, 60, 50);
                      p.distActive = 1;
                      p.distDrive = 24;
                      p.distMix = 30;
                      reverb (p, 60, 50, 64, 18);
                      return true;
                  } },
                { { instruments, "Electric Piano", "a struck tine over its body, dying in two stages, spread in stereo with a gentle chorus, mellow when played softly" },
                  [] (Maker& m)
                  {
                      if (! m.importSound (groupA, electricPiano(), "epiano")) return false;
                      auto& p = m.p();
                      m.ringOutLoop (groupA);
                      spreadPans (p, groupA, 0.3f, 302);
                      adsr (p.envelopes[envAmplitude], 0.002f, 0.1f, 1.0f, 0.45f);
                      filter (p, 0, 0, 92, 8, 80, 112);
                      p.ampToVelSense = 100;
                      chorus (p, 18, 36, 30);
                      reverb (p, 64, 60, 64, 20);
                      return true;
                  } },
                { { instruments, "Glass Bell", "an inharmonic bell whose partials die away at their own rates, in a long hall" },
                  [] (Maker& m)
                  {
                      if (! m.importSound (groupA, glassBell(), "bell")) return false;
                      auto& p = m.p();
                      m.ringOutLoop (groupA);
                      adsr (p.envelopes[envAmplitude], 0.001f, 0.1f, 1.0f, 2.5f);
                      p.ampToVelSense = 100;
                      reverb (p, 110, 100, 50, 40);
                      return true;
                  } },
                { { instruments, "Hollow Square", "odd harmonics through a resonant low-pass that closes after the attack" },
                  [] (Maker& m)
                  {
                      if (! m.importSound (groupA, hollowSquare(), "square")) return false;
                      auto& p = m.p();
                      m.holdLoop (groupA);
                      adsr (p.envelopes[envAmplitude], 0.01f, 0.2f, 0.8f, 0.25f);
                      filter (p, 0, 0, 60, 60, 80);
                      sweep (p.envelopes[envCutoff1], 0.5f, 0.85f, 0.02f, 0.55f, 0.5f, 0.2f);
                      delay (p, 8, 12, 40, 20);
                      reverb (p, 64, 60, 64, 18);
                      return true;
                  } },
                { { instruments, "Marimba", "a tuned bar with its 3.93 and 9.2 overtones, short and woody" },
                  [] (Maker& m)
                  {
                      if (! m.importSound (groupA, marimba(), "marimba")) return false;
                      auto& p = m.p();
                      m.ringOutLoop (groupA);
                      adsr (p.envelopes[envAmplitude], 0.001f, 0.1f, 1.0f, 0.3f);
                      p.ampToVelSense = 110;
                      reverb (p, 50, 50, 80, 20);
                      return true;
                  } },
                { { instruments, "Mono Saw Lead", "a bright saw, legato with glide between held notes, resonant filter and echoes" },
                  [] (Maker& m)
                  {
                      if (! m.importSound (groupA, sawLead(), "lead")) return false;
                      auto& p = m.p();
                      m.holdLoop (groupA);
                      adsr (p.envelopes[envAmplitude], 0.01f, 0.3f, 0.85f, 0.2f);
                      filter (p, 0, 0, 72, 70, 90);
                      p.playMode = playLegato;
                      p.autoGlide = 1;
                      p.glide = 80;
                      vibrato (p, 0.6f, 6.0f, 0.1f);
                      p.distActive = 1;
                      p.distDrive = 30;
                      p.distMix = 40;
                      delay (p, 8, 12, 60, 30);
                      return true;
                  } },
                { { instruments, "Plucked Guitar", "harmonics of a plucked string, the high ones dying first, brighter when played harder" },
                  [] (Maker& m)
                  {
                      if (! m.importSound (groupA, pluckedString(), "pluck")) return false;
                      auto& p = m.p();
                      m.ringOutLoop (groupA);
                      adsr (p.envelopes[envAmplitude], 0.002f, 0.1f, 1.0f, 0.35f);
                      filter (p, 0, 0, 70, 10, 80, 110);
                      p.ampToVelSense = 90;
                      reverb (p, 56, 50, 64, 18);
                      return true;
                  } },
                { { instruments, "Round Bass", "saw and square with a falling brightness, mono with glide, compressed" },
                  [] (Maker& m)
                  {
                      if (! m.importSound (groupA, roundBass(), "bass")) return false;
                      auto& p = m.p();
                      m.holdLoop (groupA);
                      adsr (p.envelopes[envAmplitude], 0.003f, 0.3f, 1.0f, 0.12f);
                      filter (p, 0, 0, 44, 50, 64, 96);
                      sweep (p.envelopes[envCutoff1], 0.5f, 0.8f, 0.01f, 0.55f, 0.25f, 0.1f);
                      p.playMode = playMono;
                      p.autoGlide = 1;
                      p.glide = 50;
                      p.compActive = 1;
                      p.compThreshold = 48;
                      p.compGain = 16;
                      return true;
                  } },
                { { instruments, "Slow Sweep Pad", "a saw ensemble under a resonance that climbs and falls over six seconds" },
                  [] (Maker& m)
                  {
                      if (! m.importSound (groupA, evolvingPad(), "pad")) return false;
                      auto& p = m.p();
                      m.holdLoop (groupA);
                      adsr (p.envelopes[envAmplitude], 1.5f, 1.0f, 0.9f, 2.5f);
                      p.ensemble = 4;
                      p.phaserActive = 1;
                      p.phaserLfoRate = 4;
                      p.phaserMix = 30;
                      chorus (p, 10, 70, 40);
                      reverb (p, 110, 100, 64, 45);
                      return true;
                  } },

                { { textures, "Barcode Pulse", "a picture of bars: the harmonics pulse in a rhythm, with echoes in time" },
                  [] (Maker& m)
                  {
                      if (! m.importPicture (groupA, barcodeStripes(), "barcode", 201)) return false;
                      auto& p = m.p();
                      p.frameLength[groupA] = 689;   // a bar every quarter of a second
                      m.holdLoop (groupA);
                      adsr (p.envelopes[envAmplitude], 0.05f, 0.2f, 0.9f, 0.6f);
                      filter (p, 0, 0, 76, 40, 80);
                      delay (p, 8, 12, 50, 30);
                      reverb (p, 80, 70, 64, 25);
                      return true;
                  } },
                { { textures, "Bell Ring Morph", "a glass bell that turns into a drawn ring of harmonics over four seconds, at its pitch: each bell partial glides to a harmonic near it or fades where it is" },
                  [] (Maker& m)
                  {
                      if (! m.importSound (groupA, glassBell(), "morph-bell")) return false;
                      if (! m.importPicture (groupB, drawnRing(), "morph-ring", 202)) return false;
                      auto& p = m.p();
                      m.ringOutLoop (groupA);
                      pairWithHarmonics (p);
                      p.frameLength[groupB] = 512;
                      m.holdLoop (groupB);
                      adsr (p.envelopes[envAmplitude], 0.001f, 0.1f, 1.0f, 2.0f);
                      // The ring stays through the release.
                      sweep (p.envelopes[envMorphing], 0.5f, 1.0f, 4.0f, 1.0f, 0.5f, 2.0f);
                      p.envelopes[envMorphing].level[5] = 1.0f;
                      reverb (p, 100, 96, 64, 40);
                      return true;
                  } },
                { { textures, "Drawn Ring", "a ring drawn with a soft pen: partials rise and fall as the ring passes, slowly" },
                  [] (Maker& m)
                  {
                      if (! m.importPicture (groupA, drawnRing(), "ring", 203)) return false;
                      auto& p = m.p();
                      p.frameLength[groupA] = 1024;
                      m.holdLoop (groupA);
                      adsr (p.envelopes[envAmplitude], 0.8f, 0.5f, 0.9f, 2.0f);
                      chorus (p, 10, 60, 40);
                      reverb (p, 110, 100, 64, 45);
                      return true;
                  } },
                { { textures, "Harmonic Comb", "a picture of rows: two harmonics on, one off, a hollow organ-like tone" },
                  [] (Maker& m)
                  {
                      if (! m.importPicture (groupA, harmonicComb(), "comb", 204)) return false;
                      auto& p = m.p();
                      p.frameLength[groupA] = 512;
                      m.holdLoop (groupA);
                      adsr (p.envelopes[envAmplitude], 0.02f, 0.2f, 0.9f, 0.3f);
                      filter (p, 0, 0, 80, 20, 80);
                      chorus (p, 40, 50, 40);
                      reverb (p, 70, 64, 64, 22);
                      return true;
                  } },
                { { textures, "Shimmer Drift", "tinted bands: partials drift some ten cents above and below their places, a shimmering pad" },
                  [] (Maker& m)
                  {
                      if (! m.importPicture (groupA, tintedShimmer(), "shimmer", 205)) return false;
                      auto& p = m.p();
                      p.frameLength[groupA] = 1024;
                      m.holdLoop (groupA);
                      adsr (p.envelopes[envAmplitude], 1.2f, 0.5f, 0.9f, 2.5f);
                      filter (p, 0, 0, 88, 10, 80);
                      chorus (p, 14, 64, 40);
                      reverb (p, 110, 100, 60, 45);
                      return true;
                  } },
                { { textures, "Sunrise Swell", "a gradient picture: a dark tone that brightens from the lowest partials up" },
                  [] (Maker& m)
                  {
                      if (! m.importPicture (groupA, sunriseGradient(), "sunrise", 206)) return false;
                      auto& p = m.p();
                      p.frameLength[groupA] = 640;
                      m.holdLoop (groupA);
                      adsr (p.envelopes[envAmplitude], 0.5f, 0.5f, 0.9f, 1.5f);
                      reverb (p, 96, 90, 64, 35);
                      return true;
                  } },
            };
            return list;
        }

        //======================================================================
        // Level: every program plays note 60 at velocity 100 about equally loud.

        struct Level
        {
            float rms = 0.0f, peak = 0.0f;   // rms: of the loudest quarter second
        };

        // Plays the one note through the processor itself, so filters, envelopes and effects count
        // as well as the partials. The key stays down for the whole time: even the pad, with its
        // 1.5 s attack, gets to its full level, and release tails are not measured.
        Level measureNote (Kestrin& k)
        {
            constexpr double rate = 44100.0;
            constexpr int block = 441;                   // 100 blocks a second
            constexpr int blocksPerWindow = 25, windows = 16;   // four seconds held

            // A fixed seed before the note starts makes the measurement, and with it the saved
            // gain, repeatable.
            k.partialRandom.seed (1);
            k.prepareToPlay (rate, block);

            juce::AudioBuffer<float> buffer (2, block);
            Level level;

            for (int w = 0; w < windows; ++w)
            {
                double sum = 0.0;

                for (int b = 0; b < blocksPerWindow; ++b)
                {
                    juce::MidiBuffer midi;
                    // Only the very first block carries the note-on; the other 399 get an empty
                    // MIDI buffer and let the note run on.
                    if (w == 0 && b == 0)
                        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

                    // The buffer is reused, so it still holds the last block's output and must be
                    // emptied before it goes in again.
                    buffer.clear();
                    k.processBlock (buffer, midi);

                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < block; ++i)
                        {
                            const float v = buffer.getSample (c, i);
                            sum += (double) v * v;
                            level.peak = std::max (level.peak, std::abs (v));
                        }
                }

                // The divisor is 2 channels x 441 samples x 25 blocks = 22050 values. Taking the
                // loudest window instead of the average over four seconds keeps short sounds such
                // as the marimba from counting as quiet and being raised too far.
                level.rms = std::max (level.rms, (float) std::sqrt (sum / (2.0 * block * blocksPerWindow)));
            }

            // Stops the note that is still held before the processor is given back to the caller,
            // which goes on to save its program.
            k.allSoundOff();
            k.releaseResources();
            return level;
        }

        // One note leaves room for chords of several.
        constexpr float targetRmsDb = -24.0f;
        // Limits sharp attacks, which can have a high peak at a low RMS level.
        constexpr float highestPeakDb = -12.0f;

        // False with a reason in `error`.
        bool failWith (juce::String& error, const juce::String& reason)
        {
            error = reason;
            return false;
        }

        // Turns the measured level into a new program gain. The change is relative to the gain
        // that was active during the measurement, so it is added to it and does not replace it.
        bool levelProgram (Kestrin& k, juce::String& error)
        {
            const auto level = measureNote (k);

            // Checked before any decibel sums: a silent program would otherwise ask for an
            // enormous boost and be saved as if it were fine.
            if (! std::isfinite (level.rms) || ! std::isfinite (level.peak) || level.rms < 1.0e-6f)
                return failWith (error, "note 60 is silent or not finite");

            // The smaller change wins, so the peak limit can hold a program below the RMS target.
            // At -30 dB RMS and -10 dB peak the target asks for +6 dB but the limit for -2 dB, and
            // the gain falls by 4 steps. With a peak of -20 dB the limit would allow +8 dB, so the
            // full +6 dB is used: 12 steps up.
            const float rmsDb = juce::Decibels::gainToDecibels (level.rms);
            const float peakDb = juce::Decibels::gainToDecibels (level.peak);
            const float change = std::min (targetRmsDb - rmsDb, highestPeakDb - peakDb);

            // A gain step is half a decibel.
            const int gain = (int) k.program.gain + (int) std::lround (change * 2.0f);
            // Clamped before the cast, since a negative sum would wrap around in a uint8_t. A
            // program that needs more than 128 stays quieter than the target and is still
            // accepted.
            k.program.gain = (uint8_t) juce::jlimit (0, 128, gain);
            return true;
        }
    }

    // The public view of the list: bank, name and description in the same order, with the recipes
    // kept private. It is copied once, and later calls return the same vector.
    const std::vector<FactoryProgram>& factoryPrograms()
    {
        static const std::vector<FactoryProgram> list = []
        {
            std::vector<FactoryProgram> programs;
            for (const auto& entry : entries())
                programs.push_back (entry.program);
            return programs;
        }();
        return list;
    }

    // Each bank once, in the order in which the list first mentions it.
    juce::StringArray factoryBankNames()
    {
        juce::StringArray names;
        for (const auto& program : factoryPrograms())
            names.addIfNotAlreadyThere (program.bank);
        return names;
    }

    // Stops at the first failure and leaves the files already written in place. Folders under
    // `root` are made as needed, but `scratch` is not created here and must exist before the call.
    // Files in a bank folder that the list does not name are left alone.
    bool generateFactoryBanks (const juce::File& root, const juce::File& scratch, juce::String& error)
    {
        for (const auto& entry : entries())
        {
            const auto folder = root.getChildFile (entry.program.bank);
            const auto target = folder.getChildFile (juce::String (entry.program.name) + ".kpf");
            const juce::String what = juce::String (entry.program.bank) + "/" + entry.program.name + ": ";

            // An existing folder counts as success, so generating again into the same place works.
            if (! folder.createDirectory())
                return failWith (error, "cannot create " + folder.getFullPathName());

            // A fresh processor for each program: defaults, and effect
            // states that no earlier program has touched.
            auto k = std::make_unique<Kestrin>();
            k->resetProgram();

            // The mod wheel morphs towards group B only where a program
            // made its group B to be played.
            k->program.whlToMorph = 0;
            // Keeps a reference to this round's processor, so it must not outlive the loop body.
            // The recipe runs after the defaults above and can override each of them.
            Maker maker { *k, scratch, {} };

            if (! entry.make (maker))
                return failWith (error, what + maker.error);

            // Has to follow the recipe, because the effects and envelopes it sets change the
            // level. `what + error` is built as a new string before failWith assigns to `error`,
            // so the reason is not lost.
            if (! levelProgram (*k, error))
                return failWith (error, what + error);

            // With the old file gone, the check after saving proves that this run wrote one.
            // Otherwise a leftover from an earlier run would hide a failed save.
            target.deleteFile();
            k->saveProgramFile (target);

            if (! target.existsAsFile())
                return failWith (error, what + "cannot write " + target.getFullPathName());
        }

        return true;
    }

    //==========================================================================
    bool installFactoryBanks (const juce::File& source, const juce::File& banksFolder, juce::StringArray& messages)
    {
        // Without this folder no bank can be installed, so this is the one failure that ends the
        // function early. Further down, each bank adds one message and the next bank is still
        // tried.
        if (! banksFolder.createDirectory())
        {
            messages.add ("Cannot create " + banksFolder.getFullPathName());
            return false;
        }

        bool ok = true;

        for (const auto& bankName : factoryBankNames())
        {
            const auto from = source.getChildFile (bankName);
            const auto to = banksFolder.getChildFile (bankName);
            juce::Array<juce::File> programs;

            // The files to install come from the built-in list, not from what lies in the source
            // folder: strangers there are not copied, and a missing program is noticed when
            // copying.
            for (const auto& program : factoryPrograms())
                if (bankName == program.bank)
                    programs.add (from.getChildFile (juce::String (program.name) + ".kpf"));

            if (to.exists())
            {
                // Only the factory programs are compared, byte for byte, so files the user added
                // to the folder do not make it different. A plain file with the bank's name does,
                // and so does a program that cannot be read on either side.
                bool same = to.isDirectory();

                for (const auto& program : programs)
                    same = same && to.getChildFile (program.getFileName()).hasIdenticalContentTo (program);

                messages.add (same ? "Bank \"" + bankName + "\" is installed already in " + banksFolder.getFullPathName()
                                   : "Bank \"" + bankName + "\" in " + banksFolder.getFullPathName()
                                         + " differs from the factory bank: left as it is (rename it to install the factory bank)");
                // An existing bank is not a failure, whether it matches or not: `ok` stays as it
                // was.
                continue;
            }

            // Copied into a hidden folder first, then renamed: a bank appears
            // complete or not at all, and nothing of the user's is touched.
            const auto staging = banksFolder.getNonexistentChildFile ("." + bankName + "-installing", "", false);
            // From the first failure on, `copied` is false and && skips the remaining copies. The
            // staging folder lies inside the banks folder, so the rename stays on one file system,
            // where it can work as a single step.
            bool copied = staging.createDirectory().wasOk();

            for (const auto& program : programs)
                copied = copied && program.existsAsFile() && program.copyFileTo (staging.getChildFile (program.getFileName()));

            // rename() never replaces a folder that has something in it, so a
            // bank that appeared meanwhile is not overwritten either.
            if (copied && std::rename (staging.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0)
            {
                messages.add ("Installed bank \"" + bankName + "\" (" + juce::String (programs.size()) + " programs) into "
                              + banksFolder.getFullPathName());
            }
            else
            {
                // Removes the partly filled staging folder, so that a failed attempt leaves no
                // hidden leftovers beside the banks.
                staging.deleteRecursively();
                messages.add ("Cannot install bank \"" + bankName + "\" into " + banksFolder.getFullPathName());
                ok = false;
            }
        }

        return ok;
    }

    //==========================================================================
    namespace
    {
        // Times are in seconds from the start of the section, which demoPhrase adds.
        struct DemoNote
        {
            int note;
            double start, length;
            int velocity;
        };

        // A section starts with its program change; its notes follow a
        // tenth of a second later. The next section's program change waits
        // `rest` seconds after this section's last note ends, for the
        // release, the echoes and the hall to die away below -60 dBFS: the
        // voices and effects that still sound at a program change go on
        // with the new program's values, and an effect that the new program
        // leaves off stops at once.
        struct DemoSection
        {
            const char* bank;
            const char* program;
            double rest;
            std::vector<DemoNote> notes;  // times from the section's start
        };

        // One inner list is one chord, and all of its notes start together. The 0.1 s offset puts
        // the first chord after the program change: with a step of 1 s, chords start at 0.1, 1.1,
        // 2.1 and so on.
        std::vector<DemoNote> chords (const std::vector<std::vector<int>>& list, double step, double length, int velocity)
        {
            std::vector<DemoNote> notes;
            for (size_t i = 0; i < list.size(); ++i)
                for (int note : list[i])
                    notes.push_back ({ note, 0.1 + step * (double) i, length, velocity });
            return notes;
        }

        // The single-note form of chords, with the same 0.1 s lead. A length above the step makes
        // notes overlap: the saw lead's first note lasts from 0.1 to 0.46 s, and its second starts
        // at 0.4 s.
        std::vector<DemoNote> line (const std::vector<int>& list, double step, double length, int velocity)
        {
            std::vector<DemoNote> notes;
            for (size_t i = 0; i < list.size(); ++i)
                notes.push_back ({ list[i], 0.1 + step * (double) i, length, velocity });
            return notes;
        }

        const std::vector<DemoSection>& demoSections()
        {
            static const std::vector<DemoSection> sections {
                { instruments, "Electric Piano", 1.5,
                  chords ({ { 48, 55, 64, 71 }, { 45, 52, 60, 67 }, { 41, 48, 57, 64 }, { 43, 50, 59, 65 } }, 1.0, 0.9, 80) },
                { instruments, "Bowed Strings", 2.5,
                  chords ({ { 48, 55, 60, 64 }, { 41, 53, 57, 60 } }, 1.8, 1.7, 90) },
                // Each note starts before the last one ends: the lead glides.
                { instruments, "Mono Saw Lead", 3.0, line ({ 72, 74, 76, 79, 76, 74, 72 }, 0.3, 0.36, 96) },
                { instruments, "Glass Bell", 4.0, line ({ 72, 79, 84, 76 }, 0.45, 0.4, 100) },
                { instruments, "Round Bass", 1.0, line ({ 36, 36, 43, 41, 36 }, 0.3, 0.25, 110) },
                { textures, "Bell Ring Morph", 0.0, chords ({ { 60, 67 } }, 1.0, 4.0, 100) },
            };
            return sections;
        }
    }

    juce::MidiMessageSequence demoPhrase (juce::StringArray& messages)
    {
        juce::MidiMessageSequence sequence;
        double start = 0.0;

        for (const auto& section : demoSections())
        {
            const auto root = getApplicationDataFolder().getChildFile ("Banks");
            const auto file = root.getChildFile (section.bank).getChildFile (juce::String (section.program) + ".kpf");
            const int index = BankLibrary::indexOfFile (file);

            if (index >= 0 && index < 128)
                sequence.addEvent (juce::MidiMessage::programChange (1, index), start);
            else
                messages.add ("The demo plays \"" + juce::String (section.program) + "\" with the program before it: "
                              + (index < 0 ? "the bank library does not hold " + file.getFullPathName()
                                           : "its program number " + juce::String (index) + " is past 127"));

            double end = start;
            for (const auto& n : section.notes)
            {
                sequence.addEvent (juce::MidiMessage::noteOn (1, n.note, (juce::uint8) n.velocity), start + n.start);
                sequence.addEvent (juce::MidiMessage::noteOff (1, n.note), start + n.start + n.length);
                end = std::max (end, start + n.start + n.length);
            }

            start = end + section.rest;
        }

        sequence.sort();
        sequence.updateMatchedPairs();
        return sequence;
    }
}
