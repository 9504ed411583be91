// Points HOME at a fresh temporary folder for the whole test process, so the
// plug-in's log, application data folder and banks never touch the user's
// own. Call it first thing in main, before anything asks for a folder.
#pragma once

#include <cstdlib>
#include <string>

namespace testsupport
{
    inline std::string useTemporaryHome (const char* prefix)
    {
        std::string pattern = std::string ("/tmp/") + prefix + "-XXXXXX";
        const char* folder = mkdtemp (pattern.data());
        const std::string home = folder != nullptr ? folder : "/tmp";

        setenv ("HOME", home.c_str(), 1);
        unsetenv ("XDG_DOCUMENTS_DIR");
        unsetenv ("XDG_CONFIG_HOME");
        return home;
    }
}
