/*
 * Reads a plug-in's program names from its VST3 interfaces. A visitor handed to the instance asks
 * the component for its unit interface, then the root unit is looked up and the program list it
 * refers to is read. A missing interface, unit or list gives an empty array, not an error.
 */
#include "ProgramList.h"

// The SDK's interface declarations only, as JUCE's own wrapper includes them;
// their IIDs are defined once, in JUCE's hosting code.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

namespace host
{

namespace
{

juce::String fromString128 (const Steinberg::Vst::String128 text)
{
    // VST3 strings are null-terminated UTF-16; the cast changes the character type only, and
    // String makes its own copy.
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

juce::StringArray programNames (Steinberg::Vst::IUnitInfo& units)
{
    using namespace Steinberg;

    for (int32 unitIndex = 0; unitIndex < units.getUnitCount(); ++unitIndex)
    {
        Vst::UnitInfo unit {};

        if (units.getUnitInfo (unitIndex, unit) != kResultOk || unit.id != Vst::kRootUnitId)
            continue;

        if (unit.programListId == Vst::kNoProgramListId)
            return {};

        // The unit refers to its list by id, not by index: id 5 may well sit at index 0, so the
        // lists are searched.
        for (int32 listIndex = 0; listIndex < units.getProgramListCount(); ++listIndex)
        {
            Vst::ProgramListInfo list {};

            if (units.getProgramListInfo (listIndex, list) != kResultOk || list.id != unit.programListId)
                continue;

            juce::StringArray names;

            for (int32 program = 0; program < list.programCount; ++program)
            {
                Vst::String128 name {};

                // A name that cannot be read is left out, so the names after it move up by one.
                if (units.getProgramName (list.id, program, name) == kResultOk)
                    names.add (fromString128 (name));
            }

            return names;
        }
    }

    return {};
}

struct ComponentVisitor final : juce::ExtensionsVisitor
{
    void visitVST3Client (const VST3Client& client) override
    {
        auto* component = client.getIComponentPtr();
        void* units = nullptr;

        if (component == nullptr
            || component->queryInterface (Steinberg::Vst::IUnitInfo::iid, &units) != Steinberg::kResultOk
            || units == nullptr)
            return;

        // queryInterface added a reference, which release gives back once the names have been
        // copied out.
        auto* unitInfo = static_cast<Steinberg::Vst::IUnitInfo*> (units);
        names = programNames (*unitInfo);
        unitInfo->release();
    }

    juce::StringArray names;
};

} // namespace

juce::StringArray getRootUnitProgramNames (const juce::AudioPluginInstance& instance)
{
    // The instance calls visitVST3Client only if it is a VST3 plug-in; otherwise names stays
    // empty.
    ComponentVisitor visitor;
    instance.getExtensions (visitor);
    return visitor.names;
}

} // namespace host
