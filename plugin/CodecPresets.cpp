/*
 * Decides which presets may be chosen on this system and builds their display texts from the
 * table. Selection combines the bitrate rule for AAC-LC with a group mask that is computed once,
 * while labels are assembled from numbers or cut from the stored text.
 */
#include "CodecPresets.h"

#include "../platform/MediaFoundationAac.h"

#include <charconv>
#include <cstring>

namespace cw
{

uint32_t unavailableCodecGroups() noexcept
{
    static const uint32_t mask = unavailableCodecGroupsFor (isMediaFoundationAacAvailable());
    return mask;
}

bool isPresetSelectable (int index, uint32_t unavailable) noexcept
{
    if (! isPresetIndex (index))
        return false;

    const auto& row = codecPresets[index];

    // Refuses rows 76, 77 and 82 (320, 256 and 64 kbps) even where AAC is available.
    if (row.kind == CodecKind::aacLc && row.kbps != 96 && row.kbps != 128 && row.kbps != 160 && row.kbps != 192)
        return false;

    return (codecGroupBit (index) & unavailable) == 0;
}

bool isPresetSelectable (int index) noexcept
{
    // Answers before the mask is needed, so asking about row 0 never triggers the probe.
    if (index == 0)
        return true;

    return isPresetSelectable (index, unavailableCodecGroups());
}

namespace
{
    void appendInt (std::string& s, int value)
    {
        // Any 32-bit int fits in 11 characters, so the conversion cannot run out of room.
        char digits[16];
        const auto end = std::to_chars (digits, digits + sizeof digits, value).ptr;
        s.append (digits, end);
    }

    // The rate in kHz as "%g" prints it, without the C locale's decimal
    // separator: 44100 -> "44.1", 11025 -> "11.025", 8000 -> "8".
    void appendKilohertz (std::string& s, int hz)
    {
        appendInt (s, hz / 1000);

        if (auto fraction = hz % 1000; fraction != 0)
        {
            char digits[4] = { char ('0' + fraction / 100), char ('0' + fraction / 10 % 10), char ('0' + fraction % 10), 0 };
            auto length = 3;

            // Ends because a nonzero fraction has a nonzero digit: 22050 gives "050", then "05".
            while (digits[length - 1] == '0')
                --length;

            s += '.';
            s.append (digits, size_t (length));
        }
    }

    // Must match the separator in the table's labels, or the search in presetLabel finds nothing.
    constexpr const char* separator = " \u00B7 ";
}

std::string presetLabel (int index, bool shortForm)
{
    if (! isPresetIndex (index))
        return {};

    const auto& row = codecPresets[index];
    std::string text;

    // Row 0 has no rate or depth to format, so both forms use its label.
    if (index == 0)
        return row.label;

    if (isPcmPreset (index))
    {
        if (shortForm)
        {
            text = "PCM ";
            appendKilohertz (text, row.rateHz);
            text += '/';
            appendInt (text, row.bits);

            if (row.bits == 32)
                text += 'f';
        }
        else
        {
            appendKilohertz (text, row.rateHz);
            text += " kHz";
            text += separator;
            appendInt (text, row.bits);
            text += row.bits == 32 ? "-bit float" : "-bit";
        }

        return text;
    }

    if (row.kbps != 0)
    {
        if (shortForm)
            return row.label;

        appendInt (text, row.kbps);
        text += " kbps";
        return text;
    }

    if (shortForm)
        return row.family;

    // Only rows 107-110 get here; row 110 gives "8 kHz mono".
    const char* rest = std::strstr (row.label, separator);
    return rest != nullptr ? std::string (rest + std::strlen (separator)) : std::string (row.label);
}

} // namespace cw
