// The AAC-LC codec object draining a scripted transform pair whose results,
// status bits, buffer sizes (0 to 70000 bytes) and sample lengths come from
// the input: no crash, no leak, no object left alive after shutdown, and the
// next stage only ever gets pieces of 1 to 256 finite frames.
#include "codec/MfAacCodec.h"
#include "tests/codec/FakeMediaFoundation.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{

using fuzzsupport::check;

// Reads the input front to back and gives 0 once it runs out, so a short input still makes a
// complete script.
struct Bytes
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    uint8_t next() noexcept { return at < size ? data[at++] : 0; }
    uint32_t next16() noexcept { return uint32_t (next()) | uint32_t (next()) << 8; }
};

void script (Bytes& in, fakemf::TransformScript& transform)
{
    // S_OK fills half the table, so a drain often gets past its first output. One code byte picks
    // from both tables: 27 gives results[3] (27 % 6) and statuses[3] (27 >> 3).
    constexpr cw::HRESULT results[] = { cw::S_OK, cw::S_OK, cw::S_OK, cw::MF_E_TRANSFORM_NEED_MORE_INPUT,
                                         cw::MF_E_TRANSFORM_STREAM_CHANGE, cw::E_FAIL };
    constexpr uint32_t statuses[] = { 0, 0, 0x100, 0x200, 0x300 };

    // Takes 17 bits, since 16 would stop at 65535; the remainder keeps the size within 0 to 70000.
    transform.cbSize = (in.next16() | uint32_t (in.next() & 1) << 16) % 70001;
    transform.flags = in.next() & 0x0F;
    const int outputs = in.next() % 24;

    for (int i = 0; i < outputs; ++i)
    {
        fakemf::Output o;
        const uint8_t code = in.next();
        o.result = results[code % (sizeof results / sizeof results[0])];
        o.length = in.next16() % 5000;
        o.status = statuses[(code >> 3) % (sizeof statuses / sizeof statuses[0])];
        const uint8_t bits = in.next();
        o.clearSample = (bits & 1) != 0;
        o.provideSample = (bits & 2) != 0;
        o.events = (bits & 4) != 0;
        o.fill = int16_t (in.next16());
        transform.outputs.push_back (o);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    Bytes in { data, size };
    const uint32_t rate = (in.next() & 1) != 0 ? 48000 : 44100;
    const int blocks = 1 + in.next() % 3;

    {
        fakemf::FakeMediaFoundation fake;
        script (in, fake.encoder);
        script (in, fake.decoder);

        auto codec = std::make_unique<cw::MfAacCodec> (fake, &fakemf::FakeMediaFoundation::available);

        // A script may make open fail; the balance checks below run either way, so a half-finished
        // open has to clean up as well.
        if (codec->open (rate, 128))
        {
            std::vector<float> run (512, 0.25f);
            // Accepts whatever passes the checks, so a false from process comes from the codec and
            // its transforms, not from the next stage.
            auto next = [] (const float* frames, int count)
            {
                check (count >= 1 && count <= 256);

                for (int i = 0; i < 2 * count; ++i)
                    check (std::isfinite (frames[i]));

                return true;
            };

            bool ok = true;

            // Four runs of 256 make 1024 frames, the length of one AAC-LC frame, per block; the
            // first refusal ends the loop.
            for (int r = 0; r < 4 * blocks && ok; ++r)
                ok = codec->process (run.data(), 256, next);
        }

        // The codec goes while the fake it was built on still exists, so the log includes what its
        // destructor releases.
        codec.reset();
        check (fake.log.coInit == fake.log.coUninit);
        check (fake.log.startups == fake.log.shutdowns);
        check (fake.log.loads == fake.log.frees);
    }

    // Counted after the inner scope has closed, when the fake and the outputs scripted into it are
    // gone too.
    check (fakemf::FakeMediaFoundation::live == 0);
    return 0;
}
