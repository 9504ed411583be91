// The library's VST 2 entry points. A host calls VSTPluginMain (in the
// 32-bit library also by its old name "main") with its callback once for
// every plug-in instance it wants, and gets the instance's effect record.

// The framework's message-thread helpers need its X11 declarations.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "Vst2Plugin.h"

#include "Log.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#define KESTRIN_VST2_EXPORT extern "C" __attribute__ ((visibility ("default")))

namespace
{
    vst2::Effect* createInstance (vst2::HostCallback host)
    {
        if (host == nullptr)
            return nullptr;

        try
        {
            const juce::ScopedJuceInitialiser_GUI framework;

            // The host's thread is the message thread while the processor is
            // made: its constructor may create components and timers.
            const juce::SharedResourcePointer<juce::HostDrivenEventLoop> hostThreadIsMessageThread;

            if (host (nullptr, vst2::HostOpcode::version, 0, 0, nullptr, 0.0f) == 0)
            {
                logMessage (juce::String (logPrefix) + "VST2: the host reports no interface version, no plug-in created");
                return nullptr;
            }

            auto processor = juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_VST);

            if (processor == nullptr)
                return nullptr;

            auto* plugin = new Vst2Plugin (host, std::move (processor), Vst2Plugin::MessageLoop::hostDriven);
            return plugin->getEffect();
        }
        catch (...)
        {
            // Nothing may unwind into the host; it sees a plug-in that failed to load.
            return nullptr;
        }
    }
}

KESTRIN_VST2_EXPORT vst2::Effect* VSTPluginMain (vst2::HostCallback host);

KESTRIN_VST2_EXPORT vst2::Effect* VSTPluginMain (vst2::HostCallback host)
{
    return createInstance (host);
}

#if INTPTR_MAX == INT32_MAX
// 32-bit hosts of the interface's first versions look for "main".
KESTRIN_VST2_EXPORT vst2::Effect* kestrinVst2Main (vst2::HostCallback host) asm ("main");

KESTRIN_VST2_EXPORT vst2::Effect* kestrinVst2Main (vst2::HostCallback host)
{
    return createInstance (host);
}
#endif
