/*
 * UnicodeNFC.cpp -- canonical decomposition, canonical ordering and
 * canonical composition over the generated tables of UnicodeNFC.inc.
 */
#include "UnicodeNFC.h"

#include "fskit.h"
#include "utf8.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Both first and last lie inside the range. combiningClass searches by first, so the table has to
// be sorted by it, with no ranges that overlap.
struct CombiningRange {
    uint32_t first, last;
    uint8_t cls;
};
// One step of a decomposition: second is 0 when cp maps to a single character, and the parts may
// decompose further.
struct Decomposition {
    uint32_t cp, first, second;
};
struct Composition {
    uint32_t first, second, composed;
};

#include "UnicodeNFC.inc"

// Hangul syllables are worked out by arithmetic instead of table entries. kTBase lies one below
// the first trailing consonant, so index 0 can mean that there is none; kNCount is 21 * 28 = 588
// and kSCount is 19 * 588 = 11172.
constexpr uint32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr uint32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount, kSCount = kLCount * kNCount;

uint8_t combiningClass(uint32_t cp)
{
    if (cp < 0x300)
        return 0;
    const CombiningRange *end = kCombiningClass + sizeof kCombiningClass / sizeof kCombiningClass[0];
    // The search finds the first range that starts after cp, so the one before it is the sole
    // candidate; cp may still lie past its end, in a gap.
    const CombiningRange *it =
        std::upper_bound(kCombiningClass, end, cp, [](uint32_t c, const CombiningRange &r) { return c < r.first; });
    if (it == kCombiningClass)
        return 0;
    --it;
    return cp <= it->last ? it->cls : 0;
}

const Decomposition *decomposition(uint32_t cp)
{
    const Decomposition *end = kDecomposition + sizeof kDecomposition / sizeof kDecomposition[0];
    const Decomposition *it =
        std::lower_bound(kDecomposition, end, cp, [](const Decomposition &d, uint32_t c) { return d.cp < c; });
    return it != end && it->cp == cp ? it : nullptr;
}

void decompose(uint32_t cp, std::vector<uint32_t> &out, int depth = 0)
{
    if (cp >= kSBase && cp < kSBase + kSCount) {
        // U+AC01 gives s = 1 and so U+1100, U+1161 and, as 1 % 28 is not 0, U+11A8; U+AC00 gives
        // the first two alone.
        uint32_t s = cp - kSBase;
        out.push_back(kLBase + s / kNCount);
        out.push_back(kVBase + (s % kNCount) / kTCount);
        if (s % kTCount)
            out.push_back(kTBase + s % kTCount);
        return;
    }
    // The depth limit ends the recursion whatever the table holds: a character reached at depth 8
    // is kept as it stands.
    const Decomposition *d = depth < 8 ? decomposition(cp) : nullptr;
    if (!d) {
        out.push_back(cp);
        return;
    }
    decompose(d->first, out, depth + 1);
    if (d->second)
        decompose(d->second, out, depth + 1);
}

/* The composed character of a pair, or 0. */
uint32_t composePair(uint32_t a, uint32_t b)
{
    if (a >= kLBase && a < kLBase + kLCount && b >= kVBase && b < kVBase + kVCount)
        return kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
    // The syllable must not have a trailing consonant yet (its index is a multiple of 28), and b
    // must lie above kTBase: U+AC00 with U+11A8 gives U+AC01.
    if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase && b < kTBase + kTCount)
        return a + (b - kTBase);
    const Composition *end = kComposition + sizeof kComposition / sizeof kComposition[0];
    const Composition *it = std::lower_bound(kComposition, end, std::make_pair(a, b),
                                             [](const Composition &c, const std::pair<uint32_t, uint32_t> &k) {
                                                 return c.first < k.first || (c.first == k.first && c.second < k.second);
                                             });
    return it != end && it->first == a && it->second == b ? it->composed : 0;
}


} // namespace

std::string composedForm(const std::string &utf8)
{
    bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii)
        return utf8;
    std::vector<uint32_t> in;
    if (!fskit::decodeUTF8(utf8, &in))
        return utf8;
    std::vector<uint32_t> d;
    d.reserve(in.size() * 2);
    for (uint32_t cp : in)
        decompose(cp, d);
    /* canonical order: each run of non-starters sorted (stably) by class */
    for (size_t i = 0; i < d.size();) {
        if (combiningClass(d[i]) == 0) {
            i++;
            continue;
        }
        size_t j = i;
        while (j < d.size() && combiningClass(d[j]) != 0)
            j++;
        // Marks of equal class must keep their order, since swapping them would make a different
        // text.
        std::stable_sort(d.begin() + static_cast<std::ptrdiff_t>(i), d.begin() + static_cast<std::ptrdiff_t>(j),
                         [](uint32_t a, uint32_t b) { return combiningClass(a) < combiningClass(b); });
        i = j;
    }
    /* canonical composition: a character joins the last starter unless a
     * character between them has class 0 or a class not below its own */
    std::vector<uint32_t> c;
    c.reserve(d.size());
    size_t starter = SIZE_MAX;
    int lastClass = -1; /* class of the last character kept after the starter; -1 none */
    for (uint32_t cp : d) {
        int cls = combiningClass(cp);
        // With a mark of class 220 kept after the starter, one of class 230 may still join it,
        // while a second 220 is blocked; a class 0 character can join when nothing was kept in
        // between.
        bool blocked = lastClass != -1 && (lastClass == 0 || lastClass >= cls);
        if (starter != SIZE_MAX && !blocked) {
            if (uint32_t composed = composePair(c[starter], cp)) {
                c[starter] = composed;
                // A character that merged is not kept, so lastClass stays as it was and does not
                // block the next one.
                continue;
            }
        }
        if (cls == 0) {
            starter = c.size();
            lastClass = -1;
        } else {
            lastClass = cls;
        }
        c.push_back(cp);
    }
    std::string out;
    out.reserve(utf8.size());
    for (uint32_t cp : c)
        utf8::append(&out, cp);
    return out;
}
