// Hand-made WAV and AIFF files for the tests and the fuzz seeds: every header
// field written as given, so that a file can claim what no writer would
// write (thousands of channels, a sample size of 0xF718 bits, more sound
// data than it holds).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace audiobytes
{
    struct Wav
    {
        uint16_t format = 1;              // 1 PCM, 3 IEEE float
        uint16_t channels = 1;
        uint32_t sampleRate = 44100;
        uint32_t bytesPerSecond = 0;      // 0: rate x channels x bits / 8
        uint16_t blockAlign = 0;          // 0: channels x bits / 8
        uint16_t bitsPerSample = 16;
        uint32_t dataBytesClaimed = 0;    // the data chunk's length field; 0: the bytes present
        std::size_t dataBytes = 0;        // the sound bytes the file holds
    };

    struct Aiff
    {
        uint16_t channels = 1;
        uint32_t frames = 0;              // the COMM chunk's frame count
        uint16_t bitsPerSample = 16;
        uint32_t sampleRate = 44100;      // written as an 80-bit extended float
        uint32_t soundBytesClaimed = 0;   // the SSND chunk's length field; 0: the bytes present
        std::size_t soundBytes = 0;       // the sound bytes the file holds
        bool soundFirst = false;          // the SSND chunk before the COMM chunk
    };

    namespace detail
    {
        inline void le16 (std::vector<uint8_t>& b, uint32_t v) { b.push_back ((uint8_t) v); b.push_back ((uint8_t) (v >> 8)); }
        inline void le32 (std::vector<uint8_t>& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back ((uint8_t) (v >> (8 * i))); }
        inline void be16 (std::vector<uint8_t>& b, uint32_t v) { b.push_back ((uint8_t) (v >> 8)); b.push_back ((uint8_t) v); }
        inline void be32 (std::vector<uint8_t>& b, uint32_t v) { for (int i = 3; i >= 0; --i) b.push_back ((uint8_t) (v >> (8 * i))); }
        inline void tag (std::vector<uint8_t>& b, const char* name) { for (int i = 0; i < 4; ++i) b.push_back ((uint8_t) name[i]); }

        // Bytes that are not silence, so that a file read as sound has some.
        inline void sound (std::vector<uint8_t>& b, std::size_t count)
        {
            for (std::size_t i = 0; i < count; ++i)
                b.push_back ((uint8_t) (128.0 + 100.0 * std::sin (0.05 * (double) i)));
        }

        // An integer rate as an 80-bit IEEE extended float, big-endian.
        inline void extended (std::vector<uint8_t>& b, uint32_t rate)
        {
            if (rate == 0)
            {
                b.insert (b.end(), 10, 0);
                return;
            }

            int exponent = 31;
            while ((rate & 0x80000000u) == 0)
            {
                rate <<= 1;
                --exponent;
            }

            be16 (b, (uint32_t) (16383 + exponent));
            be32 (b, rate);
            be32 (b, 0);
        }
    }

    inline std::vector<uint8_t> make (const Wav& w)
    {
        using namespace detail;
        const uint32_t frameBytes = (uint32_t) w.channels * w.bitsPerSample / 8;
        std::vector<uint8_t> b;
        tag (b, "RIFF");
        le32 (b, (uint32_t) (36 + w.dataBytes));
        tag (b, "WAVE");
        tag (b, "fmt ");
        le32 (b, 16);
        le16 (b, w.format);
        le16 (b, w.channels);
        le32 (b, w.sampleRate);
        le32 (b, w.bytesPerSecond != 0 ? w.bytesPerSecond : w.sampleRate * frameBytes);
        le16 (b, w.blockAlign != 0 ? w.blockAlign : frameBytes);
        le16 (b, w.bitsPerSample);
        tag (b, "data");
        le32 (b, w.dataBytesClaimed != 0 ? w.dataBytesClaimed : (uint32_t) w.dataBytes);
        sound (b, w.dataBytes);
        return b;
    }

    inline std::vector<uint8_t> make (const Aiff& a)
    {
        using namespace detail;
        std::vector<uint8_t> comm, ssnd;
        tag (comm, "COMM");
        be32 (comm, 18);
        be16 (comm, a.channels);
        be32 (comm, a.frames);
        be16 (comm, a.bitsPerSample);
        extended (comm, a.sampleRate);

        tag (ssnd, "SSND");
        be32 (ssnd, a.soundBytesClaimed != 0 ? a.soundBytesClaimed : (uint32_t) (8 + a.soundBytes));
        be32 (ssnd, 0);   // offset
        be32 (ssnd, 0);   // block size
        sound (ssnd, a.soundBytes);

        std::vector<uint8_t> b;
        tag (b, "FORM");
        be32 (b, (uint32_t) (4 + comm.size() + ssnd.size()));
        tag (b, "AIFF");
        const auto& first = a.soundFirst ? ssnd : comm;
        const auto& second = a.soundFirst ? comm : ssnd;
        b.insert (b.end(), first.begin(), first.end());
        b.insert (b.end(), second.begin(), second.end());
        return b;
    }

    // Two files that once held an import for ever: the framework's WAV and
    // AIFF readers copy frames through a buffer of 5,760 bytes, and take 0
    // frames per turn when one frame is larger than that.

    // 1.7 KB of AIFF whose header claims samples of 0xF718 bits (the reader
    // takes the field as signed and makes a frame of half a gigabyte of it)
    // and more sound than the file holds.
    inline std::vector<uint8_t> aiffWithSamplesOf0xF718Bits()
    {
        Aiff a;
        a.frames = 1000;
        a.bitsPerSample = 0xf718;
        a.soundBytesClaimed = 0xfffffff0u;
        a.soundBytes = 1650;
        return make (a);
    }

    // 1 KB of WAV that claims 2,000 channels of 32 bits (frames of 8,000
    // bytes) and 2 GB of sound.
    inline std::vector<uint8_t> wavWith2000ChannelsOf32Bits()
    {
        Wav w;
        w.channels = 2000;
        w.bitsPerSample = 32;
        w.dataBytesClaimed = 0x7ffffff0u;
        w.dataBytes = 980;
        return make (w);
    }
}
