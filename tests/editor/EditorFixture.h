#pragma once

// A real Params with its editor on the X display, a fresh settings folder
// per test ("UpdateChecks" = "off", so no check reaches the network), and a
// log of what the host sees of the two parameters.
#include "editor/WindowsEditor.h"
#include "plugin/Params.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace editortest
{

// What a host sees: "begin align", "align=1", "end align".
struct HostLog : juce::AudioProcessorParameter::Listener
{
    std::vector<std::string> events;

    std::string name (int index) const { return index == 0 ? "align" : "delay"; }

    void parameterValueChanged (int index, float value) override
    {
        events.push_back (name (index) + "=" + juce::String (value, 4).toStdString());
    }

    void parameterGestureChanged (int index, bool starting) override
    {
        events.push_back ((starting ? "begin " : "end ") + name (index));
    }
};

// A click as the framework delivers it: refused while the button is
// disabled.
inline void click (juce::Button& button)
{
    button.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

struct EditorTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::string configHome;
    std::string savedXdg;
    bool hadXdg = false;
    std::unique_ptr<Params> params;
    std::unique_ptr<WindowsEditor> editor;
    HostLog host;

    EditorTest()
    {
        if (const char* old = std::getenv ("XDG_CONFIG_HOME"))
        {
            hadXdg = true;
            savedXdg = old;
        }

        char name[] = "/tmp/morvanix-editor-XXXXXX";
        configHome = ::mkdtemp (name);
        ::setenv ("XDG_CONFIG_HOME", configHome.c_str(), 1);
        writeSetting ("UpdateChecks", "off");

        params = std::make_unique<Params>();
        params->align->addListener (&host);
        params->delay->addListener (&host);
    }

    ~EditorTest() override
    {
        closeEditor();
        params->align->removeListener (&host);
        params->delay->removeListener (&host);
        params.reset();
        hadXdg ? ::setenv ("XDG_CONFIG_HOME", savedXdg.c_str(), 1) : ::unsetenv ("XDG_CONFIG_HOME");
        std::system (("rm -rf '" + configHome + "'").c_str());
    }

    std::string settingsPath (const std::string& file) const
    {
        return configHome + "/Corvel Works/Morvanix/" + file;
    }

    void writeSetting (const std::string& file, const std::string& bytes) const
    {
        std::system (("mkdir -p '" + configHome + "/Corvel Works/Morvanix'").c_str());
        std::ofstream (settingsPath (file), std::ios::binary) << bytes;
    }

    std::string readSetting (const std::string& file) const
    {
        std::ifstream in (settingsPath (file), std::ios::binary);
        return { std::istreambuf_iterator<char> (in), {} };
    }

    // Opens the editor as the host would and puts it on the desktop.
    WindowsEditor& openEditor (bool onDesktop = true)
    {
        editor.reset (static_cast<WindowsEditor*> (params->createEditorIfNeeded()));

        if (onDesktop)
        {
            editor->addToDesktop (0);
            editor->setVisible (true);
        }

        return *editor;
    }

    void closeEditor()
    {
        editor.reset();
    }

    MonitorPanel& panel() { return editor->panel; }
    cw::Engine& engine() { return params->engine; }
};

} // namespace editortest
