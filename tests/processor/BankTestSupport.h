// Bank folders and program files made up inside the test's own HOME. The
// bank library is process-wide: every test that sets up folders rescans, and
// the fixture leaves an empty library behind.
#pragma once

#include "BankLibrary.h"
#include "Log.h"
#include "ProgramData.h"
#include "ProgramFile.h"
#include "TestSupport.h"
#include "programs/WorstCaseProgram.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace testsupport
{
    inline juce::File banksFolder()
    {
        return applicationDataFolder().getChildFile ("Banks");
    }

    // A program block full of bytes that no default or other seed gives.
    inline std::unique_ptr<ProgramData> patternedProgram (unsigned seed)
    {
        auto program = std::make_unique<ProgramData>();
        auto* bytes = reinterpret_cast<unsigned char*> (program.get());
        std::mt19937 random (seed);

        for (size_t i = 0; i < sizeof (ProgramData); ++i)
            bytes[i] = (unsigned char) (random() >> 24);

        return program;
    }

    // A program as an import of a noisy recording makes it (about 2 MB
    // compressed).
    inline std::unique_ptr<ProgramData> denseProgram (unsigned seed)
    {
        auto program = std::make_unique<ProgramData>();
        benchprograms::makeDenseProgram (*program, seed);
        return program;
    }

    // A gzip member that inflates to `bytes` zero bytes, far more than a
    // program holds, from a file of about a thousandth of that.
    inline juce::MemoryBlock gzipBomb (size_t bytes)
    {
        juce::MemoryBlock block;
        {
            juce::MemoryOutputStream out (block, false);
            juce::GZIPCompressorOutputStream gzip (out, 9, juce::GZIPCompressorOutputStream::windowBitsGZIP);
            std::vector<char> zeros (1 << 20, 0);
            for (size_t done = 0; done < bytes; done += zeros.size())
                gzip.write (zeros.data(), juce::jmin (zeros.size(), bytes - done));
            gzip.flush();
        }
        return block;
    }

    inline bool sameBytes (const ProgramData& a, const ProgramData& b)
    {
        return std::memcmp (&a, &b, sizeof (ProgramData)) == 0;
    }

    // Raw gzip bytes of any content, as one member.
    inline juce::MemoryBlock gzipOf (const void* data, size_t size)
    {
        juce::MemoryBlock block;
        {
            juce::MemoryOutputStream out (block, false);
            juce::GZIPCompressorOutputStream gzip (out, 6, juce::GZIPCompressorOutputStream::windowBitsGZIP);
            gzip.write (data, size);
            gzip.flush();
        }
        return block;
    }

    inline juce::File writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
    {
        file.getParentDirectory().createDirectory();
        if (bytes.isEmpty())
            EXPECT_TRUE (file.deleteFile() && file.create().wasOk()) << file.getFullPathName();
        else
            EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize())) << file.getFullPathName();
        return file;
    }

    inline juce::File writeProgram (const juce::File& file, const ProgramData& program)
    {
        return writeBytes (file, gzipOf (&program, sizeof (ProgramData)));
    }

    // The log from a given length on.
    inline juce::String logSince (int length)
    {
        return readLog().substring (length);
    }

    inline juce::StringArray logLinesSince (int length)
    {
        juce::StringArray lines;
        lines.addTokens (logSince (length), "\n", "");
        for (auto& line : lines)
            line = line.trimCharactersAtEnd ("\r");
        lines.removeEmptyStrings (false);
        return lines;
    }

    // Every file below the Banks folder with its bytes: a load or a save
    // elsewhere must leave them exactly as they were.
    inline std::map<juce::String, juce::MemoryBlock> banksContent()
    {
        std::map<juce::String, juce::MemoryBlock> content;
        for (const auto& entry : juce::RangedDirectoryIterator (banksFolder(), true, "*", juce::File::findFiles))
        {
            const auto file = entry.getFile();
            juce::MemoryBlock bytes;
            struct stat info;

            // Only regular files are read: a FIFO would block the reader.
            if (lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode))
                file.loadFileAsData (bytes);
            content[file.getFullPathName()] = bytes;
        }
        return content;
    }

    // Another thread that rescans the bank library again and again, as other
    // instances being created would, for as long as it lives.
    class RescanningThread
    {
    public:
        RescanningThread()
            : thread ([this]
              {
                  while (running)
                  {
                      BankLibrary::rescan();
                      ++rescans;
                  }
              })
        {
            while (rescans == 0)
                std::this_thread::yield();
        }

        ~RescanningThread()
        {
            running = false;
            thread.join();
        }

        int count() const { return rescans; }

    private:
        std::atomic<bool> running { true };
        std::atomic<int> rescans { 0 };
        std::thread thread;
    };

    class BankFolders : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            banksFolder().deleteRecursively();
            ASSERT_TRUE (banksFolder().createDirectory().wasOk());
        }

        void TearDown() override
        {
            banksFolder().deleteRecursively();
            BankLibrary::rescan();
        }

        static juce::File bank (const juce::String& name)
        {
            auto folder = banksFolder().getChildFile (name);
            folder.createDirectory();
            return folder;
        }

        // A program "bankName/programName.kpf" with patterned content.
        static juce::File program (const juce::String& bankName, const juce::String& programName, unsigned seed = 1)
        {
            return writeProgram (bank (bankName).getChildFile (programName + ".kpf"), *patternedProgram (seed));
        }
    };
}
