#pragma once

// Component states as a host hands them to IComponent::setState, built byte
// by byte without the framework. The VST3 wrapper appends its own tail to
// our 5 bytes:
//
//   [our state][8 zero bytes][tree][tree size, uint64 LE]["JUCEPrivateData"]
//
// where the tree is a ValueTree "JUCEPrivateData" holding one bool property
// "Bypass". Used by the bundle's state table, the state fuzzer's oracle and
// its seed generator.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace componentstates
{

using Bytes = std::vector<std::uint8_t>;

inline constexpr char identifier[] = "JUCEPrivateData";
inline constexpr std::size_t identifierSize = sizeof (identifier) - 1;
inline constexpr std::size_t framingSize = 8 + 8 + identifierSize; // padding, size field, identifier
inline constexpr std::size_t ourSize = 5;

inline Bytes ours (bool align, int delayMs)
{
    return { 'M', 'V', 1, std::uint8_t (align ? 1 : 0), std::uint8_t (delayMs) };
}

inline void append (Bytes& to, const Bytes& bytes) { to.insert (to.end(), bytes.begin(), bytes.end()); }

inline void appendText (Bytes& to, const char* text, bool withNul)
{
    // Byte by byte: GCC 12 mistakes a range insert into a small vector for
    // an overflow once this is inlined into a larger function.
    const auto length = std::strlen (text) + (withNul ? 1 : 0);

    for (std::size_t i = 0; i < length; ++i)
        to.push_back (std::uint8_t (text[i]));
}

// The framework's compressed int: a byte count (0x80 for negative), then
// the magnitude's bytes, least significant first.
inline void appendCompressedInt (Bytes& to, std::uint32_t value)
{
    std::uint8_t bytes[4];
    std::uint8_t count = 0;

    for (auto v = value; v != 0; v >>= 8)
        bytes[count++] = std::uint8_t (v);

    to.push_back (count);
    to.insert (to.end(), bytes, bytes + count);
}

// The tree the wrapper writes: type, one property "Bypass" holding a bool
// var (size 1, marker 2 true or 3 false), no children. 29 bytes.
inline Bytes bypassTree (bool bypassed)
{
    Bytes tree;
    appendText (tree, identifier, true);
    appendCompressedInt (tree, 1);
    appendText (tree, "Bypass", true);
    appendCompressedInt (tree, 1);
    tree.push_back (bypassed ? 2 : 3);
    appendCompressedInt (tree, 0);
    return tree;
}

// Our bytes with the wrapper's tail around the tree; the size field is the
// tree's own size unless given.
inline Bytes withTail (const Bytes& plugin, const Bytes& tree, std::optional<std::uint64_t> sizeField = {})
{
    Bytes state = plugin;
    state.resize (state.size() + 8, 0);
    append (state, tree);

    const auto size = sizeField.value_or (tree.size());

    for (int i = 0; i < 8; ++i)
        state.push_back (std::uint8_t (size >> (8 * i)));

    appendText (state, identifier, false);
    return state;
}

// What today's build saves.
inline Bytes saved (bool align, int delayMs, bool bypassed)
{
    return withTail (ours (align, delayMs), bypassTree (bypassed));
}

// A tree of `bytes` bytes nested one child per 5 bytes: type "a", no
// property, one child; the innermost has none.
inline Bytes nestedChildren (std::size_t bytes)
{
    Bytes tree;
    tree.reserve (bytes);

    while (tree.size() + 5 + 4 <= bytes)
        tree.insert (tree.end(), { 'a', 0, 0, 1, 1 });

    tree.insert (tree.end(), { 'a', 0, 0, 0 });
    return tree;
}

// The wrapper's tree, `bytes` long, whose "Bypass" holds nested var arrays:
// each level a var (size 1, marker 7) with one element.
inline Bytes nestedArrays (std::size_t bytes)
{
    Bytes tree;
    tree.reserve (bytes);
    appendText (tree, identifier, true);
    appendCompressedInt (tree, 1);
    appendText (tree, "Bypass", true);

    while (tree.size() + 5 + 3 + 1 <= bytes)
        tree.insert (tree.end(), { 1, 1, 7, 1, 1 });

    tree.insert (tree.end(), { 1, 1, 2 }); // the innermost element: true
    tree.push_back (0);                     // no children
    return tree;
}

// A tree that names 2^31 - 1 children and holds none.
inline Bytes hugeChildCount()
{
    Bytes tree;
    appendText (tree, identifier, true);
    appendCompressedInt (tree, 0);
    appendCompressedInt (tree, 0x7fffffff);
    return tree;
}

// The wrapper's tree whose "Bypass" is a binary var of 2^31 - 1 bytes,
// of which none follow.
inline Bytes hugeBinaryProperty()
{
    Bytes tree;
    appendText (tree, identifier, true);
    appendCompressedInt (tree, 1);
    appendText (tree, "Bypass", true);
    appendCompressedInt (tree, 0x7fffffff);
    tree.push_back (8);
    appendCompressedInt (tree, 0);
    return tree;
}

// Our 5 bytes as the processor reads them: "MV", version 1, align <= 1,
// delay <= 250. Written here from the format, not from the decoder.
inline bool oursValid (const std::uint8_t* b, std::size_t size)
{
    return size == ourSize && b[0] == 'M' && b[1] == 'V' && b[2] == 1 && b[3] <= 1 && b[4] <= 250;
}

// What restoring `state` over `current` (a state today's build saved)
// leaves: the state the plug-in then saves, and whether the wrapper took
// the state at all (false: refused, nothing changed).
struct Outcome
{
    Bytes saved;
    bool accepted = true;
};

inline Outcome restore (const Bytes& current, const std::uint8_t* state, std::size_t size)
{
    const Bytes currentOurs (current.begin(), current.begin() + ourSize);
    const auto currentTree = Bytes (current.begin() + ourSize + 8, current.end() - 8 - identifierSize);
    const bool currentBypass = currentTree == bypassTree (true);

    auto pluginSize = size;
    auto bypass = currentBypass;

    if (size >= identifierSize + 8 && std::memcmp (state + size - identifierSize, identifier, identifierSize) == 0)
    {
        std::uint64_t treeSize = 0;

        for (int i = 0; i < 8; ++i)
            treeSize |= std::uint64_t (state[size - identifierSize - 8 + std::size_t (i)]) << (8 * i);

        if (size < framingSize || treeSize > size - framingSize)
            return { current, false };

        pluginSize = size - framingSize - std::size_t (treeSize);
        const Bytes tree (state + pluginSize + 8, state + pluginSize + 8 + treeSize);

        if (tree == bypassTree (true))
            bypass = true;
        else if (tree == bypassTree (false))
            bypass = false;
    }

    const auto newOurs = oursValid (state, pluginSize) ? Bytes (state, state + ourSize) : currentOurs;
    return { withTail (newOurs, bypassTree (bypass)), true };
}

// What a hostile or odd state may change: nothing, our 5 bytes, the bypass
// value alone, or both.
enum class Taken { nothing, ours, bypass, all };

struct Row
{
    std::string name;
    Bytes state;
    Taken taken;
    bool bypassed = true; // the bypass value taken, where one is
};

inline constexpr std::size_t mebibyte = 1 << 20;

// The states a corrupt or crafted project file may hold. Our bytes are
// always "MV" 1 1 250 (align on, 250 ms), the tree's bypass is on.
inline std::vector<Row> stateTable()
{
    const auto mine = ours (true, 250);
    const auto tree = bypassTree (true);
    const auto whole = mine.size() + framingSize + tree.size();

    Bytes truncated (tree.begin(), tree.end() - 1);
    Bytes refusedOurs = mine;
    refusedOurs[2] = 2;

    // A VST2 bank whose header names 2^31 - 1 programs: the wrapper reads
    // no VST2 state, so it is plain bytes to it.
    Bytes vst2Bank;
    for (const char* field : { "CcnK", "\0\0\0\0", "FxBk", "\0\0\0\1", "Mrvx", "\0\0\0\1", "\x7f\xff\xff\xff", "\0\0\0\0" })
        vst2Bank.insert (vst2Bank.end(), field, field + 4);
    vst2Bank.resize (vst2Bank.size() + 124, 0);

    Bytes sizeAndIdentifier (8, 0);
    appendText (sizeAndIdentifier, identifier, false);

    std::vector<Row> rows;
    const auto add = [&rows] (std::string name, Bytes state, Taken taken, bool bypassed = true)
    {
        rows.push_back ({ std::move (name), std::move (state), taken, bypassed });
    };

    add ("size 2^40 + 100",               withTail (mine, tree, (std::uint64_t (1) << 40) + 100), Taken::nothing);
    add ("size 2^63",                     withTail (mine, tree, std::uint64_t (1) << 63),         Taken::nothing);
    add ("size 2^64 - 1",                 withTail (mine, tree, ~std::uint64_t (0)),              Taken::nothing);
    add ("size of the whole block",       withTail (mine, tree, whole),                           Taken::nothing);
    add ("size one byte too large",       withTail (mine, tree, whole - framingSize + 1),         Taken::nothing);
    add ("size that just fits",           withTail (mine, tree, whole - framingSize),             Taken::nothing);
    add ("size INT_MAX",                  withTail (mine, tree, 0x7fffffff),                      Taken::nothing);
    add ("size and identifier alone",     sizeAndIdentifier,                                      Taken::nothing);
    add ("children nested 2 MiB deep",    withTail (mine, nestedChildren (2 * mebibyte)),         Taken::ours);
    add ("children nested 16 MiB deep",   withTail (mine, nestedChildren (16 * mebibyte)),        Taken::ours);
    add ("var arrays nested 2 MiB deep",  withTail (mine, nestedArrays (2 * mebibyte)),           Taken::ours);
    add ("child count 2^31 - 1",          withTail (mine, hugeChildCount()),                      Taken::ours);
    add ("binary property of 2 GiB",      withTail (mine, hugeBinaryProperty()),                  Taken::ours);
    add ("truncated tree",                withTail (mine, truncated),                             Taken::ours);
    add ("identifier alone",              Bytes (identifier, identifier + identifierSize),        Taken::nothing);
    add ("the wrapper's tree, bypass on", withTail (mine, tree),                                  Taken::all);
    add ("the wrapper's tree, bypass off", withTail (mine, bypassTree (false)),                   Taken::all, false);
    add ("our 5 bytes alone",             mine,                                                   Taken::ours);
    add ("the wrapper's tree after bytes we refuse", withTail (refusedOurs, tree),               Taken::bypass);
    add ("a VST2 bank of 2^31 - 1 programs", vst2Bank,                                            Taken::nothing);
    return rows;
}

} // namespace componentstates
