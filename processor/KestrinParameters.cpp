// The processor's indexed parameter functions, and the parameter objects
// through which the framework's wrappers reach them.
#include "Kestrin.h"

#include "HostParameters.h"

#include <array>
#include <memory>

namespace
{
    // The host values of a fresh program: the parameters' defaults.
    const float* defaultParameterValues()
    {
        static const auto values = []
        {
            std::array<float, numHostParameters> result {};
            auto fresh = std::make_unique<ProgramData>();
            resetProgramData (*fresh);

            for (int i = 0; i < numHostParameters; ++i)
                result[(size_t) i] = readHostParameter (*fresh, i);

            return result;
        }();

        return values.data();
    }

    // One host parameter. It holds no value of its own: every call goes to
    // the processor's indexed functions, which read and write the program.
    class KestrinParameter final : public juce::AudioProcessorParameter
    {
    public:
        KestrinParameter (Kestrin& processorToUse, int parameterIndexToUse)
            : owner (processorToUse), index (parameterIndexToUse)
        {
        }

        // A program from a file may hold counts and bytes beyond their
        // ranges; a host only ever sees 0..1.
        float getValue() const override { return juce::jlimit (0.0f, 1.0f, owner.getParameter (index)); }
        void setValue (float newValue) override { owner.setParameterFromHost (index, newValue); }
        float getDefaultValue() const override { return defaultParameterValues()[index]; }

        juce::String getName (int maximumStringLength) const override
        {
            return owner.getParameterName (index).substring (0, maximumStringLength);
        }

        juce::String getLabel() const override { return {}; }

        // The text that the parameter would show after a write of `value`.
        juce::String getText (float value, int maximumStringLength) const override
        {
            return formatHostParameterValue (quantiseHostParameter (index, value)).substring (0, maximumStringLength);
        }

        float getValueForText (const juce::String& text) const override
        {
            return juce::jlimit (0.0f, 1.0f, text.getFloatValue());
        }

        juce::String getCurrentValueAsText() const override { return owner.getParameterText (index); }

    private:
        Kestrin& owner;
        const int index;
    };
}

static_assert (numHostParameters == 84, "one remembered host value per parameter");

// Runs first in the constructor, before the program block holds anything:
// the values the host is taken to know are the defaults, which the program
// reset that follows gives the block, never the block's unset bytes.
void Kestrin::addHostParameters()
{
    for (int i = 0; i < numHostParameters; ++i)
    {
        addParameter (new KestrinParameter (*this, i));
        hostKnownValues[i] = defaultParameterValues()[i];
    }
}

int Kestrin::getNumParameters()
{
    return numHostParameters;
}

const juce::String Kestrin::getParameterName (int index)
{
    const auto* info = findHostParameter (index);
    return info != nullptr ? juce::String (info->name) : juce::String ("Reserved");
}

float Kestrin::getParameter (int index)
{
    return readHostParameter (program, index);
}

void Kestrin::setParameter (int index, float value)
{
    writeHostParameter (program, index, value);
    guiDirty = 1;

    // A change message takes a lock and may allocate: only the message thread
    // sends one. Host automation on the audio thread (one write per value)
    // leaves the repaint to the editor's timer, which sees guiDirty.
    if (juce::MessageManager::existsAndIsCurrentThread())
        sendChangeMessage();
}

const juce::String Kestrin::getParameterText (int index)
{
    return formatHostParameterValue (getParameter (index));
}

void Kestrin::announceParameterValues()
{
    const auto& parameters = getParameters();

    for (int i = 0; i < numHostParameters && i < parameters.size(); ++i)
    {
        const float value = parameters[i]->getValue();

        if (hostKnownValues[i].exchange (value) != value)
            parameters[i]->sendValueChangedMessageToListeners (value);
    }
}

void Kestrin::setParameterFromHost (int index, float value)
{
    setParameter (index, value);

    if (index >= 0 && index < numHostParameters)
        hostKnownValues[index] = getParameters()[index]->getValue();
}