/*
 * Holds the fixed table of audio quality presets and the compile-time rules that sort its rows
 * into codec groups. A row's index is its identity, and its group bit is worked out from where the
 * codec kind changes down the table, so row order matters as much as row content.
 * unavailableCodecGroupsFor walks the table and collects the group bits that cannot run into a
 * mask, which isPresetSelectable tests a preset against. Two static assertions pin the resulting
 * masks, so a table edit that shifts the groups they cover stops the build.
 */
#pragma once

#include <cstdint>
#include <string>

namespace cw
{

// The codec of a table row. In the present table the group bit of a kind equals 1 << (value - 1),
// for example opus = 4 and 0x008, but codecGroupBit derives it from row order and not from these
// values. Reordering the table therefore changes the bits even when the enum stays the same.
enum class CodecKind : int32_t
{
    // Covers row 0 as well as rows 1-65, so the kind alone does not tell whether a row has its own
    // rate and depth; isPcmPreset does.
    linearPcm = 1,
    // Rows 66-75, group 0x002. No rule here excludes any of its bitrates.
    mp3       = 2,
    // Rows 76-82, group 0x004. The one kind whose availability depends on the system, and the one
    // with a bitrate restriction in isPresetSelectable.
    aacLc     = 3,
    // Rows 83-90, group 0x008, in neither unavailable mask.
    opus      = 4,
    // This kind and the next three take the adjacent groups 0x010, 0x020, 0x040 and 0x080, which
    // together make the 0x0F0 part of the unavailable mask.
    heAac     = 5,
    heAacV2   = 6,
    aacLd     = 7,
    aacEld    = 8,
    // A single row, 107, with group 0x100. It has no bitrate in its kbps field, so its long label
    // is cut from the stored text.
    ima4      = 9,
    // The two G.711 laws are separate kinds and so separate groups, 0x200 and 0x400, although each
    // has just one row.
    g711MuLaw = 10,
    g711ALaw  = 11,
    // The last group, 0x800, which supplies the leading 8 of the masks 0x8F0 and 0x8F4.
    ilbc      = 12,
};

// One row of the preset table. Its index is what the quality word, the codec
// worker's frame tags and the app's quality messages carry. Texts are UTF-8.
struct CodecPreset
{
    // Compared with the row above to find where a codec group begins, so rows of one kind must
    // stay next to each other to share a bit.
    CodecKind kind;
    // Serves as the whole short label of rows 107-110, which have no kbps value.
    const char* family;
    // For codec rows this is the family, the separator and the detail. presetLabel searches for
    // that separator, so a new row without a bitrate needs the same spacing and dot to get a
    // shortened long form.
    const char* label;
    // Zero also selects how the label is built. The G.711 rows keep 0 although their text names 64
    // kbps, so their long form reads "64 kbps mono" instead of a bare number.
    int32_t kbps;     // 0 where none
    // Formatted in kHz for the labels, so it has to agree with the rate written in the row's own
    // text. Row 0 holds 0 because it names no rate of its own.
    int32_t rateHz;   // own sample rate of linear PCM rows 1-65; 0 elsewhere
    // A depth of 32 means floating point in the labels, giving "32f" or "32-bit float"; the other
    // depths are shown as plain numbers.
    int32_t bits;     // bit depth of linear PCM rows 1-65; 0 elsewhere
};

// Sizes the table, so it has to change together with the rows. Too many rows fail to compile, but
// too few would leave zeroed rows at the end with null texts and a kind of 0.
constexpr int presetCount = 111;
constexpr int maxPresetIndex = presetCount - 1;
// The boundary isPcmPreset relies on. The linear PCM rows are 13 rates of 5 depths each, 65 rows
// after row 0, which puts the first codec row at 66. Adding or removing a rate moves this number
// and every later index.
constexpr int firstCodecPreset = 66;   // rows below are linear PCM

// Built at compile time: reading it on the audio thread runs no initialiser.
inline constexpr CodecPreset codecPresets[presetCount] = {
    /*   0 */ { CodecKind::linearPcm, "Linear PCM", "Same as DAW", 0, 0, 0 },
    /*   1 */ { CodecKind::linearPcm, "Linear PCM", "192 kHz \u00B7 32-bit float", 0, 192000, 32 },
    /*   2 */ { CodecKind::linearPcm, "Linear PCM", "192 kHz \u00B7 24-bit", 0, 192000, 24 },
    /*   3 */ { CodecKind::linearPcm, "Linear PCM", "192 kHz \u00B7 16-bit", 0, 192000, 16 },
    /*   4 */ { CodecKind::linearPcm, "Linear PCM", "192 kHz \u00B7 12-bit", 0, 192000, 12 },
    /*   5 */ { CodecKind::linearPcm, "Linear PCM", "192 kHz \u00B7 8-bit", 0, 192000, 8 },
    /*   6 */ { CodecKind::linearPcm, "Linear PCM", "176.4 kHz \u00B7 32-bit float", 0, 176400, 32 },
    /*   7 */ { CodecKind::linearPcm, "Linear PCM", "176.4 kHz \u00B7 24-bit", 0, 176400, 24 },
    /*   8 */ { CodecKind::linearPcm, "Linear PCM", "176.4 kHz \u00B7 16-bit", 0, 176400, 16 },
    /*   9 */ { CodecKind::linearPcm, "Linear PCM", "176.4 kHz \u00B7 12-bit", 0, 176400, 12 },
    /*  10 */ { CodecKind::linearPcm, "Linear PCM", "176.4 kHz \u00B7 8-bit", 0, 176400, 8 },
    /*  11 */ { CodecKind::linearPcm, "Linear PCM", "96 kHz \u00B7 32-bit float", 0, 96000, 32 },
    /*  12 */ { CodecKind::linearPcm, "Linear PCM", "96 kHz \u00B7 24-bit", 0, 96000, 24 },
    /*  13 */ { CodecKind::linearPcm, "Linear PCM", "96 kHz \u00B7 16-bit", 0, 96000, 16 },
    /*  14 */ { CodecKind::linearPcm, "Linear PCM", "96 kHz \u00B7 12-bit", 0, 96000, 12 },
    /*  15 */ { CodecKind::linearPcm, "Linear PCM", "96 kHz \u00B7 8-bit", 0, 96000, 8 },
    /*  16 */ { CodecKind::linearPcm, "Linear PCM", "88.2 kHz \u00B7 32-bit float", 0, 88200, 32 },
    /*  17 */ { CodecKind::linearPcm, "Linear PCM", "88.2 kHz \u00B7 24-bit", 0, 88200, 24 },
    /*  18 */ { CodecKind::linearPcm, "Linear PCM", "88.2 kHz \u00B7 16-bit", 0, 88200, 16 },
    /*  19 */ { CodecKind::linearPcm, "Linear PCM", "88.2 kHz \u00B7 12-bit", 0, 88200, 12 },
    /*  20 */ { CodecKind::linearPcm, "Linear PCM", "88.2 kHz \u00B7 8-bit", 0, 88200, 8 },
    /*  21 */ { CodecKind::linearPcm, "Linear PCM", "48 kHz \u00B7 32-bit float", 0, 48000, 32 },
    /*  22 */ { CodecKind::linearPcm, "Linear PCM", "48 kHz \u00B7 24-bit", 0, 48000, 24 },
    /*  23 */ { CodecKind::linearPcm, "Linear PCM", "48 kHz \u00B7 16-bit", 0, 48000, 16 },
    /*  24 */ { CodecKind::linearPcm, "Linear PCM", "48 kHz \u00B7 12-bit", 0, 48000, 12 },
    /*  25 */ { CodecKind::linearPcm, "Linear PCM", "48 kHz \u00B7 8-bit", 0, 48000, 8 },
    /*  26 */ { CodecKind::linearPcm, "Linear PCM", "44.1 kHz \u00B7 32-bit float", 0, 44100, 32 },
    /*  27 */ { CodecKind::linearPcm, "Linear PCM", "44.1 kHz \u00B7 24-bit", 0, 44100, 24 },
    /*  28 */ { CodecKind::linearPcm, "Linear PCM", "44.1 kHz \u00B7 16-bit", 0, 44100, 16 },
    /*  29 */ { CodecKind::linearPcm, "Linear PCM", "44.1 kHz \u00B7 12-bit", 0, 44100, 12 },
    /*  30 */ { CodecKind::linearPcm, "Linear PCM", "44.1 kHz \u00B7 8-bit", 0, 44100, 8 },
    /*  31 */ { CodecKind::linearPcm, "Linear PCM", "32 kHz \u00B7 32-bit float", 0, 32000, 32 },
    /*  32 */ { CodecKind::linearPcm, "Linear PCM", "32 kHz \u00B7 24-bit", 0, 32000, 24 },
    /*  33 */ { CodecKind::linearPcm, "Linear PCM", "32 kHz \u00B7 16-bit", 0, 32000, 16 },
    /*  34 */ { CodecKind::linearPcm, "Linear PCM", "32 kHz \u00B7 12-bit", 0, 32000, 12 },
    /*  35 */ { CodecKind::linearPcm, "Linear PCM", "32 kHz \u00B7 8-bit", 0, 32000, 8 },
    /*  36 */ { CodecKind::linearPcm, "Linear PCM", "24 kHz \u00B7 32-bit float", 0, 24000, 32 },
    /*  37 */ { CodecKind::linearPcm, "Linear PCM", "24 kHz \u00B7 24-bit", 0, 24000, 24 },
    /*  38 */ { CodecKind::linearPcm, "Linear PCM", "24 kHz \u00B7 16-bit", 0, 24000, 16 },
    /*  39 */ { CodecKind::linearPcm, "Linear PCM", "24 kHz \u00B7 12-bit", 0, 24000, 12 },
    /*  40 */ { CodecKind::linearPcm, "Linear PCM", "24 kHz \u00B7 8-bit", 0, 24000, 8 },
    /*  41 */ { CodecKind::linearPcm, "Linear PCM", "22.05 kHz \u00B7 32-bit float", 0, 22050, 32 },
    /*  42 */ { CodecKind::linearPcm, "Linear PCM", "22.05 kHz \u00B7 24-bit", 0, 22050, 24 },
    /*  43 */ { CodecKind::linearPcm, "Linear PCM", "22.05 kHz \u00B7 16-bit", 0, 22050, 16 },
    /*  44 */ { CodecKind::linearPcm, "Linear PCM", "22.05 kHz \u00B7 12-bit", 0, 22050, 12 },
    /*  45 */ { CodecKind::linearPcm, "Linear PCM", "22.05 kHz \u00B7 8-bit", 0, 22050, 8 },
    /*  46 */ { CodecKind::linearPcm, "Linear PCM", "16 kHz \u00B7 32-bit float", 0, 16000, 32 },
    /*  47 */ { CodecKind::linearPcm, "Linear PCM", "16 kHz \u00B7 24-bit", 0, 16000, 24 },
    /*  48 */ { CodecKind::linearPcm, "Linear PCM", "16 kHz \u00B7 16-bit", 0, 16000, 16 },
    /*  49 */ { CodecKind::linearPcm, "Linear PCM", "16 kHz \u00B7 12-bit", 0, 16000, 12 },
    /*  50 */ { CodecKind::linearPcm, "Linear PCM", "16 kHz \u00B7 8-bit", 0, 16000, 8 },
    /*  51 */ { CodecKind::linearPcm, "Linear PCM", "12 kHz \u00B7 32-bit float", 0, 12000, 32 },
    /*  52 */ { CodecKind::linearPcm, "Linear PCM", "12 kHz \u00B7 24-bit", 0, 12000, 24 },
    /*  53 */ { CodecKind::linearPcm, "Linear PCM", "12 kHz \u00B7 16-bit", 0, 12000, 16 },
    /*  54 */ { CodecKind::linearPcm, "Linear PCM", "12 kHz \u00B7 12-bit", 0, 12000, 12 },
    /*  55 */ { CodecKind::linearPcm, "Linear PCM", "12 kHz \u00B7 8-bit", 0, 12000, 8 },
    /*  56 */ { CodecKind::linearPcm, "Linear PCM", "11.025 kHz \u00B7 32-bit float", 0, 11025, 32 },
    /*  57 */ { CodecKind::linearPcm, "Linear PCM", "11.025 kHz \u00B7 24-bit", 0, 11025, 24 },
    /*  58 */ { CodecKind::linearPcm, "Linear PCM", "11.025 kHz \u00B7 16-bit", 0, 11025, 16 },
    /*  59 */ { CodecKind::linearPcm, "Linear PCM", "11.025 kHz \u00B7 12-bit", 0, 11025, 12 },
    /*  60 */ { CodecKind::linearPcm, "Linear PCM", "11.025 kHz \u00B7 8-bit", 0, 11025, 8 },
    /*  61 */ { CodecKind::linearPcm, "Linear PCM", "8 kHz \u00B7 32-bit float", 0, 8000, 32 },
    /*  62 */ { CodecKind::linearPcm, "Linear PCM", "8 kHz \u00B7 24-bit", 0, 8000, 24 },
    /*  63 */ { CodecKind::linearPcm, "Linear PCM", "8 kHz \u00B7 16-bit", 0, 8000, 16 },
    /*  64 */ { CodecKind::linearPcm, "Linear PCM", "8 kHz \u00B7 12-bit", 0, 8000, 12 },
    /*  65 */ { CodecKind::linearPcm, "Linear PCM", "8 kHz \u00B7 8-bit", 0, 8000, 8 },
    /*  66 */ { CodecKind::mp3, "MP3", "MP3 \u00B7 320 kbps", 320, 0, 0 },
    /*  67 */ { CodecKind::mp3, "MP3", "MP3 \u00B7 256 kbps", 256, 0, 0 },
    /*  68 */ { CodecKind::mp3, "MP3", "MP3 \u00B7 224 kbps", 224, 0, 0 },
    /*  69 */ { CodecKind::mp3, "MP3", "MP3 \u00B7 192 kbps", 192, 0, 0 },
    /*  70 */ { CodecKind::mp3, "MP3", "MP3 \u00B7 160 kbps", 160, 0, 0 },
    /*  71 */ { CodecKind::mp3, "MP3", "MP3 \u00B7 128 kbps", 128, 0, 0 },
    /*  72 */ { CodecKind::mp3, "MP3", "MP3 \u00B7 112 kbps", 112, 0, 0 },
    /*  73 */ { CodecKind::mp3, "MP3", "MP3 \u00B7 96 kbps", 96, 0, 0 },
    /*  74 */ { CodecKind::mp3, "MP3", "MP3 \u00B7 80 kbps", 80, 0, 0 },
    /*  75 */ { CodecKind::mp3, "MP3", "MP3 \u00B7 64 kbps", 64, 0, 0 },
    /*  76 */ { CodecKind::aacLc, "AAC-LC", "AAC-LC \u00B7 320 kbps", 320, 0, 0 },
    /*  77 */ { CodecKind::aacLc, "AAC-LC", "AAC-LC \u00B7 256 kbps", 256, 0, 0 },
    /*  78 */ { CodecKind::aacLc, "AAC-LC", "AAC-LC \u00B7 192 kbps", 192, 0, 0 },
    /*  79 */ { CodecKind::aacLc, "AAC-LC", "AAC-LC \u00B7 160 kbps", 160, 0, 0 },
    /*  80 */ { CodecKind::aacLc, "AAC-LC", "AAC-LC \u00B7 128 kbps", 128, 0, 0 },
    /*  81 */ { CodecKind::aacLc, "AAC-LC", "AAC-LC \u00B7 96 kbps", 96, 0, 0 },
    /*  82 */ { CodecKind::aacLc, "AAC-LC", "AAC-LC \u00B7 64 kbps", 64, 0, 0 },
    /*  83 */ { CodecKind::opus, "Opus", "Opus \u00B7 256 kbps", 256, 0, 0 },
    /*  84 */ { CodecKind::opus, "Opus", "Opus \u00B7 192 kbps", 192, 0, 0 },
    /*  85 */ { CodecKind::opus, "Opus", "Opus \u00B7 160 kbps", 160, 0, 0 },
    /*  86 */ { CodecKind::opus, "Opus", "Opus \u00B7 128 kbps", 128, 0, 0 },
    /*  87 */ { CodecKind::opus, "Opus", "Opus \u00B7 96 kbps", 96, 0, 0 },
    /*  88 */ { CodecKind::opus, "Opus", "Opus \u00B7 64 kbps", 64, 0, 0 },
    /*  89 */ { CodecKind::opus, "Opus", "Opus \u00B7 48 kbps", 48, 0, 0 },
    /*  90 */ { CodecKind::opus, "Opus", "Opus \u00B7 32 kbps", 32, 0, 0 },
    /*  91 */ { CodecKind::heAac, "HE-AAC", "HE-AAC \u00B7 96 kbps", 96, 0, 0 },
    /*  92 */ { CodecKind::heAac, "HE-AAC", "HE-AAC \u00B7 80 kbps", 80, 0, 0 },
    /*  93 */ { CodecKind::heAac, "HE-AAC", "HE-AAC \u00B7 64 kbps", 64, 0, 0 },
    /*  94 */ { CodecKind::heAac, "HE-AAC", "HE-AAC \u00B7 48 kbps", 48, 0, 0 },
    /*  95 */ { CodecKind::heAac, "HE-AAC", "HE-AAC \u00B7 32 kbps", 32, 0, 0 },
    /*  96 */ { CodecKind::heAacV2, "HE-AAC v2", "HE-AAC v2 \u00B7 48 kbps", 48, 0, 0 },
    /*  97 */ { CodecKind::heAacV2, "HE-AAC v2", "HE-AAC v2 \u00B7 32 kbps", 32, 0, 0 },
    /*  98 */ { CodecKind::heAacV2, "HE-AAC v2", "HE-AAC v2 \u00B7 24 kbps", 24, 0, 0 },
    /*  99 */ { CodecKind::aacLd, "AAC-LD", "AAC-LD \u00B7 192 kbps", 192, 0, 0 },
    /* 100 */ { CodecKind::aacLd, "AAC-LD", "AAC-LD \u00B7 128 kbps", 128, 0, 0 },
    /* 101 */ { CodecKind::aacLd, "AAC-LD", "AAC-LD \u00B7 96 kbps", 96, 0, 0 },
    /* 102 */ { CodecKind::aacLd, "AAC-LD", "AAC-LD \u00B7 64 kbps", 64, 0, 0 },
    /* 103 */ { CodecKind::aacEld, "AAC-ELD", "AAC-ELD \u00B7 128 kbps", 128, 0, 0 },
    /* 104 */ { CodecKind::aacEld, "AAC-ELD", "AAC-ELD \u00B7 96 kbps", 96, 0, 0 },
    /* 105 */ { CodecKind::aacEld, "AAC-ELD", "AAC-ELD \u00B7 64 kbps", 64, 0, 0 },
    /* 106 */ { CodecKind::aacEld, "AAC-ELD", "AAC-ELD \u00B7 48 kbps", 48, 0, 0 },
    /* 107 */ { CodecKind::ima4, "IMA4", "IMA4 \u00B7 ADPCM", 0, 0, 0 },
    /* 108 */ { CodecKind::g711MuLaw, "G.711 \u03BC-law", "G.711 \u03BC-law \u00B7 64 kbps mono", 0, 0, 0 },
    /* 109 */ { CodecKind::g711ALaw, "G.711 A-law", "G.711 A-law \u00B7 64 kbps mono", 0, 0, 0 },
    /* 110 */ { CodecKind::ilbc, "iLBC", "iLBC \u00B7 8 kHz mono", 0, 0, 0 },
};

// The bounds check to make before indexing codecPresets. Row 0 passes here but not in isPcmPreset,
// so the two answer different questions.
constexpr bool isPresetIndex (int index) noexcept { return index >= 0 && index <= maxPresetIndex; }

// Linear PCM rows 1-65 carry their own rate and depth; row 0 is "Same as DAW".
constexpr bool isPcmPreset (int index) noexcept { return index >= 1 && index < firstCodecPreset; }

// The preset's codec group bit: a new group starts at every row whose kind
// differs from the row before, the first group being 0x001.
constexpr uint32_t codecGroupBit (int index) noexcept
{
    // An index outside the table belongs to no group; returning 0 also keeps the loop below from
    // reading past the array.
    if (! isPresetIndex (index))
        return 0;

    // Row 0 needs no comparison, so the loop starts at row 1 and index 0 returns this value
    // unchanged.
    uint32_t bit = 1;

    // For index 83 the kind changes at rows 66, 76 and 83, so the bit moves from 1 to 2, 4 and
    // then 8. The present table has 12 runs and ends at 0x800; 32 bits leave room for 32 runs. A
    // kind split into two separate runs would get two different bits.
    for (int i = 1; i <= index; ++i)
        if (codecPresets[i].kind != codecPresets[i - 1].kind)
            bit <<= 1;

    return bit;
}

// The groups the DAW preview cannot run, given whether the Media Foundation
// AAC transforms are present: 0x8F0, or 0x8F4 without them.
constexpr uint32_t unavailableCodecGroupsFor (bool aacAvailable) noexcept
{
    uint32_t mask = 0;

    // Visits every row and not one per kind, so no list of group starts has to be kept in step
    // with the table. Setting the same bit again for further rows of a group changes nothing.
    for (int i = 0; i < presetCount; ++i)
    {
        const auto kind = codecPresets[i].kind;
        // These kinds are excluded whatever aacAvailable says; the AAC variants among them do not
        // become available with AAC-LC.
        const bool neverRuns = kind == CodecKind::heAac || kind == CodecKind::heAacV2 || kind == CodecKind::aacLd
                            || kind == CodecKind::aacEld || kind == CodecKind::ilbc;

        // AAC-LC adds 0x004 only when the transforms are absent, which is the whole difference
        // between the two masks.
        if (neverRuns || (kind == CodecKind::aacLc && ! aacAvailable))
            mask |= codecGroupBit (i);
    }

    return mask;
}

// Evaluated by the compiler: 0x010 + 0x020 + 0x040 + 0x080 + 0x800 = 0x8F0. Inserting a new kind
// before one of these groups shifts its bit and fails here, a sign that whatever depends on the
// mask values needs checking too.
static_assert (unavailableCodecGroupsFor (true) == 0x8F0);
// The same sum with the AAC-LC bit 0x004 added.
static_assert (unavailableCodecGroupsFor (false) == 0x8F4);

// The mask for this system, probed once per process on first use (thread-safe
// static). The probe may be slow: [message, link or worker thread], never the
// audio thread.
uint32_t unavailableCodecGroups() noexcept;

// Whether the DAW preview (and a linked change) may choose the preset: AAC-LC
// only at 96, 128, 160 and 192 kbps, and never a group in `unavailable`.
// Row 0 is always selectable; indices outside 0-110 never.
// [any thread] no allocation
bool isPresetSelectable (int index, uint32_t unavailable) noexcept;

// As above against this system's mask. [message, link or worker thread]
bool isPresetSelectable (int index) noexcept;

// The editor's text for a preset, UTF-8; "" for an index outside 0-110.
// shortForm: "PCM 44.1/16", "MP3 · 128 kbps", "IMA4"; long form:
// "44.1 kHz · 16-bit", "128 kbps", "ADPCM". Allocates: [message thread]
std::string presetLabel (int index, bool shortForm);

} // namespace cw
