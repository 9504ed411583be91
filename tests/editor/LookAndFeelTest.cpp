// The dark look of the popup menus and framework windows, drawn through the
// forms that the framework's menus call, and seen in a real menu window.
#include "KestrinLookAndFeel.h"
#include "TestSupport.h"
#include "XServer.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
    // A middle level leaves room on both sides, so darker and lighter strokes both show against
    // it, and a pixel that still reads exactly this value was left as it was filled.
    constexpr juce::uint32 grey = 0xff808080;

    juce::Image drawItem (juce::PopupMenu::Item item, int width, int height, bool highlighted)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colour (grey));
        KestrinLookAndFeel::getInstance().drawPopupMenuItemWithOptions (g, { 0, 0, width, height }, highlighted, item,
                                                                        juce::PopupMenu::Options());
        return image;
    }

    juce::uint32 at (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getARGB(); }

    // The brightest pixel of a region, as a level 0..255.
    int brightest (const juce::Image& image, juce::Rectangle<int> area)
    {
        // Starts at 0, so an area that is black or empty gives 0. The cast cuts the fraction off:
        // a brightness of 0.3 gives 76.5 and counts as 76.
        int best = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                best = juce::jmax (best, (int) (image.getPixelAt (x, y).getBrightness() * 255.0f));
        return best;
    }

    juce::PopupMenu::Item textItem (const char* text)
    {
        juce::PopupMenu::Item item (text);
        // JUCE keeps the result 0 for a menu closed without a choice, so an item that can be
        // chosen needs another ID.
        item.itemID = 1;
        return item;
    }
}

TEST (LookAndFeel, TheColourOverridesAreSet)
{
    auto& l = KestrinLookAndFeel::getInstance();

    const std::pair<int, juce::uint32> colours[] = {
        { juce::PopupMenu::backgroundColourId, 0xff202020 }, { juce::PopupMenu::headerTextColourId, 0xff202020 },
        { juce::PopupMenu::textColourId, 0xffffffff }, { juce::AlertWindow::backgroundColourId, 0xff262626 },
        { juce::AlertWindow::textColourId, 0xffcccccc }, { juce::AlertWindow::outlineColourId, 0xff000000 },
        { juce::TextEditor::backgroundColourId, 0xfffafafa }, { juce::TextEditor::highlightColourId, 0xff3378cc },
        { juce::TextEditor::highlightedTextColourId, 0xfffafafa }, { juce::TextEditor::shadowColourId, 0x66ffffff },
        { juce::TextEditor::focusedOutlineColourId, 0xffdcdcdc }, { juce::TextButton::buttonColourId, 0xffffffff },
        { juce::TextButton::buttonOnColourId, 0xffffffff }, { juce::TextButton::textColourOnId, 0xff202020 },
        { juce::TextButton::textColourOffId, 0xff202020 }
    };

    for (const auto& [id, argb] : colours)
        EXPECT_EQ (l.findColour (id).getARGB(), argb) << std::hex << id;

    // The highlighted text keeps the framework's colour.
    EXPECT_EQ (l.findColour (juce::PopupMenu::highlightedTextColourId),
               juce::LookAndFeel_V3().findColour (juce::PopupMenu::highlightedTextColourId));
}

TEST (LookAndFeel, TheMenuFontIsAnInstalledFontAt16Pixels)
{
    auto& l = KestrinLookAndFeel::getInstance();
    const auto font = l.getPopupMenuFont();
    EXPECT_EQ (font.getHeight(), 16.0f);
    EXPECT_FALSE (font.isBold());
    EXPECT_EQ (font.getTypefaceName(), KestrinLookAndFeel::menuTypefaceName());

    const auto installed = juce::Font::findAllTypefaceNames();
    const auto name = KestrinLookAndFeel::menuTypefaceName();
    EXPECT_TRUE (installed.contains (name) || name == juce::Font::getDefaultSansSerifFontName()) << name;

    if (installed.contains ("Arial"))
    {
        EXPECT_EQ (name, "Arial");
    }
}

TEST (LookAndFeel, TheMenuBackgroundIsPlainDarkWithoutALightFrame)
{
    juce::Image image (juce::Image::ARGB, 120, 60, true);
    juce::Graphics g (image);
    KestrinLookAndFeel::getInstance().drawPopupMenuBackgroundWithOptions (g, 120, 60, juce::PopupMenu::Options());

    // Four corners, the middle of the top and left edges, and the centre: a frame one pixel wide
    // would change all of these points but the last.
    for (auto [x, y] : { std::pair { 0, 0 }, { 119, 0 }, { 0, 59 }, { 119, 59 }, { 60, 0 }, { 0, 30 }, { 60, 30 } })
        EXPECT_EQ (at (image, x, y), 0xff202020u) << x << ", " << y;
}

TEST (LookAndFeel, ASeparatorIsTwoFullWidthLinesDarkAboveLight)
{
    juce::PopupMenu::Item separator;
    separator.isSeparator = true;
    const auto image = drawItem (separator, 100, 9, false);   // h / 2 = 4.5: rows 4 and 5

    // Both ends and the middle show that the lines run the full width. Only the direction of the
    // change is checked on rows 4 and 5, while rows 3 and 6 must keep the exact ground colour,
    // which limits the separator to two rows.
    for (int x : { 0, 50, 99 })
    {
        EXPECT_LT (image.getPixelAt (x, 4).getBrightness(), juce::Colour (grey).getBrightness()) << x;
        EXPECT_GT (image.getPixelAt (x, 5).getBrightness(), juce::Colour (grey).getBrightness()) << x;
        EXPECT_EQ (at (image, x, 3), grey);
        EXPECT_EQ (at (image, x, 6), grey);
    }
}

TEST (LookAndFeel, AHighlightedItemHasTheBlueGradientAndABorderOnThreeSides)
{
    // The text is empty so that no letter can fall on a probed pixel. The outermost pixels stay
    // grey: the border is inset by one pixel and runs along x 1, x 98 and y 1.
    const auto image = drawItem (textItem (""), 100, 20, true);
    constexpr juce::uint32 border = 0xff4989dc;

    EXPECT_EQ (at (image, 1, 1), border);
    EXPECT_EQ (at (image, 98, 1), border);
    EXPECT_EQ (at (image, 50, 1), border);
    EXPECT_EQ (at (image, 1, 10), border);
    EXPECT_EQ (at (image, 98, 10), border);
    EXPECT_EQ (at (image, 0, 0), grey);
    EXPECT_EQ (at (image, 99, 10), grey);

    // No bottom border: the last row is untouched; the gradient runs from
    // light blue at the top to darker blue at the bottom.
    EXPECT_EQ (at (image, 50, 19), grey);
    // Row 2 is the first below the top border and row 18 the last above the untouched one. Red may
    // differ there by 4 from the expected levels: 117 to 125 pass at the top (0x79 is 121) and 67
    // to 75 at the bottom (0x47 is 71).
    const auto top = image.getPixelAt (50, 2), bottom = image.getPixelAt (50, 18);
    EXPECT_TRUE (top.getBlue() > top.getRed() && bottom.getBlue() > bottom.getRed());
    EXPECT_GT (top.getBrightness(), bottom.getBrightness());
    EXPECT_NEAR (top.getRed(), 0x79, 4);
    EXPECT_NEAR (bottom.getRed(), 0x47, 4);

    // Not highlighted: no background at all.
    const auto plain = drawItem (textItem (""), 100, 20, false);
    EXPECT_EQ (at (plain, 50, 10), grey);
    EXPECT_EQ (at (plain, 1, 1), grey);
}

TEST (LookAndFeel, ADisabledItemDrawsItsTextAtThirtyPercent)
{
    juce::PopupMenu::Item enabled = textItem ("MMMMMMMM");
    juce::PopupMenu::Item disabled = enabled;
    disabled.isEnabled = false;

    const auto textArea = juce::Rectangle<int> (25, 0, 70, 20);   // right of the left border (20 x 5 / 4)

    // Over black, white text at 30 % reaches about 0.3 of white.
    auto drawOverBlack = [] (const juce::PopupMenu::Item& item)
    {
        // The ground is black because over drawItem's grey, level 128, white at 30 % would reach
        // about 166 instead of 76, and the ratio of the two levels would no longer show the
        // opacity.
        juce::Image image (juce::Image::ARGB, 100, 20, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        KestrinLookAndFeel::getInstance().drawPopupMenuItemWithOptions (g, { 0, 0, 100, 20 }, false, item,
                                                                        juce::PopupMenu::Options());
        return image;
    };

    const auto full = brightest (drawOverBlack (enabled), textArea);
    const auto faint = brightest (drawOverBlack (disabled), textArea);
    EXPECT_GT (full, 200);
    EXPECT_NEAR (faint, 0.3 * full, 12.0);

    // Nothing is drawn in the left border without a tick or an icon.
    EXPECT_EQ (brightest (drawOverBlack (enabled), { 0, 0, 24, 20 }), 0);
}

TEST (LookAndFeel, ASubMenuArrowKeepsTheSizeOfTheFullFontInALowItem)
{
    juce::PopupMenu::Item item = textItem ("");
    item.subMenu = std::make_unique<juce::PopupMenu>();
    item.subMenu->addItem (2, "Inside");
    item.itemID = 0;

    // An item of 14 pixels reduces the text font to 14 / 1.3; the arrow's
    // height is 0.6 of the 16-pixel font's ascent.
    const auto image = drawItem (item, 200, 14, false);
    const float r = 0.6f * KestrinLookAndFeel::getInstance().getPopupMenuFont().getAscent();

    // The bounds start inside out, so the first bright pixel sets all four. With no bright pixel,
    // bottom stays at -1, less than top, and the assertion ends the test before the sizes are
    // compared. White at half coverage over the grey gives about 0.75, so only pixels covered by
    // more than half count.
    int top = 14, bottom = -1, left = 200, right = -1;
    for (int y = 0; y < 14; ++y)
        for (int x = 150; x < 200; ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.75f)
            {
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
            }

    ASSERT_GE (bottom, top);
    // An arrow scaled with the reduced font, 14 / 1.3 = 10.8 pixels instead of 16, would be about
    // a third smaller. The left edge is expected at 200 - 8.4 = 191.6, and the width at 0.6 of the
    // height.
    EXPECT_NEAR ((float) (bottom - top + 1), r, 2.0f);
    EXPECT_NEAR ((float) left, 200.0f - 14.0f * 0.6f, 1.5f);
    EXPECT_NEAR ((float) (right - left + 1), r * 0.6f, 2.0f);
}

TEST (LookAndFeel, ARealMenuWindowIsDrawnInTheDarkLook)
{
    if (! testsupport::prepareXServer() || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    // Set before the menu opens, because the window is expected to find its look through the
    // desktop's default; no look is set on the menu itself.
    KestrinLookAndFeel::makeDefault();
    auto& desktop = juce::Desktop::getInstance();
    const int before = desktop.getNumComponents();

    juce::PopupMenu menu;
    menu.addItem (1, "First bank");
    menu.addSeparator();
    menu.addItem (2, "Second bank");
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ 100, 100, 10, 10 }), [] (int) {});
    testsupport::dispatchPendingMessages();

    ASSERT_GT (desktop.getNumComponents(), before);
    // The desktop lists its components from back to front, so the last one is the menu that was
    // just opened. The count is compared with the one taken before, since other windows may
    // already be there.
    auto* window = desktop.getComponent (desktop.getNumComponents() - 1);
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (&window->getLookAndFeel(), &KestrinLookAndFeel::getInstance());

    const auto snapshot = window->createComponentSnapshot (window->getLocalBounds());
    EXPECT_EQ (at (snapshot, 0, 0), 0xff202020u);
    EXPECT_EQ (at (snapshot, snapshot.getWidth() - 1, 3), 0xff202020u);
    EXPECT_EQ (at (snapshot, snapshot.getWidth() / 2, snapshot.getHeight() - 1), 0xff202020u);

    // Closes the menu and runs the messages this leaves, so that later tests do not find its
    // window on the desktop.
    juce::PopupMenu::dismissAllActiveMenus();
    testsupport::dispatchPendingMessages();
}

TEST (LookAndFeel, TheDefaultIsHandedBackOnTheMessageThreadOnly)
{
    // A VST 3 host shuts the framework down on a thread of its own, where
    // the desktop and its windows must not be touched.
    KestrinLookAndFeel::makeDefault();
    auto& desktop = juce::Desktop::getInstance();
    ASSERT_EQ (&desktop.getDefaultLookAndFeel(), &KestrinLookAndFeel::getInstance());

    // Starts as true so that the check also fails if the thread does not write it. The join before
    // the read makes a plain bool enough for two threads.
    bool handedBackElsewhere = true;
    std::thread other ([&] { handedBackElsewhere = KestrinLookAndFeel::handBackDefault(); });
    other.join();
    EXPECT_FALSE (handedBackElsewhere);
    EXPECT_EQ (&desktop.getDefaultLookAndFeel(), &KestrinLookAndFeel::getInstance());

    // On the message thread it is handed back, once.
    EXPECT_TRUE (KestrinLookAndFeel::handBackDefault());
    EXPECT_NE (&desktop.getDefaultLookAndFeel(), &KestrinLookAndFeel::getInstance());
    EXPECT_FALSE (KestrinLookAndFeel::handBackDefault());

    // Sets the default again for the tests that follow in the same process, and shows that it can
    // be set after it was handed back.
    KestrinLookAndFeel::makeDefault();
    EXPECT_EQ (&desktop.getDefaultLookAndFeel(), &KestrinLookAndFeel::getInstance());
}
