#pragma once

#include <memory>
#include <type_traits>

namespace cw
{

// The next stage of a codec chain: it takes `count` interleaved stereo float
// frames (left, right) and returns false on failure, which every stage passes
// straight back up the chain.
//
// A non-owning reference to any callable with that signature: two pointers,
// copied by value, no allocation. It refers to the callable it was made from,
// so it is only valid while that callable lives; hand it down the chain within
// one call and never keep it. Not noexcept: an exception thrown by a stage
// travels up to the chain's caller.
class CodecChainNext
{
public:
    // Refers to callable, which must outlive this reference.
    // [any thread] no allocation
    template <typename Callable,
              typename = std::enable_if_t<! std::is_same_v<std::decay_t<Callable>, CodecChainNext>
                                          && std::is_object_v<std::remove_reference_t<Callable>>
                                          && std::is_invocable_r_v<bool, Callable&, const float*, int>>>
    CodecChainNext (Callable&& callable) noexcept
        : target (const_cast<void*> (static_cast<const void*> (std::addressof (callable)))),
          call (&invoke<std::remove_reference_t<Callable>>)
    {
    }

    // [worker thread] whatever the referenced stage guarantees
    bool operator() (const float* frames, int count) const
    {
        return call (target, frames, count);
    }

private:
    template <typename Stage>
    static bool invoke (void* stage, const float* frames, int count)
    {
        return (*static_cast<Stage*> (stage)) (frames, count);
    }

    void* target;
    bool (*call) (void*, const float*, int);
};

} // namespace cw
