#include "KestrinLookAndFeel.h"

namespace
{
    // Hands the default look-and-feel back to the framework. Made when the
    // instance first becomes the default; the framework's shutdown deletes
    // it before the desktop (shutdown deletes in the reverse order of
    // creation, and the desktop exists before this is made), and otherwise
    // the instance deletes it first when the library is unloaded.
    class DefaultHandBack : public juce::DeletedAtShutdown
    {
    public:
        DefaultHandBack() = default;

        ~DefaultHandBack() override
        {
            // A VST 3 host releases the last instance, and so shuts the
            // framework down, on its own thread after the plug-in's message
            // thread has gone back to the framework's: there the desktop is
            // left alone. Its windows are closed by then, and the desktop,
            // deleted after this, takes its reference to the instance with it.
            KestrinLookAndFeel::handBackDefault();

            if (current == this)
                current = nullptr;
        }

        static inline DefaultHandBack* current = nullptr;
    };

    // The instance once made (never read back through getInstance while the
    // holder below is being destroyed).
    KestrinLookAndFeel* madeInstance = nullptr;

    // The instance: a function-local static, made by the first editor and
    // destroyed at exit or when the host unloads the library.
    struct Holder
    {
        // Members are destroyed after the destructor's body, so this is still alive while the
        // hand-back compares its address and detaches it.
        KestrinLookAndFeel lookAndFeel;

        ~Holder()
        {
            // Only while the framework is up: after its shutdown the hand-back
            // is done and the desktop is gone.
            delete DefaultHandBack::current;
        }
    };
}

KestrinLookAndFeel::KestrinLookAndFeel()
{
    // The argb values carry alpha in the top byte: 0x66ffffff is white at 102/255, or 40 %
    // opacity. An id missing from the table keeps the base class's colour, as
    // highlightedTextColourId does, which the menu items use.
    struct Override { int id; juce::uint32 argb; };

    const Override overrides[] = {
        { juce::PopupMenu::backgroundColourId,          0xff202020 },
        { juce::PopupMenu::headerTextColourId,          0xff202020 },
        { juce::PopupMenu::textColourId,                0xffffffff },
        { juce::AlertWindow::backgroundColourId,        0xff262626 },
        { juce::AlertWindow::textColourId,              0xffcccccc },
        { juce::AlertWindow::outlineColourId,           0xff000000 },
        { juce::TextEditor::backgroundColourId,         0xfffafafa },
        { juce::TextEditor::highlightColourId,          0xff3378cc },
        { juce::TextEditor::highlightedTextColourId,    0xfffafafa },
        { juce::TextEditor::shadowColourId,             0x66ffffff },
        { juce::TextEditor::focusedOutlineColourId,     0xffdcdcdc },
        { juce::TextButton::buttonColourId,             0xffffffff },
        { juce::TextButton::buttonOnColourId,           0xffffffff },
        { juce::TextButton::textColourOnId,             0xff202020 },
        { juce::TextButton::textColourOffId,            0xff202020 }
    };

    for (const auto& o : overrides)
        setColour (o.id, juce::Colour (o.argb));

    // Looked up once and kept, so the installed fonts are not searched again for each menu item
    // drawn.
    typefaceName = menuTypefaceName();
}

KestrinLookAndFeel::~KestrinLookAndFeel() = default;

KestrinLookAndFeel& KestrinLookAndFeel::getInstance()
{
    static Holder holder;
    madeInstance = &holder.lookAndFeel;
    return holder.lookAndFeel;
}

void KestrinLookAndFeel::makeDefault()
{
    auto& instance = getInstance();
    juce::Desktop::getInstance().setDefaultLookAndFeel (&instance);

    if (DefaultHandBack::current == nullptr)
        DefaultHandBack::current = new DefaultHandBack();
}

bool KestrinLookAndFeel::handBackDefault()
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || ! messageManager->currentThreadHasLockedMessageManager())
        return false;

    auto& desktop = juce::Desktop::getInstance();

    if (madeInstance == nullptr || &desktop.getDefaultLookAndFeel() != madeInstance)
        return false;

    desktop.setDefaultLookAndFeel (nullptr);
    return true;
}

juce::String KestrinLookAndFeel::menuTypefaceName()
{
    const auto installed = juce::Font::findAllTypefaceNames();

    // The order is the preference: with both "DejaVu Sans" and "Liberation Sans" installed, the
    // latter wins. Case is ignored in the match.
    for (const char* name : { "Arial", "Liberation Sans", "DejaVu Sans" })
        if (installed.contains (name, true))
            return name;

    return juce::Font::getDefaultSansSerifFontName();
}

juce::Font KestrinLookAndFeel::getPopupMenuFont()
{
    return juce::Font (typefaceName, 16.0f, juce::Font::plain);
}

void KestrinLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    LookAndFeel_V3::drawPopupMenuBackground (g, width, height);

    // Over the framework's light frame: a plain dark area.
    g.setColour (findColour (juce::PopupMenu::backgroundColourId));
    // Covers just the outermost ring, one pixel wide, in the background colour, so the frame
    // blends into the fill inside it.
    g.drawRect (0, 0, width, height, 1);
}

void KestrinLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                                            bool hasSubMenu, const juce::String& text,
                                            const juce::String& shortcutKeyText,
                                            const juce::Drawable* icon, const juce::Colour* textColour)
{
    // The item in its own coordinates, from (0, 0).
    const juce::Graphics::ScopedSaveState state (g);
    g.setOrigin (area.getPosition());

    const int w = area.getWidth(), h = area.getHeight();
    const float halfHeight = (float) h * 0.5f;

    // A dark line at 20 % opacity with a light one at 40 % a pixel below looks engraved. The
    // return skips text, tick and arrow.
    if (isSeparator)
    {
        g.setColour (juce::Colour (0x33000000));
        g.drawLine (0.0f, halfHeight, (float) w, halfHeight);
        g.setColour (juce::Colour (0x66ffffff));
        g.drawLine (0.0f, halfHeight + 1.0f, (float) w, halfHeight + 1.0f);
        return;
    }

    const auto colour = textColour != nullptr ? *textColour : findColour (juce::PopupMenu::textColourId);

    if (isHighlighted)
    {
        // The gradient runs from top to bottom. For an item 200 by 24 the fill covers columns 2 to
        // 197 and rows 2 to 22; the edge lines then close it at the top, left and right, with none
        // below.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff79a6e6), 0.0f, 2.0f,
                                                 juce::Colour (0xff476bd2), 0.0f, (float) (h - 2), false));
        g.fillRect (2, 2, w - 4, h - 3);

        g.setColour (juce::Colour (0xff4989dc));
        g.fillRect (1, 1, w - 2, 1);
        g.fillRect (1, 2, 1, h - 3);
        g.fillRect (w - 2, 2, 1, h - 3);

    }

    // A highlighted item ignores its own colour, so the text suits the blue bar. Disabled items
    // keep their ink at 30 % of its opacity.
    const auto ink = isHighlighted ? findColour (juce::PopupMenu::highlightedTextColourId) : colour;
    const auto drawingColour = isActive ? ink : ink.withMultipliedAlpha (0.3f);
    const auto fullFont = getPopupMenuFont();
    auto font = fullFont;

    // Caps the font at the item height divided by 1.3: an item 16 high gets about 12.3 instead of
    // 16, while from 21 upwards the full size fits.
    if (font.getHeight() > (float) h / 1.3f)
        font.setHeight ((float) h / 1.3f);

    g.setFont (font);
    // The text starts here with or without an icon or tick, which keeps the items of a menu
    // aligned. Integer arithmetic: a height of 22 gives 110 / 4 = 27.
    const int leftBorder = (h * 5) / 4;

    // An icon takes the place of the tick when an item has both. It is shrunk to fit the column
    // but not enlarged.
    if (icon != nullptr)
    {
        icon->drawWithin (g, juce::Rectangle<int> (2, 1, leftBorder - 4, h - 2).toFloat(),
                          juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
    }
    else if (isTicked)
    {
        // The tick is as tall as the font's ascent and centred on the item; the final true keeps
        // its proportions.
        const float a = font.getAscent();
        const auto tick = getTickShape (1.0f);
        g.setColour (drawingColour);
        g.fillPath (tick, tick.getTransformToScaleToFit (juce::Rectangle<float> (2.0f, halfHeight - a / 2.0f,
                                                                                 (float) (leftBorder - 4), a), true));
    }

    g.setColour (drawingColour);
    g.drawFittedText (text, leftBorder, 0, w - leftBorder - 4, h, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        // Three quarters of the text height, so 12 beside a 16 font, and right-aligned to end 8
        // pixels before the edge.
        auto small = font;
        small.setHeight (font.getHeight() * 0.75f);
        small.setHorizontalScale (0.95f);
        g.setFont (small);
        g.drawText (shortcutKeyText, leftBorder, 0, w - leftBorder - 8, h, juce::Justification::centredRight, true);
    }

    if (hasSubMenu)
    {
        // Sized from the uncapped font, so the arrow does not shrink with the text. It points
        // right and uses the ink set for the text. At 200 by 24 its base stands at x = 200 - 14.4
        // = 185.6.
        const float r = 0.6f * fullFont.getAscent();
        const float x = (float) w - (float) h * 0.6f;
        juce::Path arrow;
        arrow.addTriangle (x, halfHeight - r / 2.0f, x, halfHeight + r / 2.0f, x + r * 0.6f, halfHeight);
        g.fillPath (arrow);
    }
}

void KestrinLookAndFeel::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height,
                                                             const juce::PopupMenu::Options&)
{
    drawPopupMenuBackground (g, width, height);
}

void KestrinLookAndFeel::drawPopupMenuItemWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                       bool isHighlighted, const juce::PopupMenu::Item& item,
                                                       const juce::PopupMenu::Options&)
{
    // A default-constructed colour means the item has none of its own; null then makes
    // drawPopupMenuItem() use the menu's text colour.
    const auto* colour = item.colour != juce::Colour() ? &item.colour : nullptr;
    // An item with id 0 shows the arrow even when its submenu is empty; one with an id of its own
    // needs at least one entry in it.
    const bool hasSubMenu = item.subMenu != nullptr && (item.itemID == 0 || item.subMenu->getNumItems() > 0);

    drawPopupMenuItem (g, area, item.isSeparator, item.isEnabled, isHighlighted, item.isTicked, hasSubMenu,
                       item.text, item.shortcutKeyDescription, item.image.get(), colour);
}
