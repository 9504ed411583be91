// The dark look of the windows that the framework draws for the plug-in: the
// program menu above all, and any alert window, text editor or text button.
// The editor itself is a bitmap and does not use it.
//
// One instance serves the whole process (`KestrinLookAndFeel::getInstance`).
// Every editor makes it the desktop's default look-and-feel; it lives until
// the process ends or the library is unloaded, and before it goes it hands
// the default back to the framework, so no window is left with a dangling
// look-and-feel and the framework never sees its default destroyed. The
// hand-back happens on the message thread only (`handBackDefault`).
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KestrinLookAndFeel : public juce::LookAndFeel_V3
{
public:
    KestrinLookAndFeel();
    ~KestrinLookAndFeel() override;

    // The process-wide instance, created at the first call (the first editor).
    static KestrinLookAndFeel& getInstance();

    // Makes the instance the desktop's default look-and-feel.
    static void makeDefault();

    // Makes the framework's own look-and-feel the default again when ours is,
    // which every desktop window is told of; true when it did. Only on the
    // message thread or a thread that holds its lock: anywhere else it does
    // nothing and gives false.
    static bool handBackDefault();

    // The menu font: "Arial" where it is installed, else the first installed
    // of "Liberation Sans" (Arial's metrics) and "DejaVu Sans", else the
    // framework's sans-serif font.
    static juce::String menuTypefaceName();

    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                            bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;

    // The forms that the framework's popup menus call: they draw the same.
    void drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height,
                                             const juce::PopupMenu::Options&) override;
    void drawPopupMenuItemWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area, bool isHighlighted,
                                       const juce::PopupMenu::Item& item, const juce::PopupMenu::Options&) override;

private:
    juce::String typefaceName;

    JUCE_DECLARE_NON_COPYABLE (KestrinLookAndFeel)
};
