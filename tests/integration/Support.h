#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace integration
{

// Paths baked in by CMake: the built host tool and the built bundle.
std::filesystem::path hostTool();
std::filesystem::path bundle();

// A fresh folder under the system's temp folder, removed with everything in
// it when the object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir (const TempDir&) = delete;
    TempDir& operator= (const TempDir&) = delete;

    const std::filesystem::path& path() const noexcept { return root; }
    std::string file (const std::string& name) const { return (root / name).string(); }

private:
    std::filesystem::path root;
};

struct RunResult
{
    int exitCode = -1;     // -1 when the process did not exit normally
    int signal = 0;        // the signal that ended it, if one did
    std::string out, err;
};

// Runs a program (args[0]) with no display in its environment, so that a
// host or plug-in that needs an X server fails here rather than on CI.
// Its stdout and stderr pass through files in scratch.
RunResult runProgram (const std::vector<std::string>& args, const TempDir& scratch);

// The host tool with these arguments.
RunResult runHost (const std::vector<std::string>& args, const TempDir& scratch);

// As runProgram, but on the X display in this process's DISPLAY.
RunResult runOnDisplay (const std::vector<std::string>& args, const TempDir& scratch);

// Tries the condition every interval until it holds (true) or the timeout
// has passed (false). For conditions nobody announces, such as pixels.
bool pollUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds (50));

// The whole content of a file; empty when it is missing.
std::string readFile (const std::filesystem::path& path);

// A 32-bit IEEE float WAV, read independently of JUCE: samples interleaved.
struct FloatWav
{
    int channels = 0;
    double sampleRate = 0.0;
    std::vector<float> samples;

    std::size_t frames() const { return channels > 0 ? samples.size() / (std::size_t) channels : 0; }
    float at (std::size_t frame, int channel) const { return samples[frame * (std::size_t) channels + (std::size_t) channel]; }
};

// Throws std::runtime_error for anything but a float WAV.
FloatWav readFloatWav (const std::string& path);

} // namespace integration
