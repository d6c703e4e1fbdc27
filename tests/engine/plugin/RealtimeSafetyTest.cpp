// The audio thread neither allocates, frees nor locks. This binary replaces
// the global allocation functions and wraps pthread_mutex_lock, and counts
// every call made while the current thread has `counting` raised, around
// blocks through Params::processBlock, processBlockBypassed and
// cw::Engine::processBlock in each state the path can be in.
#include "codec/CodecInstance.h"
#include "plugin/Params.h"
#include "tests/support/AwaitPreview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define MORVANIX_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define MORVANIX_SANITIZED 1
 #endif
#endif

namespace
{
    // Each thread has its own copy, so only calls made by the thread inside counted() are seen. A
    // codec worker running beside the blocks may allocate and lock without spoiling a count.
    thread_local bool counting = false;
    std::atomic<int> heapCalls { 0 };
    std::atomic<int> lockCalls { 0 };

    // The sanitized build has no caller for this, hence the attribute. Relaxed order is enough,
    // because the totals are reset, raised and read on the one thread that has the flag up.
    [[maybe_unused]] void noteHeapCall() noexcept
    {
        if (counting)
            heapCalls.fetch_add (1, std::memory_order_relaxed);
    }
}

#ifndef MORVANIX_SANITIZED

// The sanitizers bring their own allocator; replacing it there would break
// them, so only the plain build counts.
extern "C"
{
    // glibc's own entry points. The replacements below forward to these, since a call to plain
    // malloc from inside them would come straight back and recurse without end.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t size)               { noteHeapCall(); return __libc_malloc (size); }
    void* calloc (size_t count, size_t size) { noteHeapCall(); return __libc_calloc (count, size); }
    void* realloc (void* p, size_t size)     { noteHeapCall(); return __libc_realloc (p, size); }
    // Freeing a null pointer does nothing, so it is not counted; a cleanup of something that was
    // never allocated must not fail a test.
    void free (void* p)                      { if (p != nullptr) noteHeapCall(); __libc_free (p); }

    using LockFunction = int (*) (pthread_mutex_t*);
    static LockFunction realLock = nullptr;

    // Runs before main and finds the next definition of the symbol after this binary's own, which
    // is the real lock. Doing it this early keeps the lookup itself out of counted sections.
    __attribute__ ((constructor)) static void findRealLock()
    {
        realLock = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    }

    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        // Other start-up code can take a mutex before the constructor above has run, and calling
        // through the null pointer would crash, so the lookup is then made on demand.
        if (realLock == nullptr)
            findRealLock();

        // Counted before the real call, so a lock counts whether or not it has to wait. Only this
        // function is wrapped: unlocks and try-locks leave the total alone.
        if (counting)
            lockCalls.fetch_add (1, std::memory_order_relaxed);

        return realLock (mutex);
    }
}

namespace
{
    // Goes to __libc_malloc directly and not through the malloc above, so that one operator new
    // counts as one heap call and not two. The counter's own test depends on that.
    void* allocate (size_t size)
    {
        noteHeapCall();
        // operator new must return a non-null pointer even for size 0, while malloc (0) may return
        // null, so a zero request becomes one byte.
        if (void* p = __libc_malloc (size == 0 ? 1 : size))
            return p;
        throw std::bad_alloc();
    }

    void* allocateAligned (size_t size, std::align_val_t align)
    {
        noteHeapCall();
        // Memory from __libc_memalign goes back through the same __libc_free, which is why one
        // release() can serve both the plain and the aligned deletes.
        if (void* p = __libc_memalign (size_t (align), size == 0 ? 1 : size))
            return p;
        throw std::bad_alloc();
    }

    void release (void* p) noexcept
    {
        if (p != nullptr)
            noteHeapCall();
        __libc_free (p);
    }
}

void* operator new (size_t n)                                             { return allocate (n); }
void* operator new[] (size_t n)                                           { return allocate (n); }
// The nothrow forms reuse the throwing helper and turn its bad_alloc into the null pointer their
// callers expect; letting it out of a noexcept function would end the process.
void* operator new (size_t n, const std::nothrow_t&) noexcept             { try { return allocate (n); } catch (...) { return nullptr; } }
void* operator new[] (size_t n, const std::nothrow_t&) noexcept           { try { return allocate (n); } catch (...) { return nullptr; } }
void* operator new (size_t n, std::align_val_t a)                         { return allocateAligned (n, a); }
void* operator new[] (size_t n, std::align_val_t a)                       { return allocateAligned (n, a); }
void* operator new (size_t n, std::align_val_t a, const std::nothrow_t&) noexcept   { try { return allocateAligned (n, a); } catch (...) { return nullptr; } }
void* operator new[] (size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { try { return allocateAligned (n, a); } catch (...) { return nullptr; } }

// Every delete form ends in release(). The size and alignment arguments are dropped because
// __libc_free needs neither. Leaving a form out would let its calls reach the library's default
// version instead.
void operator delete (void* p) noexcept                                   { release (p); }
void operator delete[] (void* p) noexcept                                 { release (p); }
void operator delete (void* p, size_t) noexcept                           { release (p); }
void operator delete[] (void* p, size_t) noexcept                         { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept            { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept          { release (p); }
void operator delete (void* p, std::align_val_t) noexcept                 { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept               { release (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept         { release (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept       { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept   { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }

#endif

namespace
{

#ifdef MORVANIX_SANITIZED
 // GTEST_SKIP returns from the function it stands in, so this must be used in the test body
 // itself, ahead of the work, and not in a helper.
 #define SKIP_WHEN_SANITIZED() GTEST_SKIP() << "the sanitizers replace the allocator"
#else
 #define SKIP_WHEN_SANITIZED() (void) 0
#endif

struct Counts
{
    int heap = 0, locks = 0;
};

// Resets both totals, raises the flag only around the work, and reads the totals once it is down.
// Calls must not nest: the inner one would zero the outer one's totals and lower the flag early.
// Anything inside the work counts, so set-up and assertions belong outside it.
template <typename F>
Counts counted (F&& work)
{
    heapCalls.store (0);
    lockCalls.store (0);
    counting = true;
    work();
    counting = false;
    return { heapCalls.load(), lockCalls.load() };
}

using PositionInfo = juce::AudioPlayHead::PositionInfo;

// Hands back whatever run() stored last. The position is filled in before counting starts, so a
// block pays only for reading it.
struct TestPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

struct RealtimeSafety : ::testing::Test
{
    // Declared first, so JUCE is up before the other members are built and is shut down after
    // them.
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<Params> params;
    TestPlayHead playHead;
    juce::AudioBuffer<float> buffer { 2, 4096 };
    juce::MidiBuffer midi;
    // Host time in samples. It carries on from one run() to the next within a test, so successive
    // runs look like one uninterrupted playback.
    int64_t position = 0;

    void SetUp() override
    {
        params = std::make_unique<Params>();
        params->setPlayHead (&playHead);
        params->prepareToPlay (48000.0, 4096);
    }

    // Blocks of the given sizes, each with a playing host position and a
    // signal, counted as one run.
    Counts run (std::initializer_list<int> sizes, bool bypassed = false)
    {
        Counts total;

        for (int frames : sizes)
        {
            // The last argument asks JUCE to keep the present allocation when it is large enough.
            // A larger block, such as 16384 frames, may reallocate here, but this happens before
            // counting.
            buffer.setSize (2, frames, false, false, true);
            // A ramp that repeats every 97 samples: i % 97 - 48 goes from -48 to 48, so the signal
            // spans -0.25 to 0.25.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < frames; ++i)
                    buffer.setSample (ch, i, 0.25f * float ((i % 97) - 48) / 48.0f);

            PositionInfo p;
            p.setTimeInSamples (position);
            p.setIsPlaying (true);
            // At 48000 Hz and 120 bpm a quarter note lasts 48000 * 60 / 120 = 24000 samples, so
            // sample 36000 is at quarter 1.5.
            p.setPpqPosition (double (position) / 24000.0);
            // The default time signature is 4/4, so a bar is 4 * 24000 = 96000 samples. The
            // integer division rounds down to the bar's start: position 100000 gives 96000, which
            // is quarter 4.0.
            p.setPpqPositionOfLastBarStart (double (position / 96000 * 96000) / 24000.0);
            p.setTimeSignature (juce::AudioPlayHead::TimeSignature {});
            p.setBpm (120.0);
            p.setFrameRate (juce::AudioPlayHead::fps25);
            p.setEditOriginTime (3.0);
            playHead.position = p;
            position += frames;

            // Only the block call is inside the counted section; filling the buffer and building
            // the position above may allocate freely.
            const auto c = counted ([&]
            {
                if (bypassed)
                    params->processBlockBypassed (buffer, midi);
                else
                    params->processBlock (buffer, midi);
            });
            // counted() starts from zero each time, so the blocks of a run have to be added up
            // here.
            total.heap += c.heap;
            total.locks += c.locks;
        }

        return total;
    }
};

// Evaluates its argument once: a run of blocks is work with side effects
// (the preview's rings fill), not a value to read twice.
::testing::AssertionResult nothingCounted (const Counts& c)
{
    if (c.heap == 0 && c.locks == 0)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << c.heap << " heap calls, " << c.locks << " mutex locks";
}

#define EXPECT_NOTHING_COUNTED(counts) EXPECT_TRUE (nothingCounted (counts))

TEST (RealtimeSafetyCounter, CountsADeliberateAllocationAndLock)
{
    SKIP_WHEN_SANITIZED();

    // The volatile pointers keep the compiler from dropping allocations whose result goes unused,
    // which it may otherwise do, leaving the counter nothing to see.
    static void* volatile sink = nullptr;
    std::mutex mutex;
    auto* volatile allocateFunction = &std::malloc;

    const auto c = counted ([&]
    {
        sink = ::operator new (24);
        ::operator delete (sink);
        sink = allocateFunction (8);
        std::free (sink);
        mutex.lock();
        mutex.unlock();
    });

    // new, delete, malloc and free make four heap calls, and the one mutex.lock() makes one lock.
    // If the hooks were not in place this would fail, while the tests that expect zero would pass
    // without proving anything.
    EXPECT_EQ (c.heap, 4);
    EXPECT_EQ (c.locks, 1);
}

TEST_F (RealtimeSafety, FirstBlocksOfAFreshProcess)
{
    SKIP_WHEN_SANITIZED();
    // No uncounted run goes first, so anything set up lazily in the first block shows here. The
    // sizes include an empty block and a single frame.
    EXPECT_NOTHING_COUNTED (run ({ 512, 512, 0, 1 }));
}

TEST_F (RealtimeSafety, DryPaths)
{
    SKIP_WHEN_SANITIZED();
    // One uncounted run first, so that the counts below belong to the state under test. Each state
    // is switched back before the next, so that they are measured one at a time.
    run ({ 256 });

    params->setNonRealtime (true);
    EXPECT_NOTHING_COUNTED (run ({ 256, 1000 }));
    params->setNonRealtime (false);

    params->engine.setBounceProtection (true);
    EXPECT_NOTHING_COUNTED (run ({ 256, 1000 }));
    params->engine.setBounceProtection (false);

    // A block that arrives after the resources are released must still pass without a heap call or
    // a lock.
    params->releaseResources();
    EXPECT_NOTHING_COUNTED (run ({ 300 }));
}

TEST_F (RealtimeSafety, UnusableRateRouted)
{
    SKIP_WHEN_SANITIZED();
    params->prepareToPlay (0.0, 512);
    params->engine.routeIos.set();
    EXPECT_NOTHING_COUNTED (run ({ 256, 4096 }));
}

TEST_F (RealtimeSafety, DelayRampsAndLinkedPackets)
{
    SKIP_WHEN_SANITIZED();
    auto& engine = params->engine;
    engine.linkUp.store (true);
    *params->align = true;
    *params->delay = 250;
    // Uncounted: it processes audio at the first delay, so that the change to 20 happens in the
    // midst of a signal.
    run ({ 4096 });

    *params->delay = 20;
    EXPECT_NOTHING_COUNTED (run ({ 4096, 333, 1 })) << "delay crossfade";

    // Asserted, because a refused route change would leave no ramp to measure and the run below
    // would pass for nothing.
    ASSERT_TRUE (engine.setRouteIos (true, engine.flags.load(), false));
    EXPECT_NOTHING_COUNTED (run ({ 100, 4096 })) << "ramp down";
    ASSERT_TRUE (engine.setRouteIos (false, engine.flags.load(), false));
    EXPECT_NOTHING_COUNTED (run ({ 100, 4096 })) << "ramp up";

    EXPECT_NOTHING_COUNTED (run ({ 700 }, true)) << "bypassed";
    // Shows that packets really were written. Without this, zero counts could also mean that the
    // packet path was never entered.
    ASSERT_GT (engine.writeCount.load(), 0u);
}

TEST_F (RealtimeSafety, FullRing)
{
    SKIP_WHEN_SANITIZED();
    params->engine.linkUp.store (true);

    // Nothing in this test takes packets out, so 70 blocks, 286720 frames, pile up. The assertion
    // after the loop confirms that packets were dropped, which means the next run meets a full
    // ring.
    for (int n = 0; n < 70; ++n)
        run ({ 4096 });
    ASSERT_GT (params->engine.droppedPackets.load(), 0u);

    EXPECT_NOTHING_COUNTED (run ({ 4096, 256 }));
}

TEST_F (RealtimeSafety, PresetSwitches)
{
    SKIP_WHEN_SANITIZED();
    auto& engine = params->engine;
    *params->align = true;
    *params->delay = 30;
    run ({ 4096 });

    ASSERT_TRUE (engine.requestQuality (23, cw::editDawOnly, 0));
    EXPECT_NOTHING_COUNTED (run ({ 4096, 4096 })) << "to inline PCM";

    // The worker thread runs beside the blocks: pending, running and
    // underruns all come by.
    ASSERT_TRUE (engine.requestQuality (107, cw::editDawOnly, 0));
    EXPECT_NOTHING_COUNTED (run ({ 4096, 4096 })) << "to a codec that runs";
    // Waits, outside any counted section, until the worker has answered. The run before it may
    // meet the codec pending or already running; the one after it is meant for the running state.
    ASSERT_TRUE (testsupport::awaitPreviewAnswer (engine.codecWorker));
    EXPECT_EQ (engine.codecWorker.activePreset(), 107);
    EXPECT_NOTHING_COUNTED (run ({ 4096, 256, 4096 })) << "running";

    ASSERT_TRUE (engine.requestQuality (66, cw::editLinked, 0));
    EXPECT_NOTHING_COUNTED (run ({ 4096, 4096 })) << "to MP3";
    ASSERT_TRUE (testsupport::awaitPreviewAnswer (engine.codecWorker));
    EXPECT_EQ (engine.codecWorker.activePreset(), 66);

    // iLBC never runs in the preview; only a stored word can ask for it.
    engine.quality.store (cw::qualityWord::make (110, 110, true, false, 40, 48000));
    EXPECT_NOTHING_COUNTED (run ({ 4096 })) << "to a codec that fails";
    ASSERT_TRUE (testsupport::awaitPreviewAnswer (engine.codecWorker));
    EXPECT_NOTHING_COUNTED (run ({ 4096, 512 })) << "the failure route";
    // The word has to carry the failed mark by now, which confirms that the blocks above met a
    // failed codec and not one still pending.
    EXPECT_TRUE (cw::qualityWord::hasFailed (engine.quality.load()));
}

TEST_F (RealtimeSafety, LargeHostBlocks)
{
    SKIP_WHEN_SANITIZED();
    params->prepareToPlay (48000.0, 8192);
    ASSERT_TRUE (params->engine.requestQuality (71, cw::editDawOnly, 0));
    EXPECT_NOTHING_COUNTED (run ({ 8192, 8192 })) << "pending";
    ASSERT_TRUE (testsupport::awaitPreviewAnswer (params->engine.codecWorker));
    // 16384 is twice the size announced to prepareToPlay. The block path has to cope with it
    // without growing a buffer on the audio thread.
    EXPECT_NOTHING_COUNTED (run ({ 8192, 16384, 8192 })) << "running, and a block beyond the announced one";
}

TEST (RealtimeSafetyEngine, EngineProcessBlock)
{
    SKIP_WHEN_SANITIZED();
    auto engine = std::make_unique<cw::Engine>();
    engine->linkUp.store (true);
    engine->alignEnabled.store (true);
    engine->delayMs.store (250);

    std::vector<float> left (4096, 0.5f), right (4096, -0.5f);
    const float* in[2] = { left.data(), right.data() };
    // Input and output share the same memory, as with a host that processes in place, so each call
    // reads what the last one wrote.
    float* out[2] = { left.data(), right.data() };

    // One engine goes through all the rates, 0 among them, so changes of rate between blocks are
    // covered too. The rate is stored before counting starts.
    for (int rate : { 48000, 0, 32000, 192000 })
    {
        engine->sampleRate.store (rate);
        const auto c = counted ([&]
        {
            for (int frames : { 4096, 1, 257, 0 })
            {
                auto header = cw::emptyPacketHeader();
                header.flags = cw::packetFlag::noBarBeat;
                engine->processBlock (in, out, frames, header);
            }
        });
        EXPECT_NOTHING_COUNTED (c) << rate;
    }
}

// The worker's side once an instance is warm: a run allocates nothing, and
// only MP3 takes a lock (the one LAME mutex).
TEST (RealtimeSafetyWorker, WarmCodecRunsAllocateNothing)
{
    SKIP_WHEN_SANITIZED();

    // locks means that a lock is allowed, not that it is required: rows with true simply skip the
    // lock check.
    struct Row { int preset; uint32_t rate; bool locks; };
    const Row rows[] = {
        { 66, 48000, true }, { 75, 44100, true }, { 83, 48000, false }, { 90, 44100, false },
        { 107, 44100, false }, { 108, 96000, false }, { 43, 48000, false },
    };

    std::vector<float> in (512), out (512);
    // A sine of 0.3 plus a scattered step: i * 7919 % 13 runs from 0 to 12, so the second term
    // lies between -0.1 and 0.1 and the sum stays within 0.4.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.3f * std::sin (float (i) * 0.37f) + 0.1f * float (int (i * 7919 % 13) - 6) / 6.0f;

    for (const auto& r : rows)
    {
        auto instance = cw::CodecInstance::create (r.preset, r.rate);
        ASSERT_NE (instance, nullptr) << r.preset;

        // Fifty uncounted runs get first-use allocations out of the way before the measurement.
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE (instance->process (in.data(), 256, out.data()));

        bool ok = true;
        const auto c = counted ([&]
        {
            // process() stands left of the && so that it still runs after a failure. The result is
            // only collected here and checked later, since a failing assertion would allocate
            // inside the counted section.
            for (int i = 0; i < 200; ++i)
                ok = instance->process (in.data(), 256, out.data()) && ok;
        });

        EXPECT_TRUE (ok) << r.preset;
        EXPECT_EQ (c.heap, 0) << r.preset << " at " << r.rate;
        if (! r.locks)
        {
            EXPECT_EQ (c.locks, 0) << r.preset << " at " << r.rate;
        }
    }
}

} // namespace
