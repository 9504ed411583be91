// Helpers shared by the VST 2 host tests.
#pragma once

#include <string>

namespace vst2test
{
    // The HOME folder of this test process (a fresh temporary folder).
    std::string home();

    // The plug-in's application data folder under that HOME.
    std::string applicationDataFolder();

    // The whole log file as bytes (empty when it does not exist yet).
    std::string readLog();
}
