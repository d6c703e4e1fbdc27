#pragma once

#include <vector>

// A chain's last stage for tests: keeps every frame it is handed and the size
// of each call, and can be told to fail on a given call (1-based).
struct ChainRecorder
{
    std::vector<float> samples;   // interleaved stereo
    std::vector<int> calls;
    const float* lastPointer = nullptr;
    int failOnCall = 0;

    bool operator() (const float* frames, int count)
    {
        calls.push_back (count);
        lastPointer = frames;
        samples.insert (samples.end(), frames, frames + 2 * count);
        return int (calls.size()) != failOnCall;
    }

    int frames() const { return int (samples.size() / 2); }
};
