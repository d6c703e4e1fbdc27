#pragma once

// The monitor panel's pop-up menus: About, language and quality. A menu's
// result acts only while the panel exists and nothing happened in it since
// the menu opened (the panel's `generation`); the quality menu also carries
// a snapshot of the state it was built from. [message thread]
#include "MonitorPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

// Item ids. 0 is the framework's "dismissed"; the preset menu uses row + 1
// (1 to 111), so its range never meets the target menu's.
namespace menuId
{
    constexpr int checkUpdates = 1, releaseNotes = 2;             // About menu
    constexpr int english = 1, japanese = 2;                      // language menu
    constexpr int firstPreset = 1, lastPreset = 111;              // preset menu
    constexpr int targetLinked = 301, targetDaw = 302, targetIos = 303, protection = 304; // target menu
}

// What a quality menu was built from. Its result is carried out only while
// all of this still holds.
struct QualityMenuSnapshot
{
    int qualityGeneration = 0;  // the panel's, when the menu opened
    bool protectionOn = false;  // the bounceProtect bit
    bool changeable = false;    // not offline, protected or bypassed, at a linkable rate
    int rate = 0;               // Hz
    int editTargetValue = 0;    // EditTarget: 0 linked, 1 DAW only, 2 iOS only
    bool iosReady = false;      // the app's quality channel was ready
    uint16_t serial = 0;        // of the quality word; 0 when not changeable
    bool isTargetControl = false; // opened from monitorTarget
    int menuTarget = 1;         // the output the menu edits
    int effectiveTarget = 1;    // the target of the request: 0 while linked, else menuTarget
};

// The preset menu: families of the preset table as sub-menus (one-row
// families as plain items), linear PCM split by rate up to `rate`. Rows
// `presetA` and `presetB` are ticked, with their family and rate sub-menus.
// For target 2 every entry is enabled exactly when the app's quality channel
// is ready; otherwise as the DAW preview can run it. With bitrateOnly, only
// the family of presetA, without the family level. Allocates.
juce::PopupMenu buildPresetMenu (MonitorPanel& panel, int presetA, int presetB, int target, int rate, bool bitrateOnly);

// The About menu's result: "Check updates" sets the opposite of the tick
// that was shown and stores it; the update item clicks the update control.
void handleAboutResult (bool checksEnabledWhenOpened, MonitorPanel& panel, int id);

// The language menu's result: switches and stores the language.
void handleLanguageResult (MonitorPanel& panel, int id);
