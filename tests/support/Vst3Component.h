#pragma once

// The module's audio component as a host gets it: the framework's VST3
// wrapper and our processor linked into the calling program, entered
// through ModuleEntry and GetPluginFactory, the component created by the
// factory and initialised. It lives as long as the process, as in a host
// that keeps the plug-in loaded.

#include "tests/support/HostStream.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <cstdint>
#include <cstring>

extern "C" Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();
extern "C" bool ModuleEntry (void*);

namespace componentstates
{

// Null when the module or its factory fails.
inline Steinberg::Vst::IComponent* factoryComponent()
{
    using namespace Steinberg;

    // Both kept here, so that they stay reachable to the end.
    static IPluginFactory* factory = nullptr;
    static Vst::IComponent* const component = []() -> Vst::IComponent*
    {
        if (! ModuleEntry (nullptr))
            return nullptr;

        factory = GetPluginFactory();

        if (factory == nullptr)
            return nullptr;

        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info {};
            void* object = nullptr;

            if (factory->getClassInfo (i, &info) == kResultOk
                && std::strcmp (info.category, kVstAudioEffectClass) == 0
                && factory->createInstance (info.cid, Vst::IComponent::iid, &object) == kResultOk)
            {
                auto* created = static_cast<Vst::IComponent*> (object);

                if (created->initialize (nullptr) == kResultOk)
                    return created;

                created->release();
                return nullptr;
            }
        }

        return nullptr;
    }();

    return component;
}

// setState from a host stream over `state` that behaves as given: what
// setState reported, whether the stream told its lie, and how many bytes it
// handed over.
struct Restored
{
    Steinberg::tresult result;
    bool lied;
    std::uint64_t bytesHandedOver;
};

inline Restored restoreState (Steinberg::Vst::IComponent& component, const std::uint8_t* state, std::size_t size,
                              const StreamBehaviour& behaviour)
{
    HostStream in (state, size, behaviour);
    const auto result = component.setState (&in);
    return { result, in.lied(), in.bytesHandedOver() };
}

// getState into a fresh host stream: what the component saves, or nothing
// when getState does not report success.
inline std::optional<Bytes> savedState (Steinberg::Vst::IComponent& component)
{
    HostStream out;

    if (component.getState (&out) != Steinberg::kResultTrue)
        return {};

    return out.contents();
}

} // namespace componentstates
