#pragma once

#include "codec/CodecChainNext.h"

#include <cstdint>
#include <vector>

namespace cw
{

// Converts interleaved stereo float audio between two integer rates from 8000
// to 192000 Hz: a windowed-sinc FIR evaluated at the nearest of up to 512 + 1
// precomputed fractional phases, single-precision products summed in double.
// Equal rates pass the audio through untouched. Owned and used by one codec
// instance on the codec worker thread.
class PolyphaseResampler
{
public:
    static constexpr uint32_t minRate = 8000;
    static constexpr uint32_t maxRate = 192000;
    static constexpr uint32_t maxPhases = 512;

    // Frames handed to the next stage per call, at most.
    static constexpr int blockFrames = 256;

    // Stores the rates (Hz) and, when they differ, designs the filter and
    // clears the history. Rates outside minRate to maxRate are refused: the
    // resampler is left unconfigured (passing through) and false returned.
    // [worker thread] allocates; once, when the chain is set up, never per run
    bool configure (uint32_t inRate, uint32_t outRate);

    // frames: count interleaved stereo frames at the input rate. The output
    // goes to next in blocks of at most blockFrames; returns false as soon as
    // next does (the rest of the input is dropped), true once everything went
    // through. With equal rates next gets the caller's frames and count in one
    // call, even 0. A negative count, or a null frames with a positive count,
    // returns false without calling next.
    // [worker thread] no allocation, no locks
    bool process (const float* frames, int count, CodecChainNext next);

    // Back to silence and phase 0; the filter stays.
    // [worker thread] no allocation, no locks
    void reset() noexcept;

    // The configured figures. [worker thread] no allocation, no locks
    uint32_t getInRate() const noexcept   { return inRate; }
    uint32_t getOutRate() const noexcept  { return outRate; }
    uint32_t getTaps() const noexcept     { return taps; }
    uint32_t getPhases() const noexcept   { return phases; }

    // Table l, 0 to getPhases(), of getTaps() coefficients; coefficient k
    // weighs the input frame k frames older than the newest. Null with equal
    // rates or l out of range. [worker thread] no allocation, no locks
    const float* getCoefficients (uint32_t l) const noexcept;

private:
    uint32_t inRate = 0;
    uint32_t outRate = 0;
    uint32_t taps = 0;                 // filter length in input frames, even
    uint32_t phases = 0;               // phase steps per input frame; phases + 1 tables
    uint32_t historyIndex = 0;         // newest frame, 0 to taps - 1
    uint32_t phaseAccumulator = 0;     // next output after the newest input, in 1/outRate input frames
    std::vector<float> coefficients;   // (phases + 1) x taps
    std::vector<float> history;        // 2 x taps stereo frames; frame j + taps repeats frame j
};

// 0 only when both are 0. [any thread] pure
uint32_t greatestCommonDivisor (uint32_t a, uint32_t b) noexcept;

} // namespace cw
