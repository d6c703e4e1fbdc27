// Every character of every Japanese text of the panel renders with a real
// glyph in the default typeface (fontconfig falls back per character).
// Run a second time by ctest with a font set lacking the CJK collection,
// where this test must fail.
#include "editor/PanelTexts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <set>

namespace
{

juce::Image render (juce::juce_wchar c, float px)
{
    juce::Image image (juce::Image::ARGB, 48, 48, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.setFont (juce::FontOptions (px, juce::Font::bold));
    g.drawText (juce::String::charToString (c), image.getBounds(), juce::Justification::centred, false);
    return image;
}

bool hasInk (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                return true;

    return false;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

TEST (Glyphs, EveryJapaneseCharacterHasInkAndIsNotTheMissingGlyph)
{
    juce::ScopedJuceInitialiser_GUI juce;

    std::set<juce::juce_wchar> characters;

    for (const auto* t : cw::text::all)
        for (auto p = juce::CharPointer_UTF8 (t->ja); ! p.isEmpty(); ++p)
            if (*p > 0x7F && ! juce::CharacterFunctions::isWhitespace (*p))
                characters.insert (*p);

    ASSERT_GT (characters.size(), 100u);

    for (const float px : { 12.0f, 17.0f, 22.0f })
    {
        const auto unassigned = render (0x0378, px);
        int bad = 0;

        for (const auto c : characters)
        {
            const auto image = render (c, px);

            if (! hasInk (image) || samePixels (image, unassigned))
            {
                ADD_FAILURE() << "U+" << juce::String::toHexString ((int) c).toUpperCase() << " at " << px << " px";

                if (++bad > 10)
                    return;
            }
        }
    }
}

} // namespace
