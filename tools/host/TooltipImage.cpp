/*
 * Draws a tooltip in JUCE's default look, saves it as a binary PPM and returns the bounds that
 * look chose.
 */
#include "TooltipImage.h"

#include "CommandLine.h"

#include <fstream>

namespace host
{

juce::Rectangle<int> writeTooltipImage (const juce::String& text, juce::Point<int> pointer,
                                        juce::Rectangle<int> parentSize, const std::string& ppmPath)
{
    // A fresh default look, not the host's own: the plug-in's editor sets
    // none of its own.
    juce::LookAndFeel_V4 look;
    const auto bounds = look.getTooltipBounds (text, pointer, parentSize);

    juce::Image image (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);

    {
        // The scope ends the Graphics object, and with it the drawing, before the pixels are read.
        juce::Graphics g (image);
        look.drawTooltip (g, text, bounds.getWidth(), bounds.getHeight());
    }

    // Binary mode keeps bytes equal to a newline from being translated on Windows.
    std::ofstream out (ppmPath, std::ios::binary);
    out << "P6\n" << bounds.getWidth() << " " << bounds.getHeight() << "\n255\n";

    for (int y = 0; y < bounds.getHeight(); ++y)
        for (int x = 0; x < bounds.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // PPM has three bytes per pixel, so alpha is dropped.
            const char rgb[3] = { (char) c.getRed(), (char) c.getGreen(), (char) c.getBlue() };
            out.write (rgb, 3);
        }

    // Stream errors persist, so this one test also catches a failed open or an earlier failed
    // write.
    if (! out.flush())
        throw HostError ("cannot write " + ppmPath);

    return bounds;
}

} // namespace host
