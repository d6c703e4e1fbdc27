// The maker's root page reduced to the newest Windows download link. A
// byte-wise tag scanner, not an HTML parser: case-sensitive, no character
// references, only comments, script and style blocks and "<a" tags are
// recognised. One pass over the body, in place.
//
// The pass goes 64 bytes at a time. A block scanner (SIMD where there is
// one) marks each '<', each '>' and each '<' whose next byte may begin
// "a", "!--", "script" or "style", and checks the bytes for 0x00 on the way.
// One addition per block then finds the '<' that start tags (see
// ChunkStarts). Only the marked starts are looked at, and most of those,
// links too short for a download link and comments closed by their first
// '>', are settled from the masks too: an ordinary tag costs only its bits.
#include "DownloadPage.h"

#include "UpdateChecker.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined (__x86_64__) || defined (_M_X64)
 // SSE2 always; AVX2 when the processor has it, chosen at run time.
 #define MORVANIX_X64_SCAN 1
 #include <immintrin.h>
#else
 #define MORVANIX_X64_SCAN 0
#endif

#if defined (_MSC_VER) && ! defined (__clang__)
 #include <intrin.h>
 #define MORVANIX_ALWAYS_INLINE __forceinline
 #define MORVANIX_NOINLINE __declspec (noinline)
 #define MORVANIX_AVX2_TARGET
#else
 #define MORVANIX_ALWAYS_INLINE inline __attribute__ ((always_inline))
 #define MORVANIX_NOINLINE __attribute__ ((noinline))
 #define MORVANIX_AVX2_TARGET __attribute__ ((target ("avx2")))
#endif

namespace cw
{

namespace
{

// HTML's white space without vertical tab.
bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool isDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool startsWith (std::string_view text, std::string_view prefix) noexcept
{
    return text.size() >= prefix.size() && std::memcmp (text.data(), prefix.data(), prefix.size()) == 0;
}

void skipSpace (std::string_view& text) noexcept
{
    size_t i = 0;

    while (i < text.size() && isSpace (text[i]))
        ++i;

    text.remove_prefix (i);
}

bool readComponent (std::string_view& text, int32_t& value) noexcept
{
    constexpr size_t maxDigits = 6;

    if (text.empty() || ! isDigit (text[0]))
        return false;

    size_t n = 0;
    value = 0;

    while (n < text.size() && isDigit (text[n]))
    {
        if (n == maxDigits || (n == 1 && text[0] == '0'))
            return false;

        value = value * 10 + (text[n] - '0');
        ++n;
    }

    text.remove_prefix (n);
    return true;
}

bool readDot (std::string_view& text) noexcept
{
    if (text.empty() || text[0] != '.')
        return false;

    text.remove_prefix (1);
    return true;
}

VersionTriple ownVersion() noexcept
{
    std::string_view text { MORVANIX_VERSION };
    VersionTriple v;
    parseVersionTriple (text, v);
    return v;
}

//==============================================================================
// Bit i of a block's masks stands for byte i of the block.
constexpr int blockSize = 64;

// Blocks are marked and summed a chunk at a time (see scanBody).
constexpr size_t chunkBlocks = 16;

struct BlockMarks
{
    uint64_t opens = 0;  // '<'
    uint64_t marked = 0; // '>', and each '<' whose next byte may begin a link, comment, script or style
};

// The next bytes that mark a '<': 'a', '!' and 's', and '#', '1', '3', 'c'
// and 'q', which the byte-wise tests then pass over. One OR and one
// compare per byte.
constexpr char specialFold = 0x52;
constexpr char specialFolded = 0x73;
static_assert (('a' | specialFold) == specialFolded && ('!' | specialFold) == specialFolded
               && ('s' | specialFold) == specialFolded);

int lowestBit (uint64_t mask) noexcept
{
#if defined (_MSC_VER) && ! defined (__clang__)
    unsigned long i;
    _BitScanForward64 (&i, mask);
    return int (i);
#else
    return __builtin_ctzll (mask);
#endif
}

// a + b + carry (0 or 1); returns the carry out past bit 63.
MORVANIX_ALWAYS_INLINE uint64_t addWithCarry (uint64_t a, uint64_t b, uint64_t carry, uint64_t& sum) noexcept
{
#if MORVANIX_X64_SCAN
    unsigned long long s;
    const unsigned char out = _addcarry_u64 ((unsigned char) carry, a, b, &s);
    sum = s;
    return out;
#else
    const uint64_t partial = a + b;
    sum = partial + carry;
    return uint64_t (partial < a) | uint64_t (sum < partial);
#endif
}

// One chunk of blocks: their marks, and the tag starts among their marked '<'.
//
// Between tags, the scan takes the next '<' as a tag's start; in a tag it
// passes over every '<' up to the next '>'. So a '<' starts a tag exactly
// when the last '<' or '>' before it is a '>', or there is none since the
// scan was last between tags. For a block, with the carry in set when the
// scan is between tags at its start, the sum ~opens + closes + carry
// carries each '>' on to the first '<' after it: the '<' bits set in the
// sum are the tag starts. The carry out tells whether the block ends
// between tags: it is set when the last '<' or '>' is a '>', and passes the
// carry in through a block without either. A tag that never closes leaves
// no start after it: the scan's stop.
//
// The sums read comments, scripts and styles as ordinary tags. Each of them
// ends with a '>', after which the scan is between tags whichever way the
// bytes before were read: when the scan moves on past one, the sums from
// there on stand, and only the starts it has passed over go.
struct ChunkStarts
{
    BlockMarks marks[chunkBlocks + 1];   // the chunk's blocks and the one after them
    uint64_t specialStarts[chunkBlocks]; // the marked '<' that start tags
    uint32_t pending = 0;                // bit k: specialStarts[k] is not 0 and still to be looked at

    // The sum of the bits in `kept` of block k, whose marks are m; `between`
    // (0 or 1, kept out of branches, as it flips at random from block to
    // block) is the state where they begin on the way in and after the
    // block on the way out. Bits below `kept` then hold no '<' or '>': the
    // carry in runs through them as if it came in at the first kept bit.
    // Returns the block's special starts.
    MORVANIX_ALWAYS_INLINE uint64_t takeBlock (size_t k, BlockMarks m, uint64_t kept, uint64_t& between) noexcept
    {
        const uint64_t opens = m.opens & kept;
        const uint64_t marked = m.marked & kept;
        uint64_t sum;

        between = addWithCarry (~opens, marked & ~opens, between, sum);
        const uint64_t starts = sum & marked & opens;
        specialStarts[k] = starts;
        return starts;
    }

    // The scan has moved on to bit `from` of block k: the starts before it go.
    void passOverTo (size_t k, int from) noexcept
    {
        specialStarts[k] &= ~uint64_t (0) << from;
        pending &= ~((uint32_t (2) << k) - 1);
        pending |= uint32_t (specialStarts[k] != 0) << k;
    }
};

// The marks of the chunk that starts at block `first` (`count` blocks, and
// the one after them), and their sums from bit `fromBit` of block
// `takeFrom` on, with `between` the state there; leaves `between` the state
// after the chunk. Block 0 of a chunk is the block after the previous
// chunk: its marks are there already.
template <class Scanner>
MORVANIX_ALWAYS_INLINE void markChunkWith (ChunkStarts& chunk, std::string_view body, size_t first, size_t count,
                                           size_t takeFrom, int fromBit, uint64_t& between, typename Scanner::Low& low) noexcept
{
    // The scanners read the byte after the block: the blocks that have one
    // in the body go straight, the last through a copy padded with spaces,
    // which mark nothing and are not 0x00.
    const size_t wholeBlocks = (body.size() - 1) / blockSize;
    const size_t whole = std::min (count + 1, wholeBlocks - std::min (wholeBlocks, first));
    const uint64_t all = ~uint64_t (0);
    const uint64_t fromKept = all << fromBit;
    uint64_t state = between;
    uint32_t pending = 0;
    size_t i = 0;

    if (first != 0)
    {
        chunk.marks[0] = chunk.marks[chunkBlocks];

        if (takeFrom == 0)
            pending = uint32_t (chunk.takeBlock (0, chunk.marks[0], fromKept, state) != 0);

        i = 1;
    }

    // The blocks read straight, in loops that call nothing and so keep a
    // copy of `low` in a register: those before the sums start (after a
    // jump), the block they start in, those summed whole, and the one after
    // the chunk.
    typename Scanner::Low chunkLow = low;

    for (; i < whole && i < takeFrom; ++i)
        chunk.marks[i] = Scanner::marks (body.data() + (first + i) * blockSize, chunkLow);

    if (i < whole && i < count && i == takeFrom)
    {
        const BlockMarks m = Scanner::marks (body.data() + (first + i) * blockSize, chunkLow);
        chunk.marks[i] = m;
        pending |= uint32_t (chunk.takeBlock (i, m, fromKept, state) != 0) << i;
        ++i;
    }

    for (const size_t summed = std::min (whole, count); i < summed; ++i)
    {
        const BlockMarks m = Scanner::marks (body.data() + (first + i) * blockSize, chunkLow);
        chunk.marks[i] = m;
        pending |= uint32_t (chunk.takeBlock (i, m, all, state) != 0) << i;
    }

    for (; i < whole; ++i)
        chunk.marks[i] = Scanner::marks (body.data() + (first + i) * blockSize, chunkLow);

    low = chunkLow;

    for (; i <= count; ++i)
    {
        const size_t at = (first + i) * blockSize;
        BlockMarks m;

        if (at < body.size())
        {
            char padded[blockSize + 1];
            std::memset (padded, ' ', sizeof (padded));
            std::memcpy (padded, body.data() + at, body.size() - at);
            m = Scanner::marks (padded, low);
        }

        chunk.marks[i] = m;

        if (i < count && i >= takeFrom)
            pending |= uint32_t (chunk.takeBlock (i, m, i == takeFrom ? fromKept : all, state) != 0) << i;
    }

    chunk.pending = pending;
    between = state;
}

// A block scanner: marks (p, low) returns the marks of p[0..63], reading
// p[64] too (the byte after p[63]), and folds the bytes into `low` for the
// 0x00 check, which start (low) sets up and zeroSeen (low) reads.
// markChunk is markChunkWith on the scanner in a function of its own: out
// of line, its loops keep their registers. All three give the same marks.
struct PortableScanner
{
    using Low = bool; // a 0x00 went in

    static void start (Low& zero) noexcept { zero = false; }

    static MORVANIX_ALWAYS_INLINE BlockMarks marks (const char* p, Low& zero) noexcept
    {
        BlockMarks m;

        for (int i = 0; i < blockSize; ++i)
        {
            const uint64_t bit = uint64_t (1) << i;
            zero = zero || p[i] == 0;

            if (p[i] == '<')
            {
                m.opens |= bit;

                if (char (p[i + 1] | specialFold) == specialFolded)
                    m.marked |= bit;
            }
            else if (p[i] == '>')
            {
                m.marked |= bit;
            }
        }

        return m;
    }

    static bool zeroSeen (const Low& zero) noexcept { return zero; }

    static MORVANIX_NOINLINE void markChunk (ChunkStarts& chunk, std::string_view body, size_t first, size_t count,
                                             size_t takeFrom, int fromBit, uint64_t& between, Low& low) noexcept
    {
        markChunkWith<PortableScanner> (chunk, body, first, count, takeFrom, fromBit, between, low);
    }
};

#if MORVANIX_X64_SCAN
struct Sse2Scanner
{
    using Low = __m128i; // the smallest byte so far, per lane

    static void start (Low& low) noexcept { low = _mm_set1_epi8 (char (0xff)); }

    template <int offset>
    static MORVANIX_ALWAYS_INLINE void marks16 (const char* p, BlockMarks& m, Low& low) noexcept
    {
        const __m128i bytes = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p + offset));
        const __m128i next = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p + offset + 1));
        const __m128i open = _mm_cmpeq_epi8 (bytes, _mm_set1_epi8 ('<'));
        const __m128i close = _mm_cmpeq_epi8 (bytes, _mm_set1_epi8 ('>'));
        const __m128i special = _mm_and_si128 (open, _mm_cmpeq_epi8 (_mm_or_si128 (next, _mm_set1_epi8 (specialFold)),
                                                                     _mm_set1_epi8 (specialFolded)));
        low = _mm_min_epu8 (low, bytes);
        m.opens |= uint64_t (uint32_t (_mm_movemask_epi8 (open))) << offset;
        m.marked |= uint64_t (uint32_t (_mm_movemask_epi8 (_mm_or_si128 (close, special)))) << offset;
    }

    static MORVANIX_ALWAYS_INLINE BlockMarks marks (const char* p, Low& low) noexcept
    {
        BlockMarks m;
        marks16<0> (p, m, low);
        marks16<16> (p, m, low);
        marks16<32> (p, m, low);
        marks16<48> (p, m, low);
        return m;
    }

    static bool zeroSeen (const Low& low) noexcept
    {
        return _mm_movemask_epi8 (_mm_cmpeq_epi8 (low, _mm_setzero_si128())) != 0;
    }

    static MORVANIX_NOINLINE void markChunk (ChunkStarts& chunk, std::string_view body, size_t first, size_t count,
                                             size_t takeFrom, int fromBit, uint64_t& between, Low& low) noexcept
    {
        markChunkWith<Sse2Scanner> (chunk, body, first, count, takeFrom, fromBit, between, low);
    }
};

// Only its own functions are compiled for AVX2; marks inlines into
// markChunk, which is.
struct Avx2Scanner
{
    using Low = __m256i; // the smallest byte so far, per lane

    static MORVANIX_AVX2_TARGET void start (Low& low) noexcept { low = _mm256_set1_epi8 (char (0xff)); }

    template <int offset>
    static MORVANIX_AVX2_TARGET MORVANIX_ALWAYS_INLINE void marks32 (const char* p, BlockMarks& m, Low& low) noexcept
    {
        const __m256i bytes = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (p + offset));
        const __m256i next = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (p + offset + 1));
        const __m256i open = _mm256_cmpeq_epi8 (bytes, _mm256_set1_epi8 ('<'));
        const __m256i close = _mm256_cmpeq_epi8 (bytes, _mm256_set1_epi8 ('>'));
        const __m256i special = _mm256_and_si256 (open, _mm256_cmpeq_epi8 (_mm256_or_si256 (next, _mm256_set1_epi8 (specialFold)),
                                                                           _mm256_set1_epi8 (specialFolded)));
        low = _mm256_min_epu8 (low, bytes);
        m.opens |= uint64_t (uint32_t (_mm256_movemask_epi8 (open))) << offset;
        m.marked |= uint64_t (uint32_t (_mm256_movemask_epi8 (_mm256_or_si256 (close, special)))) << offset;
    }

    // Not forced inline: markChunkWith, which calls it, is not compiled for
    // AVX2 until it is inlined into markChunk.
    static MORVANIX_AVX2_TARGET inline BlockMarks marks (const char* p, Low& low) noexcept
    {
        BlockMarks m;
        marks32<0> (p, m, low);
        marks32<32> (p, m, low);
        return m;
    }

    static MORVANIX_AVX2_TARGET bool zeroSeen (const Low& low) noexcept
    {
        return _mm256_movemask_epi8 (_mm256_cmpeq_epi8 (low, _mm256_setzero_si256())) != 0;
    }

    static MORVANIX_AVX2_TARGET MORVANIX_NOINLINE void markChunk (ChunkStarts& chunk, std::string_view body, size_t first,
                                                                  size_t count, size_t takeFrom, int fromBit,
                                                                  uint64_t& between, Low& low) noexcept
    {
        markChunkWith<Avx2Scanner> (chunk, body, first, count, takeFrom, fromBit, between, low);
    }
};

bool processorHasAvx2() noexcept
{
 #if defined (_MSC_VER) && ! defined (__clang__)
    int info[4];
    __cpuid (info, 0);

    if (info[0] < 7)
        return false;

    // AVX2 in the processor, and the system saving the YMM registers.
    __cpuid (info, 1);
    const bool ymmSaved = (info[2] & (1 << 27)) != 0 && (info[2] & (1 << 28)) != 0 && (_xgetbv (0) & 6) == 6;
    __cpuidex (info, 7, 0);
    return ymmSaved && (info[1] & (1 << 5)) != 0;
 #else
    return __builtin_cpu_supports ("avx2");
 #endif
}
#endif

//==============================================================================
// The '>' of the first "-->" whose '>' is at or after `from`, or null.
// from[-2] must be inside the body.
const char* findCommentClose (const char* from, const char* end) noexcept
{
    while (from < end)
    {
        const auto* close = static_cast<const char*> (std::memchr (from, '>', size_t (end - from)));

        if (close == nullptr)
            return nullptr;

        if (close[-1] == '-' && close[-2] == '-')
            return close;

        from = close + 1;
    }

    return nullptr;
}

// The shortest tag, up to its '>', that can hold a download link:
// <a href="/downloads/Morvanix-Windows-VST3-1.0.0-x64.zip"
constexpr size_t shortestLinkTag = std::string_view ("<a href=\"/").size() + downloadLink::prefix.size()
                                 + std::string_view ("1.0.0").size() + downloadLink::suffix.size() + 1;

// Bit j stands for a '>' at tag[1 + j]: one of these closes a tag too early
// for a download link.
constexpr uint64_t shortLinkTagCloses = (uint64_t (1) << (shortestLinkTag - 1)) - 1;
static_assert (shortestLinkTag - 1 < 64);

// A link tag (from "<a" up to its '>') against the best link so far.
void considerLink (std::string_view tag, VersionTriple& best, UpdateResult& result)
{
    static const VersionTriple current = ownVersion();

    auto link = findHrefValue (tag.substr (2));

    if (startsWith (link, UpdateChecker::baseUrl))
        link.remove_prefix (UpdateChecker::baseUrl.size());
    else if (! link.empty() && link[0] == '/')
        link.remove_prefix (1);
    else
        return;

    if (! startsWith (link, downloadLink::prefix))
        return;

    link.remove_prefix (downloadLink::prefix.size());
    const char* const versionStart = link.data();
    VersionTriple candidate;

    if (! parseVersionTriple (link, candidate) || candidate.x == 0 || link != downloadLink::suffix)
        return;

    // The first link of the highest version wins.
    if (! (best < candidate))
        return;

    best = candidate;
    result.version.assign (versionStart, size_t (link.data() - versionStart));
    result.build = 0;
    result.found = true;
    result.newer = current < candidate;
}

// Whether the 'z' at tag[i] may end a download link above `best`, the only
// kind that changes the result: it is the 'z' of "-x64.zip" followed by a
// quote (the end of the href value), and between the suffix and the '-'
// before it (the end of the link prefix) is a version above `best`. Far
// cheaper than considerLink, and false for most link tags, download links
// to older versions among them.
bool mayEndLinkAbove (std::string_view tag, size_t i, const VersionTriple& best) noexcept
{
    constexpr size_t zAt = downloadLink::suffix.size() - 3;
    constexpr size_t longestVersion = std::string_view ("999999.999999.999999").size();
    static_assert (downloadLink::suffix[zAt] == 'z' && downloadLink::prefix.back() == '-');

    if (i < zAt || i + 3 >= tag.size() || (tag[i + 3] != '"' && tag[i + 3] != '\'')
        || tag.substr (i - zAt, downloadLink::suffix.size()) != downloadLink::suffix)
        return false;

    const size_t suffixAt = i - zAt;
    size_t versionAt = suffixAt;

    while (versionAt > 0 && suffixAt - versionAt <= longestVersion && tag[versionAt - 1] != '-')
        --versionAt;

    if (versionAt == 0 || suffixAt - versionAt > longestVersion)
        return false;

    std::string_view text = tag.substr (versionAt, suffixAt - versionAt);
    VersionTriple version;
    return parseVersionTriple (text, version) && text.empty() && version.x != 0 && best < version;
}

// What a marked tag start turns out to be.
struct Settled
{
    enum Kind { ordinary, skipTo, stop } kind = ordinary;
    const char* at = nullptr; // skipTo: where the scan goes on, between tags
};

// The exact look at a marked tag start that the masks could not settle.
// Bit j of `closesAhead` and `opensAhead` stands for a '>' or '<' at
// tag[1 + j] (the 64 bytes after the '<').
Settled settleSpecial (const char* tag, const char* end, uint64_t closesAhead, uint64_t opensAhead,
                       VersionTriple& best, UpdateResult& result)
{
    const std::string_view rest (tag, size_t (end - tag)); // 2 bytes or more: a marked '<' has a next byte

    if (rest[1] == 'a')
    {
        if ((closesAhead & shortLinkTagCloses) != 0 || rest.size() < 3 || ! isSpace (rest[2]))
            return {};

        // On to the tag's '>' (not among the bytes the mask has just ruled
        // out), with a look at each 'z' from where the shortest link's
        // suffix has it.
        bool mayRaise = false;
        size_t i = shortestLinkTag - 4;

        for (; i < rest.size() && rest[i] != '>'; ++i)
            mayRaise = mayRaise || (rest[i] == 'z' && mayEndLinkAbove (rest, i, best));

        if (i == rest.size())
            return { Settled::stop };

        if (mayRaise)
            considerLink (rest.substr (0, i), best, result);

        return {};
    }

    if (rest.size() < 4)
        return {};

    if (rest[1] == '!')
    {
        if (rest[2] != '-' || rest[3] != '-')
            return {};

        if (rest.size() < 4 + 3)
            return { Settled::stop };

        const char* const close = findCommentClose (tag + 6, end);

        if (close == nullptr)
            return { Settled::stop };

        return { Settled::skipTo, close + 1 };
    }

    if (rest[1] == 's' && (startsWith (rest, "<script") || startsWith (rest, "<style")))
    {
        const std::string_view closing = rest[2] == 'c' ? "</script>" : "</style>";

        if (rest.size() < closing.size())
            return { Settled::stop };

        // Mostly one of the next few '<' closes it; past the 64 bytes the
        // search goes on byte by byte.
        for (; opensAhead != 0; opensAhead &= opensAhead - 1)
        {
            const size_t at = 1 + size_t (lowestBit (opensAhead));

            if (rest.size() > at + 1 && rest[at + 1] == '/' && startsWith (rest.substr (at), closing))
                return { Settled::skipTo, tag + at + closing.size() };
        }

        const auto close = rest.find (closing, 1 + blockSize);

        if (close == std::string_view::npos)
            return { Settled::stop };

        return { Settled::skipTo, tag + close + closing.size() };
    }

    return {};
}

// What the block loop and its rare way out share.
struct PageScan
{
    explicit PageScan (std::string_view b) noexcept : body (b) {}

    const std::string_view body;
    const char* const end = body.data() + body.size();
    VersionTriple best;
    UpdateResult result;
    size_t resumeAt = 0; // the scan goes on here; bytes before it are passed over
};

enum class Settling
{
    ordinary, // an ordinary tag's start after all
    stop,     // the scan ends
    moved     // the scan moved on past a comment, script or style: fewer starts are pending
};

// The marked start at bit `at` of the chunk's block b that the block loop
// could not settle. Out of line, so that the loop keeps its registers.
MORVANIX_NOINLINE Settling settleStart (PageScan& scan, ChunkStarts& chunk, size_t chunkAt, size_t count,
                                        size_t b, int at, uint64_t closesAhead)
{
    const char* const tag = scan.body.data() + chunkAt + b * blockSize + size_t (at);
    const uint64_t opensAhead = ((chunk.marks[b].opens >> at) >> 1) | (chunk.marks[b + 1].opens << (blockSize - 1 - at));
    const Settled settled = settleSpecial (tag, scan.end, closesAhead, opensAhead, scan.best, scan.result);

    if (settled.kind == Settled::ordinary)
        return Settling::ordinary;

    if (settled.kind == Settled::stop)
        return Settling::stop;

    // Between tags again at settled.at, in this chunk or a later one.
    scan.resumeAt = size_t (settled.at - scan.body.data());

    if (scan.resumeAt >= chunkAt + count * blockSize)
        chunk.pending = 0;
    else
        chunk.passOverTo ((scan.resumeAt - chunkAt) / blockSize, int ((scan.resumeAt - chunkAt) % blockSize));

    return Settling::moved;
}

// The scan of a body of a valid size, a chunk of blocks at a time: first
// their marks and sums, then their special starts. The scanner checks each
// byte it marks for 0x00 (those the scan passes over included); after a
// stop, memchr checks the bytes it has not reached.
template <class Scanner>
UpdateResult scanBody (std::string_view body)
{
    PageScan scan (body);
    ChunkStarts chunk;
    const BlockMarks* const marks = chunk.marks;
    const char* const end = scan.end;
    const size_t blocks = (body.size() + blockSize - 1) / blockSize;
    typename Scanner::Low low;
    Scanner::start (low);
    uint64_t betweenTags = 1;
    size_t markedTo = 0; // bytes before it have been through the scanner

    for (size_t first = 0; first < blocks; first += chunkBlocks)
    {
        const size_t count = std::min (chunkBlocks, blocks - first);
        const size_t chunkAt = first * blockSize;

        // The sums start at block 0, or where the scan resumes in this chunk.
        const bool resumesHere = scan.resumeAt > chunkAt;
        const size_t takeFrom = resumesHere ? (scan.resumeAt - chunkAt) / blockSize : 0;
        const int fromBit = resumesHere ? int ((scan.resumeAt - chunkAt) % blockSize) : 0;

        if (resumesHere)
            betweenTags = 1;

        Scanner::markChunk (chunk, body, first, count, takeFrom, fromBit, betweenTags, low);
        markedTo = std::min (body.size(), (first + count + 1) * blockSize);

        for (uint32_t pending = chunk.pending; pending != 0;)
        {
            const size_t b = size_t (lowestBit (pending));
            pending &= pending - 1;

            const char* const block = body.data() + chunkAt + b * blockSize;
            const uint64_t closes = marks[b].marked & ~marks[b].opens;
            const uint64_t followingCloses = marks[b + 1].marked & ~marks[b + 1].opens;

            for (uint64_t todo = chunk.specialStarts[b]; todo != 0;)
            {
                const int at = lowestBit (todo);
                todo &= todo - 1;

                const char* const tag = block + at;

                // The '>' of the 64 bytes after the '<': bit j for tag[1 + j].
                const uint64_t ahead = ((closes >> at) >> 1) | (followingCloses << (blockSize - 1 - at));

                // Most marked starts turn out ordinary tags, and are told
                // apart here: links too short for a download link, comments
                // that their first '>' closes (the scan then goes on just as
                // after an ordinary tag), "<!DOCTYPE", the odd "<c" or "<q".
                if (end - tag >= 4)
                {
                    const char second = tag[1];

                    if (second == 'a')
                    {
                        if ((ahead & shortLinkTagCloses) != 0)
                            continue;
                    }
                    else if (second == '!')
                    {
                        const int j = ahead != 0 ? lowestBit (ahead) : 1; // that '>' is tag[1 + j]

                        if (tag[2] != '-' || tag[3] != '-' || (j >= 5 && tag[j] == '-' && tag[j - 1] == '-'))
                            continue;
                    }
                    else if (second != 's')
                    {
                        continue;
                    }
                }

                chunk.pending = pending;
                const Settling settling = settleStart (scan, chunk, chunkAt, count, b, at, ahead);

                if (settling == Settling::stop)
                    goto stopped;

                if (settling == Settling::moved)
                {
                    pending = chunk.pending;
                    break;
                }
            }
        }
    }

stopped:
    if (Scanner::zeroSeen (low) || (markedTo < body.size() && std::memchr (body.data() + markedTo, 0, body.size() - markedTo) != nullptr))
        return {};

    return std::move (scan.result);
}

} // namespace

std::string_view findHrefValue (std::string_view text) noexcept
{
    for (;;)
    {
        skipSpace (text);

        if (text.empty())
            return {};

        size_t nameEnd = 0;

        while (nameEnd < text.size() && ! isSpace (text[nameEnd]) && text[nameEnd] != '=')
            ++nameEnd;

        if (nameEnd == text.size() || nameEnd == 0)
            return {};

        const auto name = text.substr (0, nameEnd);
        text.remove_prefix (nameEnd);
        skipSpace (text);

        if (text.empty())
            return {};

        // A name without "=" is a bare attribute; the next one starts here.
        if (text[0] != '=')
            continue;

        text.remove_prefix (1);
        skipSpace (text);

        if (text.empty())
            return {};

        // Unquoted values end the search for this tag.
        const char quote = text[0];

        if ((quote != '"' && quote != '\'') || text.size() == 1)
            return {};

        const auto close = text.find (quote, 1);

        if (close == std::string_view::npos)
            return {};

        if (name == "href")
            return text.substr (1, close - 1);

        text.remove_prefix (close + 1);
    }
}

bool parseVersionTriple (std::string_view& text, VersionTriple& version) noexcept
{
    return readComponent (text, version.x) && readDot (text)
        && readComponent (text, version.y) && readDot (text)
        && readComponent (text, version.z);
}

bool pageScannerAvailable (PageScanner scanner) noexcept
{
    switch (scanner)
    {
        case PageScanner::portable:
            return true;

        case PageScanner::sse2:
            return MORVANIX_X64_SCAN != 0;

        case PageScanner::avx2:
        {
#if MORVANIX_X64_SCAN
            static const bool avx2 = processorHasAvx2();
            return avx2;
#else
            return false;
#endif
        }
    }

    return false;
}

UpdateResult parsePageWith (PageScanner scanner, std::string_view body)
{
    if (body.empty() || body.size() > UpdateChecker::maxPageBytes || ! pageScannerAvailable (scanner))
        return {};

    switch (scanner)
    {
#if MORVANIX_X64_SCAN
        case PageScanner::avx2: return scanBody<Avx2Scanner> (body);
        case PageScanner::sse2: return scanBody<Sse2Scanner> (body);
#else
        case PageScanner::avx2:
        case PageScanner::sse2: break;
#endif
        case PageScanner::portable: return scanBody<PortableScanner> (body);
    }

    return {};
}

UpdateResult UpdateChecker::parsePage (std::string_view body)
{
#if MORVANIX_X64_SCAN
    return parsePageWith (pageScannerAvailable (PageScanner::avx2) ? PageScanner::avx2 : PageScanner::sse2, body);
#else
    return parsePageWith (PageScanner::portable, body);
#endif
}

} // namespace cw
