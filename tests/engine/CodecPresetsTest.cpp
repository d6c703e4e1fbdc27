/*
 * Pins the codec preset table and the functions that give labels, group bits and selectability for
 * its rows. The expected rows are a second copy of the table, so a change to a preset has to be
 * made in both places. Presets are addressed by index, and the tests rely on its ranges: 0 to 65
 * are linear PCM, 66 to 106 carry a bit rate, and 107 to 110 are fixed formats. Availability
 * starts with the AAC probe, becomes a mask of unavailable groups, and that mask helps decide
 * whether an index can be selected.
 */
#include "platform/MediaFoundationAac.h"
#include "plugin/CodecPresets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

using namespace cw;

// Expected values for one preset, where zero means that the number is not given: row 0 has no rate
// or bits of its own, and neither do the coded rows. kbps is also 0 for both G.711 rows although
// their labels say 64 kbps, so those labels cannot be rebuilt from the numbers. When editing a
// label, keep the character after a \x escape from being a hex digit, since the escape would
// absorb it; here a space, a hyphen or another escape follows.
struct Row { int index; int kind; const char* family; const char* label; int kbps; int rate; int bits; };

// Every row, with the labels' UTF-8 bytes spelled out: " \xC2\xB7 " is the
// separator (space, U+00B7, space) and "\xCE\xBC" is U+03BC.
const Row rows[] = {
    {   0,  1, "Linear PCM", "Same as DAW",   0,      0,  0 },
    {   1,  1, "Linear PCM", "192 kHz \xC2\xB7 32-bit float",   0, 192000, 32 },
    {   2,  1, "Linear PCM", "192 kHz \xC2\xB7 24-bit",   0, 192000, 24 },
    {   3,  1, "Linear PCM", "192 kHz \xC2\xB7 16-bit",   0, 192000, 16 },
    {   4,  1, "Linear PCM", "192 kHz \xC2\xB7 12-bit",   0, 192000, 12 },
    {   5,  1, "Linear PCM", "192 kHz \xC2\xB7 8-bit",   0, 192000,  8 },
    {   6,  1, "Linear PCM", "176.4 kHz \xC2\xB7 32-bit float",   0, 176400, 32 },
    {   7,  1, "Linear PCM", "176.4 kHz \xC2\xB7 24-bit",   0, 176400, 24 },
    {   8,  1, "Linear PCM", "176.4 kHz \xC2\xB7 16-bit",   0, 176400, 16 },
    {   9,  1, "Linear PCM", "176.4 kHz \xC2\xB7 12-bit",   0, 176400, 12 },
    {  10,  1, "Linear PCM", "176.4 kHz \xC2\xB7 8-bit",   0, 176400,  8 },
    {  11,  1, "Linear PCM", "96 kHz \xC2\xB7 32-bit float",   0,  96000, 32 },
    {  12,  1, "Linear PCM", "96 kHz \xC2\xB7 24-bit",   0,  96000, 24 },
    {  13,  1, "Linear PCM", "96 kHz \xC2\xB7 16-bit",   0,  96000, 16 },
    {  14,  1, "Linear PCM", "96 kHz \xC2\xB7 12-bit",   0,  96000, 12 },
    {  15,  1, "Linear PCM", "96 kHz \xC2\xB7 8-bit",   0,  96000,  8 },
    {  16,  1, "Linear PCM", "88.2 kHz \xC2\xB7 32-bit float",   0,  88200, 32 },
    {  17,  1, "Linear PCM", "88.2 kHz \xC2\xB7 24-bit",   0,  88200, 24 },
    {  18,  1, "Linear PCM", "88.2 kHz \xC2\xB7 16-bit",   0,  88200, 16 },
    {  19,  1, "Linear PCM", "88.2 kHz \xC2\xB7 12-bit",   0,  88200, 12 },
    {  20,  1, "Linear PCM", "88.2 kHz \xC2\xB7 8-bit",   0,  88200,  8 },
    {  21,  1, "Linear PCM", "48 kHz \xC2\xB7 32-bit float",   0,  48000, 32 },
    {  22,  1, "Linear PCM", "48 kHz \xC2\xB7 24-bit",   0,  48000, 24 },
    {  23,  1, "Linear PCM", "48 kHz \xC2\xB7 16-bit",   0,  48000, 16 },
    {  24,  1, "Linear PCM", "48 kHz \xC2\xB7 12-bit",   0,  48000, 12 },
    {  25,  1, "Linear PCM", "48 kHz \xC2\xB7 8-bit",   0,  48000,  8 },
    {  26,  1, "Linear PCM", "44.1 kHz \xC2\xB7 32-bit float",   0,  44100, 32 },
    {  27,  1, "Linear PCM", "44.1 kHz \xC2\xB7 24-bit",   0,  44100, 24 },
    {  28,  1, "Linear PCM", "44.1 kHz \xC2\xB7 16-bit",   0,  44100, 16 },
    {  29,  1, "Linear PCM", "44.1 kHz \xC2\xB7 12-bit",   0,  44100, 12 },
    {  30,  1, "Linear PCM", "44.1 kHz \xC2\xB7 8-bit",   0,  44100,  8 },
    {  31,  1, "Linear PCM", "32 kHz \xC2\xB7 32-bit float",   0,  32000, 32 },
    {  32,  1, "Linear PCM", "32 kHz \xC2\xB7 24-bit",   0,  32000, 24 },
    {  33,  1, "Linear PCM", "32 kHz \xC2\xB7 16-bit",   0,  32000, 16 },
    {  34,  1, "Linear PCM", "32 kHz \xC2\xB7 12-bit",   0,  32000, 12 },
    {  35,  1, "Linear PCM", "32 kHz \xC2\xB7 8-bit",   0,  32000,  8 },
    {  36,  1, "Linear PCM", "24 kHz \xC2\xB7 32-bit float",   0,  24000, 32 },
    {  37,  1, "Linear PCM", "24 kHz \xC2\xB7 24-bit",   0,  24000, 24 },
    {  38,  1, "Linear PCM", "24 kHz \xC2\xB7 16-bit",   0,  24000, 16 },
    {  39,  1, "Linear PCM", "24 kHz \xC2\xB7 12-bit",   0,  24000, 12 },
    {  40,  1, "Linear PCM", "24 kHz \xC2\xB7 8-bit",   0,  24000,  8 },
    {  41,  1, "Linear PCM", "22.05 kHz \xC2\xB7 32-bit float",   0,  22050, 32 },
    {  42,  1, "Linear PCM", "22.05 kHz \xC2\xB7 24-bit",   0,  22050, 24 },
    {  43,  1, "Linear PCM", "22.05 kHz \xC2\xB7 16-bit",   0,  22050, 16 },
    {  44,  1, "Linear PCM", "22.05 kHz \xC2\xB7 12-bit",   0,  22050, 12 },
    {  45,  1, "Linear PCM", "22.05 kHz \xC2\xB7 8-bit",   0,  22050,  8 },
    {  46,  1, "Linear PCM", "16 kHz \xC2\xB7 32-bit float",   0,  16000, 32 },
    {  47,  1, "Linear PCM", "16 kHz \xC2\xB7 24-bit",   0,  16000, 24 },
    {  48,  1, "Linear PCM", "16 kHz \xC2\xB7 16-bit",   0,  16000, 16 },
    {  49,  1, "Linear PCM", "16 kHz \xC2\xB7 12-bit",   0,  16000, 12 },
    {  50,  1, "Linear PCM", "16 kHz \xC2\xB7 8-bit",   0,  16000,  8 },
    {  51,  1, "Linear PCM", "12 kHz \xC2\xB7 32-bit float",   0,  12000, 32 },
    {  52,  1, "Linear PCM", "12 kHz \xC2\xB7 24-bit",   0,  12000, 24 },
    {  53,  1, "Linear PCM", "12 kHz \xC2\xB7 16-bit",   0,  12000, 16 },
    {  54,  1, "Linear PCM", "12 kHz \xC2\xB7 12-bit",   0,  12000, 12 },
    {  55,  1, "Linear PCM", "12 kHz \xC2\xB7 8-bit",   0,  12000,  8 },
    {  56,  1, "Linear PCM", "11.025 kHz \xC2\xB7 32-bit float",   0,  11025, 32 },
    {  57,  1, "Linear PCM", "11.025 kHz \xC2\xB7 24-bit",   0,  11025, 24 },
    {  58,  1, "Linear PCM", "11.025 kHz \xC2\xB7 16-bit",   0,  11025, 16 },
    {  59,  1, "Linear PCM", "11.025 kHz \xC2\xB7 12-bit",   0,  11025, 12 },
    {  60,  1, "Linear PCM", "11.025 kHz \xC2\xB7 8-bit",   0,  11025,  8 },
    {  61,  1, "Linear PCM", "8 kHz \xC2\xB7 32-bit float",   0,   8000, 32 },
    {  62,  1, "Linear PCM", "8 kHz \xC2\xB7 24-bit",   0,   8000, 24 },
    {  63,  1, "Linear PCM", "8 kHz \xC2\xB7 16-bit",   0,   8000, 16 },
    {  64,  1, "Linear PCM", "8 kHz \xC2\xB7 12-bit",   0,   8000, 12 },
    {  65,  1, "Linear PCM", "8 kHz \xC2\xB7 8-bit",   0,   8000,  8 },
    {  66,  2, "MP3", "MP3 \xC2\xB7 320 kbps", 320,      0,  0 },
    {  67,  2, "MP3", "MP3 \xC2\xB7 256 kbps", 256,      0,  0 },
    {  68,  2, "MP3", "MP3 \xC2\xB7 224 kbps", 224,      0,  0 },
    {  69,  2, "MP3", "MP3 \xC2\xB7 192 kbps", 192,      0,  0 },
    {  70,  2, "MP3", "MP3 \xC2\xB7 160 kbps", 160,      0,  0 },
    {  71,  2, "MP3", "MP3 \xC2\xB7 128 kbps", 128,      0,  0 },
    {  72,  2, "MP3", "MP3 \xC2\xB7 112 kbps", 112,      0,  0 },
    {  73,  2, "MP3", "MP3 \xC2\xB7 96 kbps",  96,      0,  0 },
    {  74,  2, "MP3", "MP3 \xC2\xB7 80 kbps",  80,      0,  0 },
    {  75,  2, "MP3", "MP3 \xC2\xB7 64 kbps",  64,      0,  0 },
    {  76,  3, "AAC-LC", "AAC-LC \xC2\xB7 320 kbps", 320,      0,  0 },
    {  77,  3, "AAC-LC", "AAC-LC \xC2\xB7 256 kbps", 256,      0,  0 },
    {  78,  3, "AAC-LC", "AAC-LC \xC2\xB7 192 kbps", 192,      0,  0 },
    {  79,  3, "AAC-LC", "AAC-LC \xC2\xB7 160 kbps", 160,      0,  0 },
    {  80,  3, "AAC-LC", "AAC-LC \xC2\xB7 128 kbps", 128,      0,  0 },
    {  81,  3, "AAC-LC", "AAC-LC \xC2\xB7 96 kbps",  96,      0,  0 },
    {  82,  3, "AAC-LC", "AAC-LC \xC2\xB7 64 kbps",  64,      0,  0 },
    {  83,  4, "Opus", "Opus \xC2\xB7 256 kbps", 256,      0,  0 },
    {  84,  4, "Opus", "Opus \xC2\xB7 192 kbps", 192,      0,  0 },
    {  85,  4, "Opus", "Opus \xC2\xB7 160 kbps", 160,      0,  0 },
    {  86,  4, "Opus", "Opus \xC2\xB7 128 kbps", 128,      0,  0 },
    {  87,  4, "Opus", "Opus \xC2\xB7 96 kbps",  96,      0,  0 },
    {  88,  4, "Opus", "Opus \xC2\xB7 64 kbps",  64,      0,  0 },
    {  89,  4, "Opus", "Opus \xC2\xB7 48 kbps",  48,      0,  0 },
    {  90,  4, "Opus", "Opus \xC2\xB7 32 kbps",  32,      0,  0 },
    {  91,  5, "HE-AAC", "HE-AAC \xC2\xB7 96 kbps",  96,      0,  0 },
    {  92,  5, "HE-AAC", "HE-AAC \xC2\xB7 80 kbps",  80,      0,  0 },
    {  93,  5, "HE-AAC", "HE-AAC \xC2\xB7 64 kbps",  64,      0,  0 },
    {  94,  5, "HE-AAC", "HE-AAC \xC2\xB7 48 kbps",  48,      0,  0 },
    {  95,  5, "HE-AAC", "HE-AAC \xC2\xB7 32 kbps",  32,      0,  0 },
    {  96,  6, "HE-AAC v2", "HE-AAC v2 \xC2\xB7 48 kbps",  48,      0,  0 },
    {  97,  6, "HE-AAC v2", "HE-AAC v2 \xC2\xB7 32 kbps",  32,      0,  0 },
    {  98,  6, "HE-AAC v2", "HE-AAC v2 \xC2\xB7 24 kbps",  24,      0,  0 },
    {  99,  7, "AAC-LD", "AAC-LD \xC2\xB7 192 kbps", 192,      0,  0 },
    { 100,  7, "AAC-LD", "AAC-LD \xC2\xB7 128 kbps", 128,      0,  0 },
    { 101,  7, "AAC-LD", "AAC-LD \xC2\xB7 96 kbps",  96,      0,  0 },
    { 102,  7, "AAC-LD", "AAC-LD \xC2\xB7 64 kbps",  64,      0,  0 },
    { 103,  8, "AAC-ELD", "AAC-ELD \xC2\xB7 128 kbps", 128,      0,  0 },
    { 104,  8, "AAC-ELD", "AAC-ELD \xC2\xB7 96 kbps",  96,      0,  0 },
    { 105,  8, "AAC-ELD", "AAC-ELD \xC2\xB7 64 kbps",  64,      0,  0 },
    { 106,  8, "AAC-ELD", "AAC-ELD \xC2\xB7 48 kbps",  48,      0,  0 },
    { 107,  9, "IMA4", "IMA4 \xC2\xB7 ADPCM",   0,      0,  0 },
    { 108, 10, "G.711 \xCE\xBC-law", "G.711 \xCE\xBC-law \xC2\xB7 64 kbps mono",   0,      0,  0 },
    { 109, 11, "G.711 A-law", "G.711 A-law \xC2\xB7 64 kbps mono",   0,      0,  0 },
    { 110, 12, "iLBC", "iLBC \xC2\xB7 8 kHz mono",   0,      0,  0 },
};

TEST (CodecPresets, TableHasEveryRow)
{
    // Stops the build when a preset is added or removed on one side only. The loop looks presets
    // up through the index column, so the matching count covers the whole table only while that
    // column names each index from 0 to 110 once.
    static_assert (std::size (rows) == presetCount);

    for (const auto& r : rows)
    {
        const auto& p = codecPresets[r.index];
        SCOPED_TRACE (r.index);
        // Kinds are compared as plain numbers from 1 to 12, so renumbering the CodecKind
        // enumerators fails here even if the table still names the same codecs.
        EXPECT_EQ (int (p.kind), r.kind);
        // Compares the bytes of the strings; EXPECT_EQ on two char pointers would compare
        // addresses.
        EXPECT_STREQ (p.family, r.family);
        EXPECT_STREQ (p.label, r.label);
        EXPECT_EQ (p.kbps, r.kbps);
        EXPECT_EQ (p.rateHz, r.rate);
        EXPECT_EQ (p.bits, r.bits);
    }
}

TEST (CodecPresets, LabelsInBothForms)
{
    // The long form of every PCM and kbps row is built from its numbers and
    // must reproduce the table's label; the short forms are checked by row.
    for (int i = 1; i < 66; ++i)
        EXPECT_EQ (presetLabel (i, false), codecPresets[i].label) << i;

    // Rows 66 to 106 carry a bit rate. Their short form keeps the family and equals the whole
    // table label, while the long form drops it: preset 98 gives "HE-AAC v2 · 24 kbps" short and
    // "24 kbps" long. Rows from 107 on have kbps 0, so this pattern would expect "0 kbps" of them;
    // they are spelled out in the case list instead, as is row 0.
    for (int i = 66; i <= 106; ++i)
    {
        EXPECT_EQ (presetLabel (i, true), codecPresets[i].label) << i;
        EXPECT_EQ (presetLabel (i, false), std::to_string (codecPresets[i].kbps) + " kbps") << i;
    }

    struct Case { int index; bool shortForm; const char* text; };
    // A PCM short form is kHz over bits, with an f for 32-bit float: 44100 and 32 become 44.1/32f,
    // 11025 and 16 become 11.025/16, and 8000 shows no decimals. The fixed formats split at the
    // label's separator, with the short form before it and the long form after, as IMA4 and ADPCM
    // show. The indices just outside the table, -1 and 111, and the distant 255 must give an empty
    // string.
    const Case cases[] = {
        { 0, true, "Same as DAW" }, { 0, false, "Same as DAW" },
        { 1, true, "PCM 192/32f" }, { 7, true, "PCM 176.4/24" }, { 18, true, "PCM 88.2/16" },
        { 26, true, "PCM 44.1/32f" }, { 26, false, "44.1 kHz \xC2\xB7 32-bit float" }, { 28, true, "PCM 44.1/16" },
        { 44, true, "PCM 22.05/12" }, { 58, true, "PCM 11.025/16" }, { 65, true, "PCM 8/8" },
        { 71, false, "128 kbps" }, { 98, true, "HE-AAC v2 \xC2\xB7 24 kbps" },
        { 107, true, "IMA4" }, { 107, false, "ADPCM" },
        { 108, true, "G.711 \xCE\xBC-law" }, { 108, false, "64 kbps mono" },
        { 109, true, "G.711 A-law" }, { 110, false, "8 kHz mono" },
        { -1, true, "" }, { -1, false, "" }, { 111, true, "" }, { 255, false, "" },
    };

    // The suffix tells apart the two cases that share an index, such as 26 or 107.
    for (const auto& c : cases)
        EXPECT_EQ (presetLabel (c.index, c.shortForm), c.text) << c.index << (c.shortForm ? " short" : " long");
}

TEST (CodecPresets, UnavailableGroupsFollowTheAacProbe)
{
    // 0x8F0 is bits 4 to 7 and bit 11: HE-AAC, HE-AAC v2, AAC-LD, AAC-ELD and iLBC, which are
    // unavailable whatever the probe says. Without the AAC transforms, bit 2 for AAC-LC joins
    // them: 0x8F0 | 0x004 = 0x8F4.
    EXPECT_EQ (unavailableCodecGroupsFor (true), 0x8F0u);
    EXPECT_EQ (unavailableCodecGroupsFor (false), 0x8F4u);

    // The mask follows this system's answer (a system without the AAC
    // transforms is its own executable: the answer is kept per process).
    EXPECT_EQ (unavailableCodecGroups(), isMediaFoundationAacAvailable() ? 0x8F0u : 0x8F4u);

    // Indexed by kind; slot 0 is padding because the kinds start at 1. Kind k owns bit 1 << (k -
    // 1), so iLBC, kind 12, has 0x800. Presets of one kind share a bit, which is why a mask bit
    // takes out a whole family at once.
    const uint32_t groupOfKind[] = { 0, 0x001, 0x002, 0x004, 0x008, 0x010, 0x020, 0x040, 0x080, 0x100, 0x200, 0x400, 0x800 };
    for (const auto& r : rows)
        EXPECT_EQ (codecGroupBit (r.index), groupOfKind[r.kind]) << r.index;
}

TEST (CodecPresets, Selectability)
{
    // Expected answers with and without the AAC transforms. The two differ only for AAC-LC rows:
    // preset 78 has group bit 0x004, which is clear in 0x8F0 and set in 0x8F4.
    struct Case { int index; bool withAac; bool withoutAac; };
    // The mask is not the sole condition. AAC-LC at 320, 256 and 64 kbps (76, 77 and 82) is
    // refused even when its group is available, which leaves 192, 160, 128 and 96. The HE-AAC,
    // HE-AAC v2, AAC-ELD and iLBC cases are refused in both columns through their group bits, and
    // an index outside the table is refused as well.
    const Case cases[] = {
        { 0, true, true }, { 1, true, true }, { 65, true, true }, { 66, true, true }, { 90, true, true },
        { 76, false, false }, { 77, false, false }, { 78, true, false }, { 79, true, false },
        { 80, true, false }, { 81, true, false }, { 82, false, false },
        { 91, false, false }, { 98, false, false }, { 106, false, false },
        { 107, true, true }, { 108, true, true }, { 109, true, true }, { 110, false, false },
        { 111, false, false }, { -1, false, false }, { 255, false, false },
    };

    for (const auto& c : cases)
    {
        // Passing the mask explicitly exercises both outcomes on one machine, whichever transforms
        // it has.
        EXPECT_EQ (isPresetSelectable (c.index, unavailableCodecGroupsFor (true)), c.withAac) << c.index;
        EXPECT_EQ (isPresetSelectable (c.index, unavailableCodecGroupsFor (false)), c.withoutAac) << c.index;
        // With no mask given, the answer has to follow this system's own, so the probe picks the
        // expected column at run time.
        EXPECT_EQ (isPresetSelectable (c.index), isMediaFoundationAacAvailable() ? c.withAac : c.withoutAac) << c.index;
    }
}

} // namespace
