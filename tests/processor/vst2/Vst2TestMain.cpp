// Test entry for the VST 2 host tests: HOME points at a fresh temporary
// folder before the plug-in library is loaded, so its log, its application
// data folder and its banks never touch the user's own.
#include "TemporaryHome.h"
#include "Vst2TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vst2test
{
    std::string home()
    {
        const char* value = std::getenv ("HOME");
        return value != nullptr ? value : "";
    }

    std::string applicationDataFolder()
    {
        return home() + "/Documents/Tamblerk/Kestrin";
    }

    std::string readLog()
    {
        std::ifstream file (applicationDataFolder() + "/Log.txt", std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
}

int main (int argc, char** argv)
{
    const auto home = testsupport::useTemporaryHome ("kestrin-vst2-home");

    ::testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();

    std::error_code ignored;
    std::filesystem::remove_all (home, ignored);
    return result;
}
