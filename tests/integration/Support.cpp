/*
 * Gives the tests scratch folders, runs programs to their end, polls conditions and reads float
 * WAV files. The run functions all lead to spawnAndWait, which sends the child's output to files
 * in the caller's TempDir and reads them back after it exits, so there is no pipe to drain
 * meanwhile. A non-zero exit or a signal comes back in the RunResult, while a program that cannot
 * be started throws. The output files have fixed names, so runs that overlap in time need a
 * TempDir each.
 */
#include "Support.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves declaring this to the program.
extern char** environ;

namespace integration
{

std::filesystem::path hostTool() { return MORVANIX_HOST_TOOL; }
std::filesystem::path bundle() { return std::filesystem::path (MORVANIX_BUNDLE).lexically_normal(); }

TempDir::TempDir()
{
    static std::atomic<int> counter { 0 };
    const auto base = std::filesystem::temp_directory_path();

    for (;;)
    {
        // The process id separates test processes that run at once, the counter separates objects
        // within one. create_directory gives false for a folder that already exists, perhaps left
        // by an earlier process with the same id, and the loop then tries the next number. Other
        // failures throw.
        root = base / ("morvanix-integration-" + std::to_string (::getpid()) + "-" + std::to_string (counter++));

        if (std::filesystem::create_directory (root))
            break;
    }
}

TempDir::~TempDir()
{
    // With an error_code a failed removal does not throw; an exception leaving a destructor would
    // end the program.
    std::error_code ignored;
    std::filesystem::remove_all (root, ignored);
}

// A file that cannot be opened gives an empty string, not an error.
std::string readFile (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

static RunResult spawnAndWait (const std::vector<std::string>& args, const TempDir& scratch, bool withDisplay)
{
    const auto outPath = scratch.path() / "run.stdout";
    const auto errPath = scratch.path() / "run.stderr";

    std::vector<char*> argv;

    // The pointers lead into args, which outlives the spawn; posix_spawn takes char* but does not
    // change the strings.
    for (const auto& arg : args)
        argv.push_back (const_cast<char*> (arg.c_str()));

    argv.push_back (nullptr);

    std::vector<char*> env;

    // The compared lengths include the "=", so only these two variables are dropped and not others
    // whose names merely begin the same way.
    for (auto** entry = environ; *entry != nullptr; ++entry)
        if (withDisplay || (std::strncmp (*entry, "DISPLAY=", 8) != 0 && std::strncmp (*entry, "WAYLAND_DISPLAY=", 16) != 0))
            env.push_back (*entry);

    env.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_TRUNC clears what an earlier run with the same TempDir left, so the results do not mix.
    posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    pid_t pid = 0;
    // Returns the error number instead of setting errno, hence strerror (spawned) below. argv[0]
    // is taken as a path; PATH is not searched.
    const auto spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy (&actions);

    if (spawned != 0)
        throw std::runtime_error ("cannot start " + args.front() + ": " + std::strerror (spawned));

    int status = 0;

    // A signal handled by this process can interrupt the wait, which is then simply repeated.
    while (::waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error ("waitpid failed");

    RunResult result;

    if (WIFEXITED (status))
        result.exitCode = WEXITSTATUS (status);
    else if (WIFSIGNALED (status))
        result.signal = WTERMSIG (status);

    result.out = readFile (outPath);
    result.err = readFile (errPath);
    return result;
}

RunResult runProgram (const std::vector<std::string>& args, const TempDir& scratch)
{
    return spawnAndWait (args, scratch, false);
}

RunResult runOnDisplay (const std::vector<std::string>& args, const TempDir& scratch)
{
    return spawnAndWait (args, scratch, true);
}

RunResult runHost (const std::vector<std::string>& args, const TempDir& scratch)
{
    std::vector<std::string> all { hostTool().string() };
    all.insert (all.end(), args.begin(), args.end());
    return runProgram (all, scratch);
}

// The condition is tested before the clock, so it runs at least once, even with a zero or negative
// timeout, and once more after the last sleep. The call can therefore last longer than the timeout
// by about one interval plus the time the condition takes.
bool pollUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    for (;;)
    {
        if (condition())
            return true;

        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (interval);
    }
}

// Going through unsigned char keeps a byte of 0x80 or more from spreading its sign into the higher
// bits. The bytes 44 AC 00 00 give 0xAC44, which is 44100. The caller has to make sure that at + 3
// lies inside data.
static std::uint32_t le32 (const std::string& data, std::size_t at)
{
    return (std::uint32_t) (unsigned char) data[at]
         | (std::uint32_t) (unsigned char) data[at + 1] << 8
         | (std::uint32_t) (unsigned char) data[at + 2] << 16
         | (std::uint32_t) (unsigned char) data[at + 3] << 24;
}

static std::uint16_t le16 (const std::string& data, std::size_t at)
{
    return (std::uint16_t) ((unsigned char) data[at] | (unsigned char) data[at + 1] << 8);
}

FloatWav readFloatWav (const std::string& path)
{
    const auto data = readFile (path);

    if (data.size() < 12 || data.compare (0, 4, "RIFF") != 0 || data.compare (8, 4, "WAVE") != 0)
        throw std::runtime_error (path + " is not a RIFF WAVE file");

    FloatWav wav;
    bool haveFormat = false;

    // The first chunk follows the 12-byte RIFF header. Each has a 4-byte id and a 4-byte size
    // ahead of its body, so at least 8 bytes must be left to read one.
    for (std::size_t chunk = 12; chunk + 8 <= data.size();)
    {
        const auto id = data.substr (chunk, 4);
        const auto size = (std::size_t) le32 (data, chunk + 4);
        const auto body = chunk + 8;

        // Keeps the reads below inside data, together with the minimum sizes checked for fmt.
        if (body + size > data.size())
            throw std::runtime_error (path + ": chunk '" + id + "' runs past the end");

        if (id == "fmt ")
        {
            if (size < 16)
                throw std::runtime_error (path + ": short fmt chunk");

            auto tag = le16 (data, body);

            // WAVE_FORMAT_EXTENSIBLE: the real tag starts the sub-format GUID.
            if (tag == 0xfffe && size >= 40)
                tag = le16 (data, body + 24);

            if (tag != 3 || le16 (data, body + 14) != 32)
                throw std::runtime_error (path + " is not 32-bit IEEE float");

            wav.channels = le16 (data, body + 2);
            wav.sampleRate = le32 (data, body + 4);
            haveFormat = true;
        }
        else if (id == "data")
        {
            // The format must be known to be 32-bit float before the bytes are copied as such.
            if (! haveFormat)
                throw std::runtime_error (path + ": data before fmt");

            // WAV is little-endian, as is every machine this runs on.
            wav.samples.resize (size / sizeof (float));
            // Copied, since the bytes in the string need not be aligned for float. The division
            // above rounds down, so a size of 10 gives 2 samples and leaves 2 bytes out.
            std::memcpy (wav.samples.data(), data.data() + body, wav.samples.size() * sizeof (float));
            return wav;
        }

        // A chunk of odd size is followed by a padding byte that its size does not count: a body
        // at 20 with size 5 puts the next chunk at 26.
        chunk = body + size + (size & 1);
    }

    throw std::runtime_error (path + " has no data chunk");
}

} // namespace integration
