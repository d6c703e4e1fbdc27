#pragma once

// A monitor panel on the desktop over a busy engine, for the editor
// benchmarks. Settings come from a temporary folder removed again at once.
#include "editor/MonitorPanel.h"
#include "plugin/Engine.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

namespace editorbench
{

struct Fixture
{
    juce::ScopedJuceInitialiser_GUI juce;
    cw::Engine engine;
    std::unique_ptr<MonitorPanel> panel;

    explicit Fixture (bool compact)
    {
        char name[] = "/tmp/morvanix-bench-XXXXXX";
        const std::string home = ::mkdtemp (name);
        ::setenv ("XDG_CONFIG_HOME", home.c_str(), 1);
        std::system (("mkdir -p '" + home + "/Corvel Works/Morvanix' && printf off > '" + home
                      + "/Corvel Works/Morvanix/UpdateChecks' && printf " + (compact ? "1" : "0") + " > '" + home
                      + "/Corvel Works/Morvanix/CompactEditor'").c_str());

        static std::atomic<int> target { 1 };
        panel = std::make_unique<MonitorPanel> (engine, [] (const char*, double) {}, "VST3", &target);
        panel->setResizeCallback ([] (int, int) { return true; });
        panel->addToDesktop (0);
        panel->setVisible (true);

        // A busy state: link up, streaming, a codec preset.
        engine.linkUp.store (true);
        engine.iosQualityChannel.store (true);
        engine.quality.store (cw::qualityWord::make (71, 86, false, false, 2, 48000));
        engine.blockHeaderFlags.store (0x1D);
        std::system (("rm -rf '" + home + "'").c_str());
    }
};

} // namespace editorbench
