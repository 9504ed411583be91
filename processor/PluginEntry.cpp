/*
 * Collects build, locale and machine details into a text banner and runs the start-up steps that
 * precede a new processor. createPluginFilter sets the order: banner, crash handler, bank scan,
 * processor. The system queries fall back to plain values such as false, 0 or an empty string, so
 * a failed one costs a banner field and not the load.
 */
#include "PluginEntry.h"

#include "BankLibrary.h"
#include "CrashReport.h"
#include "Kestrin.h"
#include "Log.h"

#include <clocale>
#include <cstdint>
#include <cstdlib>

#include <langinfo.h>
#include <locale.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

namespace
{
    constexpr const char* productWord = "Kestrin";
    constexpr const char* versionText = "3.7.0";
    constexpr const char* buildNumber = "20180422";

    constexpr bool buildIs64Bit = sizeof (void*) == 8;

    // Marks both build and system, so a 32-bit build on a 64-bit machine shows "(32bit)" after the
    // version and "64bit" under System.
    const char* bitsMark (bool is64Bit) { return is64Bit ? "64bit" : "32bit"; }

    // The system's bits: a 64-bit build runs on a 64-bit system; a 32-bit
    // build asks the kernel what machine it is on.
    bool systemIs64Bit()
    {
        if constexpr (buildIs64Bit)
        {
            return true;
        }
        else
        {
            utsname machine {};

            if (::uname (&machine) != 0)
                return false;

            // "x86_64" and "aarch64" contain the digits, "s390x" is 64-bit without them, and
            // "i686" gives false.
            const juce::String name (machine.machine);
            return name.contains ("64") || name == "s390x";
        }
    }

    // The first variable that is set and not empty wins; an empty LC_ALL falls through to the next
    // name.
    juce::String firstEnvironmentValue (std::initializer_list<const char*> names)
    {
        for (auto* name : names)
            if (const char* value = std::getenv (name); value != nullptr && *value != 0)
                return juce::String::fromUTF8 (value);

        return {};
    }

    // The user's two-letter language and country codes, from the user's
    // locale settings but without changing the process's current locale.
    void readUserLocale (juce::String& language, juce::String& region)
    {
        // Loads the address category into a separate locale object; a null result or an empty
        // language code leads to the fallback below.
        if (locale_t user = ::newlocale (LC_ADDRESS_MASK, "", (locale_t) nullptr))
        {
            language = juce::String::fromUTF8 (::nl_langinfo_l (_NL_ADDRESS_LANG_AB, user));
            region = juce::String::fromUTF8 (::nl_langinfo_l (_NL_ADDRESS_COUNTRY_AB2, user));
            ::freelocale (user);
        }

        if (language.isNotEmpty())
            return;

        // No locale data for it: take the name apart, "ll_CC.codeset@modifier".
        const auto name = firstEnvironmentValue ({ "LC_ALL", "LC_ADDRESS", "LANG" })
                              .upToFirstOccurrenceOf (".", false, false)
                              .upToFirstOccurrenceOf ("@", false, false);

        // "de_AT.UTF-8@euro" has become "de_AT" here and gives "de" and "AT"; a name without an
        // underscore, such as "C", is taken whole as the language.
        language = name.upToFirstOccurrenceOf ("_", false, false);

        if (name.containsChar ('_'))
            region = name.fromFirstOccurrenceOf ("_", false, false);
    }

    // Whole megabytes of physical memory, in 64 bits whatever the build.
    std::int64_t memoryInMegabytes()
    {
        struct sysinfo info {};

        if (::sysinfo (&info) != 0)
            return 0;

        // totalram counts units of mem_unit bytes, so the product needs 64 bits: 2,000,000 units
        // of 4096 bytes give 7812 MB.
        const std::uint64_t unit = info.mem_unit != 0 ? info.mem_unit : 1;
        return (std::int64_t) (((std::uint64_t) info.totalram * unit) / (1024u * 1024u));
    }

    void log (const juce::String& text)
    {
        logMessage (juce::String (logPrefix) + text);
    }
}

juce::String makeSystemBanner()
{
    const juce::String line (juce::String::repeatedString ("=", 60));
    const juce::String crlf ("\r\n");

    juce::String language, region;
    readUserLocale (language, region);

    // Begins and ends with CR LF; logMessage adds another, which leaves a blank line after the
    // banner.
    juce::String banner;
    banner << crlf
           << line << crlf
           << "Version:  " << productWord << " v" << versionText << " build " << buildNumber
                           << " (" << bitsMark (buildIs64Bit) << ")" << crlf
           << "Date:     " << juce::Time::getCurrentTime().toString (true, false) << crlf
           << "Time:     " << juce::Time::getCurrentTime().toString (false, true, true, true) << crlf
           << "Locale:   " << language << " " << region << crlf
           << "System:   " << bitsMark (systemIs64Bit()) << " " << juce::SystemStats::getCpuVendor()
                           << " " << juce::SystemStats::getCpuSpeedInMegahertz() << "mhz"
                           << " (" << juce::SystemStats::getNumCpus() << " cpu) "
                           << (juce::int64) memoryInMegabytes() << "MB" << crlf
           << "OS:       " << juce::SystemStats::getOperatingSystemName() << crlf
           << line << crlf;
    return banner;
}

void logSystemBanner()
{
    logMessage (makeSystemBanner());
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    logSystemBanner();

    // No console of its own: lines reach standard output when the host has one.
    log ("Global: Allocating console...");

    // Comes before the scan and the constructor, so the handler is already installed if either
    // crashes.
    log ("Global: Setting up crash handler...");
    installCrashHandler();

    log ("Global: Refresh programs from folders...");
    BankLibrary::rescan();

    return new Kestrin();
}
