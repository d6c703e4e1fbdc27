// Painting the whole panel with its controls into a software image, as a
// repaint does, in each view at display scales 1 and 2 (the argument).
#include "PanelBenchFixture.h"

#include <benchmark/benchmark.h>

namespace
{

using editorbench::Fixture;

enum class View { full, compact, qr };

void paintIn (benchmark::State& state, View view)
{
    Fixture f (view == View::compact);

    if (view == View::qr)
        f.panel->toggleQrView();

    const int scale = (int) state.range (0);
    auto& panel = *f.panel;
    juce::Image image (juce::Image::RGB, panel.getWidth() * scale, panel.getHeight() * scale, false,
                       juce::SoftwareImageType());

    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        panel.paintEntireComponent (g, true);
    }
}

void BM_PaintFull (benchmark::State& state)    { paintIn (state, View::full); }
void BM_PaintCompact (benchmark::State& state) { paintIn (state, View::compact); }
void BM_PaintQr (benchmark::State& state)      { paintIn (state, View::qr); }

BENCHMARK (BM_PaintFull)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintCompact)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintQr)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

} // namespace
