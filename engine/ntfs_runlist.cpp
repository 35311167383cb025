/*
 * ntfs_runlist.cpp -- runlists: the map from an attribute's virtual
 * clusters (VCNs) to the volume's logical clusters (LCNs).
 *
 * Mapping pairs are decoded from untrusted disks: every field is checked,
 * all arithmetic is overflow-safe, and a decoded run never lies outside the
 * volume. Malformed input answers -5.
 *
 * Runs are kept sorted by VCN without gaps; a sparse run has LCN -1 and
 * reads as zeros.
 *
 * Layer 10 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

// Size of the first allocation made by ntfs_rl_push. Later growth doubles it (8, 16, 32 and so on)
// until rl_reserve clamps it to the run cap.
constexpr uint64_t RL_FIRST_CAPACITY = 8;
/* Bytes of a stream must stay below 2^62. */
constexpr uint64_t RL_BYTE_LIMIT = 1ull << 62;

/* Makes room for at least `needed` runs, growing to `wanted` (clamped to the run cap). */
int rl_reserve(ntfs_runlist *rl, uint64_t needed, uint64_t wanted)
{
    if (needed <= rl->capacity)
        return NTFS_OK;
    if (needed > NTFS_RL_MAX_RUNS)
        return NTFS_EIO;
    // Clamping comes before raising, and needed has already passed the cap, so the final size lies
    // between needed and NTFS_RL_MAX_RUNS.
    if (wanted > NTFS_RL_MAX_RUNS)
        wanted = NTFS_RL_MAX_RUNS;
    if (wanted < needed)
        wanted = needed;
    // The result goes into a temporary because a failed realloc leaves the old block allocated. rl
    // still owns that block, and its count and capacity stay true.
    void *p = std::realloc(rl->runs, wanted * sizeof(ntfs_run));
    if (!p)
        return NTFS_ENOMEM;
    rl->runs = static_cast<ntfs_run *>(p);
    rl->capacity = wanted;
    return NTFS_OK;
}

/* Bytes from cluster `clusters` counted in bytes, saturating instead of wrapping. */
uint64_t clusters_to_bytes_sat(uint64_t clusters, uint32_t shift)
{
    // With shift 12 the largest count that fits is 2^52 - 1, so 2^52 clusters answer UINT64_MAX.
    if (clusters > (UINT64_MAX >> shift))
        return UINT64_MAX;
    return clusters << shift;
}

/* Reads n (1..8) little-endian bytes. */
uint64_t read_le(const uint8_t *p, unsigned n)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < n; i++)
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

// Stores the low n bytes, least significant first, and drops the rest, so n must come from the
// matching size function. Negative values arrive as two's complement and are restored by sign
// extension in ntfs_rl_decode.
void write_le(uint8_t *p, uint64_t v, unsigned n)
{
    for (unsigned i = 0; i < n; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

/* Shortest number of bytes in which v reads back as a positive signed value. */
unsigned length_field_size(uint64_t v)
{
    unsigned n = 1;
    // The top bit of the last byte must stay clear, or the decoder would see a negative length:
    // 127 takes one byte, 128 takes two (80 00).
    while (n < 8 && v >= (1ull << (8 * n - 1)))
        n++;
    return n;
}

/* Shortest number of bytes (at least one) holding v as a signed value. */
unsigned offset_field_size(int64_t v)
{
    unsigned n = 1;
    while (n < 8) {
        // One byte covers -128 to 127, so 128 needs two. The loop stops before n reaches 8, which
        // keeps the shift within 55 bits.
        int64_t lo = -(static_cast<int64_t>(1) << (8 * n - 1));
        int64_t hi = (static_cast<int64_t>(1) << (8 * n - 1)) - 1;
        if (v >= lo && v <= hi)
            break;
        n++;
    }
    return n;
}

enum transfer_kind { XFER_READ, XFER_WRITE, XFER_ZERO };

// Moves a byte range piece by piece, each piece ending at the end of its run or of the request.
// Just the buffer that matches kind is used, so callers pass null for the other. An error part way
// leaves the earlier pieces done.
int rl_transfer(ntfs_volume *vol, const ntfs_runlist *rl, uint64_t offset, void *rbuf, const void *wbuf,
                uint64_t length, transfer_kind kind)
{
    if (length == 0)
        return NTFS_OK;
    if (!vol || !rl)
        return NTFS_EINVAL;
    const uint32_t shift = vol->cluster_shift;
    if (shift > 62)
        return NTFS_EIO;
    // Makes offset + done in the loop unable to wrap, since done stays below length.
    if (length > UINT64_MAX - offset)
        return NTFS_EIO;
    const uint64_t cluster_mask = (1ull << shift) - 1;
    uint64_t done = 0;
    while (done < length) {
        const uint64_t pos = offset + done;
        const uint64_t vcn = pos >> shift;
        const ntfs_run *run = ntfs_rl_find(rl, vcn);
        if (!run)
            return NTFS_EIO;
        const uint64_t into_run = vcn - run->vcn;           /* clusters */
        // At least 1, because ntfs_rl_find returns a run that contains vcn. That makes piece
        // nonzero and the loop advance. Example with shift 12, offset 5000 and a run of 3 clusters
        // at VCN 0: vcn is 1, within is 904, two clusters are left and piece is 8192 - 904 = 7288.
        const uint64_t left_clusters = run->length - into_run;
        const uint64_t within = pos & cluster_mask;
        uint64_t piece = clusters_to_bytes_sat(left_clusters, shift);
        // A saturated size stands for "more than any request" and is left alone; the next test
        // cuts it to the bytes still wanted.
        if (piece != UINT64_MAX)
            piece -= within;
        if (piece > length - done)
            piece = length - done;

        if (run->lcn < 0) {
            if (kind == XFER_READ)
                std::memset(static_cast<uint8_t *>(rbuf) + done, 0, piece);
            else if (kind == XFER_WRITE)
                return NTFS_EIO; /* holes are filled before they are written */
            /* zeroing skips holes */
        } else {
            /* Device offset: ((lcn + into_run) << shift) + within, without wrapping. */
            const uint64_t lcn = static_cast<uint64_t>(run->lcn);
            if (into_run > UINT64_MAX - lcn)
                return NTFS_EIO;
            const uint64_t cluster = lcn + into_run;
            if (cluster > (UINT64_MAX >> shift))
                return NTFS_EIO;
            // The shifted cluster has zero low bits, so the OR acts as an addition. With shift 12,
            // lcn 100, into_run 1 and within 904 this gives 101 * 4096 + 904 = 414600.
            const uint64_t dev_offset = (cluster << shift) | within;
            int r;
            if (kind == XFER_READ)
                r = ntfs_dev_read(vol, dev_offset, static_cast<uint8_t *>(rbuf) + done, piece);
            else if (kind == XFER_WRITE)
                r = ntfs_dev_write(vol, dev_offset, static_cast<const uint8_t *>(wbuf) + done, piece);
            else
                r = ntfs_dev_zero(vol, dev_offset, piece);
            if (r < 0)
                return r;
        }
        done += piece;
    }
    return NTFS_OK;
}

} // namespace

// Releases the array but not the ntfs_runlist itself. The cleared fields leave an empty list that
// can be filled again, and a second call does nothing harmful.
void ntfs_rl_free(ntfs_runlist *rl)
{
    if (!rl)
        return;
    std::free(rl->runs);
    rl->runs = nullptr;
    rl->count = 0;
    rl->capacity = 0;
}

// Answers the first VCN after the last run, or 0 for an empty list. This is where ntfs_rl_append
// puts new clusters and where ntfs_rl_decode must start.
uint64_t ntfs_rl_end(const ntfs_runlist *rl)
{
    if (!rl || rl->count == 0)
        return 0;
    const ntfs_run *last = &rl->runs[rl->count - 1];
    return last->vcn + last->length;
}

// Stores the run as given, without merging or checking that it follows the last one, so the caller
// must keep VCNs in order. rl must not be null. Growth may move the array, so ntfs_run pointers
// taken earlier must not be used afterwards.
int ntfs_rl_push(ntfs_runlist *rl, uint64_t vcn, int64_t lcn, uint64_t length)
{
    if (rl->count == rl->capacity) {
        if (rl->count >= NTFS_RL_MAX_RUNS)
            return NTFS_EIO;
        uint64_t grown = rl->capacity ? rl->capacity * 2 : RL_FIRST_CAPACITY;
        int r = rl_reserve(rl, rl->count + 1, grown);
        if (r < 0)
            return r;
    }
    ntfs_run *run = &rl->runs[rl->count++];
    run->vcn = vcn;
    run->lcn = lcn;
    run->length = length;
    return NTFS_OK;
}

// Joins the run at index with its successor when both are holes or when their LCNs also continue:
// {0, 100, 4} and {4, 104, 2} become {0, 100, 6}. An index without a successor is ignored, so
// callers can pass the last run.
void ntfs_rl_merge_at(ntfs_runlist *rl, uint64_t index)
{
    if (!rl || rl->count < 2 || index >= rl->count - 1)
        return;
    ntfs_run *a = &rl->runs[index];
    ntfs_run *b = a + 1;
    if (a->vcn + a->length != b->vcn)
        return;
    bool join;
    if (a->lcn < 0 || b->lcn < 0)
        join = a->lcn < 0 && b->lcn < 0;
    else
        join = static_cast<uint64_t>(a->lcn) + a->length == static_cast<uint64_t>(b->lcn);
    if (!join)
        return;
    a->length += b->length;
    // Closes the slot of b. With count 5 and index 1, the two runs at 3 and 4 move down; the
    // ranges overlap, hence memmove.
    std::memmove(b, b + 1, (rl->count - index - 2) * sizeof(ntfs_run));
    rl->count--;
}

// Appends the runs of one mapping pairs array to rl. Because lowest_vcn must equal the current
// end, the pieces of a split attribute have to be decoded in VCN order. Runs pushed before a bad
// pair remain in rl when an error is returned.
int ntfs_rl_decode(const ntfs_volume *vol, ntfs_runlist *rl, const uint8_t *pairs, uint64_t length,
                   uint64_t lowest_vcn)
{
    if (!vol || !rl || (!pairs && length))
        return NTFS_EINVAL;
    if (lowest_vcn != ntfs_rl_end(rl))
        return NTFS_EIO;
    const uint32_t shift = vol->cluster_shift;
    if (shift > 62)
        return NTFS_EIO;
    const uint64_t max_clusters = RL_BYTE_LIMIT >> shift;
    const uint64_t volume_clusters = vol->clusters;

    uint64_t vcn = lowest_vcn;
    // Each offset is relative to the previous real run. Starting at 0 on every call makes the
    // first offset of an array an absolute LCN.
    int64_t running_lcn = 0;
    uint64_t pos = 0;
    while (pos < length) {
        const uint8_t header = pairs[pos];
        if (header == 0)
            return NTFS_OK;
        // The low nibble is the size of the length field, the high nibble that of the offset
        // field. Bytes 21 18 34 56 give l = 1, o = 2, a length of 0x18 = 24 clusters and an offset
        // of 0x5634 = 22068.
        const unsigned l = header & 0x0F;
        const unsigned o = header >> 4;
        if (l == 0 || l > 8 || o > 8)
            return NTFS_EIO;
        if (length - pos - 1 < static_cast<uint64_t>(l) + o)
            return NTFS_EIO;
        const uint8_t *field = pairs + pos + 1;

        /* The run length: a positive signed number. */
        if (l < 8 && (field[l - 1] & 0x80))
            return NTFS_EIO;
        const uint64_t run_length = read_le(field, l);
        if (run_length == 0 || static_cast<int64_t>(run_length) < 0)
            return NTFS_EIO;
        // Keeps vcn + run_length within max_clusters without forming the sum; the first test stops
        // the subtraction from wrapping. With shift 12 the limit is 2^50 clusters.
        if (run_length > max_clusters || vcn > max_clusters - run_length)
            return NTFS_EIO;

        // An offset size of 0 marks a hole. running_lcn is then left alone, so the next offset
        // counts from the last real run.
        int64_t lcn = NTFS_LCN_HOLE;
        if (o > 0) {
            uint64_t raw = read_le(field + l, o);
            // Extends the sign of a short field: the single byte F0 becomes -16, so a run after
            // LCN 100 starts at 84. Eight bytes already fill the value, and shifting by 64 would
            // be undefined.
            if (o < 8 && (field[l + o - 1] & 0x80))
                raw |= ~0ull << (8 * o);
            const int64_t delta = static_cast<int64_t>(raw);
            int64_t next;
            if (__builtin_add_overflow(running_lcn, delta, &next))
                return NTFS_EIO;
            if (next < 0)
                return NTFS_EIO;
            const uint64_t first = static_cast<uint64_t>(next);
            if (first >= volume_clusters || run_length > volume_clusters - first)
                return NTFS_EIO;
            running_lcn = next;
            lcn = next;
        }

        int r = ntfs_rl_push(rl, vcn, lcn, run_length);
        if (r < 0)
            return r;
        vcn += run_length;
        pos += 1 + static_cast<uint64_t>(l) + o;
    }
    // Pairs that end exactly at length are accepted without a closing zero byte.
    return NTFS_OK;
}

// Writes the runs in the form ntfs_rl_decode reads and returns the bytes used, closing zero
// included. On an error the buffer may already hold some pairs. A null buffer with capacity 0
// passes the argument check and answers NTFS_NOSPC().
int ntfs_rl_encode(const ntfs_runlist *rl, uint8_t *buffer, uint64_t capacity)
{
    if (!rl || (!buffer && capacity))
        return NTFS_EINVAL;
    uint64_t pos = 0;
    int64_t prev_lcn = 0;
    for (uint64_t i = 0; i < rl->count; i++) {
        const ntfs_run *run = &rl->runs[i];
        /* A run that no pair can describe. */
        if (run->length == 0 || static_cast<int64_t>(run->length) < 0 || run->lcn < NTFS_LCN_HOLE)
            return NTFS_EINVAL;
        const unsigned l = length_field_size(run->length);
        unsigned o = 0;
        int64_t delta = 0;
        if (run->lcn >= 0) {
            delta = run->lcn - prev_lcn; /* both in [0, 2^63): cannot overflow */
            o = offset_field_size(delta);
        }
        const uint64_t size = 1 + static_cast<uint64_t>(l) + o;
        // pos never exceeds capacity here, so the subtraction cannot wrap.
        if (size > capacity - pos)
            return NTFS_NOSPC();
        // Both sizes are at most 8 and fit a nibble. A run of 200 clusters at LCN 84 after one at
        // LCN 100 has delta -16 and is written as 12 C8 00 F0.
        buffer[pos] = static_cast<uint8_t>(l | (o << 4));
        write_le(buffer + pos + 1, run->length, l);
        if (o)
            write_le(buffer + pos + 1 + l, static_cast<uint64_t>(delta), o);
        pos += size;
        // Holes do not move the base, matching running_lcn in ntfs_rl_decode.
        if (run->lcn >= 0)
            prev_lcn = run->lcn;
    }
    if (pos >= capacity)
        return NTFS_NOSPC();
    buffer[pos++] = 0;
    if (pos > static_cast<uint64_t>(INT32_MAX))
        return NTFS_EINVAL; /* the count would not fit the result */
    return static_cast<int>(pos);
}

// Binary search that relies on the runs being sorted by VCN. The result points into rl->runs, so
// it goes stale once the list is changed or grown. Null means that no run covers vcn.
const ntfs_run *ntfs_rl_find(const ntfs_runlist *rl, uint64_t vcn)
{
    if (!rl || rl->count == 0)
        return nullptr;
    /* The last run whose first VCN is at or below vcn. */
    uint64_t lo = 0, hi = rl->count;
    // Runs from hi on start above vcn. With runs starting at 0, 4 and 10 and vcn 5, lo moves to 1,
    // hi drops to 2, and run 1 is chosen. A vcn before the first run leaves lo at 0 and is
    // rejected by the check after the loop.
    while (hi - lo > 1) {
        uint64_t mid = lo + (hi - lo) / 2;
        if (rl->runs[mid].vcn <= vcn)
            lo = mid;
        else
            hi = mid;
    }
    const ntfs_run *run = &rl->runs[lo];
    if (vcn < run->vcn || vcn - run->vcn >= run->length)
        return nullptr;
    return run;
}

int ntfs_rl_pread(ntfs_volume *vol, const ntfs_runlist *rl, uint64_t offset, void *buffer, uint64_t length)
{
    return rl_transfer(vol, rl, offset, buffer, nullptr, length, XFER_READ);
}

// The range must map to real clusters throughout. A hole or an unmapped cluster answers NTFS_EIO,
// possibly after earlier pieces were written, so ntfs_rl_fill has to come first.
int ntfs_rl_pwrite(ntfs_volume *vol, const ntfs_runlist *rl, uint64_t offset, const void *buffer,
                   uint64_t length)
{
    return rl_transfer(vol, rl, offset, nullptr, buffer, length, XFER_WRITE);
}

int ntfs_rl_zero(ntfs_volume *vol, const ntfs_runlist *rl, uint64_t offset, uint64_t length)
{
    return rl_transfer(vol, rl, offset, nullptr, nullptr, length, XFER_ZERO);
}

// Adds clusters at the end of the map, a negative lcn adding a hole. When they continue the last
// run, that run grows instead: {0, 100, 4} plus 2 clusters at LCN 104 becomes {0, 100, 6}. A zero
// length succeeds without touching rl.
int ntfs_rl_append(ntfs_runlist *rl, int64_t lcn, uint64_t length)
{
    if (length == 0)
        return NTFS_OK;
    if (!rl)
        return NTFS_EINVAL;
    if (lcn < NTFS_LCN_HOLE)
        return NTFS_EIO;
    const uint64_t end = ntfs_rl_end(rl);
    if (length > UINT64_MAX - end)
        return NTFS_EIO;
    // Keeps lcn + length within the signed range, in which LCNs are stored.
    if (lcn >= 0 && length > static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(lcn))
        return NTFS_EIO;
    if (rl->count > 0) {
        ntfs_run *last = &rl->runs[rl->count - 1];
        bool extend;
        if (lcn < 0 || last->lcn < 0)
            extend = lcn < 0 && last->lcn < 0;
        else
            extend = static_cast<uint64_t>(last->lcn) + last->length == static_cast<uint64_t>(lcn);
        if (extend) {
            last->length += length;
            return NTFS_OK;
        }
    }
    return ntfs_rl_push(rl, end, lcn, length);
}

// Keeps the mapping below vcn: later runs are dropped from the tail and a run that straddles vcn
// is shortened. Cutting {0, 100, 10} at 4 leaves {0, 100, 4}. This edits just the map; the
// allocation stays, and a vcn past the end changes nothing.
void ntfs_rl_truncate(ntfs_runlist *rl, uint64_t vcn)
{
    if (!rl)
        return;
    while (rl->count > 0) {
        ntfs_run *last = &rl->runs[rl->count - 1];
        if (last->vcn >= vcn) {
            rl->count--;
            continue;
        }
        if (vcn - last->vcn < last->length)
            last->length = vcn - last->vcn;
        break;
    }
}

// Counts clusters that have a place on the volume; holes add nothing.
uint64_t ntfs_rl_real_clusters(const ntfs_runlist *rl)
{
    uint64_t total = 0;
    if (!rl)
        return 0;
    for (uint64_t i = 0; i < rl->count; i++)
        if (rl->runs[i].lcn >= 0)
            total += rl->runs[i].length;
    return total;
}

// Gives real clusters to part of a hole; the range must lie inside a single hole run. Filling 3
// clusters at VCN 4 with LCN 50 in {0, -1, 10} leaves {0, -1, 4}, {4, 50, 3} and {7, -1, 3}. On
// failure the map is unchanged.
int ntfs_rl_fill(ntfs_runlist *rl, uint64_t vcn, uint64_t count, int64_t lcn)
{
    if (!rl)
        return NTFS_EINVAL;
    const ntfs_run *found = ntfs_rl_find(rl, vcn);
    if (!found || found->lcn >= 0 || count == 0 || lcn < 0)
        return NTFS_EIO;
    const uint64_t before = vcn - found->vcn;
    const uint64_t left = found->length - before;
    if (count > left)
        return NTFS_EIO;
    if (count > static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(lcn))
        return NTFS_EIO;
    const uint64_t after = left - count;
    // An index is kept because rl_reserve may move the array and leave found dangling.
    uint64_t index = static_cast<uint64_t>(found - rl->runs);
    const uint64_t extra = (before ? 1 : 0) + (after ? 1 : 0);

    if (rl->count + extra > rl->capacity) {
        int r = rl_reserve(rl, rl->count + extra, rl->capacity * 2 + 4);
        if (r < 0)
            return r;
    }
    const uint64_t hole_vcn = rl->runs[index].vcn;
    /* Open a gap of `extra` runs after the hole. */
    if (extra)
        std::memmove(&rl->runs[index + 1 + extra], &rl->runs[index + 1],
                     (rl->count - index - 1) * sizeof(ntfs_run));
    rl->count += extra;
    if (before) {
        rl->runs[index] = ntfs_run{hole_vcn, NTFS_LCN_HOLE, before};
        index++;
    }
    rl->runs[index] = ntfs_run{vcn, lcn, count};
    if (after)
        rl->runs[index + 1] = ntfs_run{vcn + count, NTFS_LCN_HOLE, after};

    // The successor is joined first, while index still names the new run; joining with the
    // predecessor would shift it to index - 1.
    ntfs_rl_merge_at(rl, index);
    if (index > 0)
        ntfs_rl_merge_at(rl, index - 1);
    return NTFS_OK;
}

// Decodes pairs that do not begin at VCN 0 by covering the clusters before lowest_vcn with a hole,
// which lets the start check in ntfs_rl_decode pass. rl must be empty, since that hole is pushed
// at VCN 0.
int ntfs_rl_decode_from(const ntfs_volume *vol, ntfs_runlist *rl, const uint8_t *pairs, uint64_t length,
                        uint64_t lowest_vcn)
{
    int rc = lowest_vcn > 0 ? ntfs_rl_push(rl, 0, NTFS_LCN_HOLE, lowest_vcn) : 0;
    return rc == 0 ? ntfs_rl_decode(vol, rl, pairs, length, lowest_vcn) : rc;
}

/* ---- splitting and joining runs, finding holes --------------------------- */

int ntfs_rl_remap(ntfs_runlist *rl, uint64_t vcn, uint64_t count, int64_t lcn)
{
    if (!rl || count == 0 || lcn < 0)
        return NTFS_EINVAL;
    const ntfs_run *found = ntfs_rl_find(rl, vcn);
    if (!found || found->lcn < 0 || count > found->length - (vcn - found->vcn))
        return NTFS_EIO;
    uint64_t index = static_cast<uint64_t>(found - rl->runs);
    // A copy is needed: the array may move, and the slot is overwritten before the tail is
    // computed from the old values.
    const ntfs_run run = *found;
    uint64_t before = vcn - run.vcn;
    uint64_t after = run.length - before - count;
    uint64_t extra = (before ? 1 : 0) + (after ? 1 : 0);
    if (rl->count + extra > rl->capacity) {
        uint64_t capacity = rl->capacity * 2 + 8;
        ntfs_run *grown = static_cast<ntfs_run *>(realloc(rl->runs, capacity * sizeof *grown));
        if (!grown)
            return NTFS_ENOMEM;
        rl->runs = grown;
        rl->capacity = capacity;
    }
    if (extra)
        std::memmove(&rl->runs[index + 1 + extra], &rl->runs[index + 1], (rl->count - index - 1) * sizeof(ntfs_run));
    rl->count += extra;
    uint64_t at = index;
    if (before)
        rl->runs[at++] = ntfs_run{run.vcn, run.lcn, before};
    rl->runs[at] = ntfs_run{vcn, lcn, count};
    // The tail keeps its old clusters, so its LCN skips the replaced part. Remapping 3 clusters at
    // VCN 4 of {0, 100, 10} to LCN 500 gives {0, 100, 4}, {4, 500, 3} and {7, 107, 3}. Neighbours
    // are not joined here; ntfs_rl_merge does that.
    if (after)
        rl->runs[at + 1] = ntfs_run{vcn + count, run.lcn + static_cast<int64_t>(before + count), after};
    return 0;
}

void ntfs_rl_merge(ntfs_runlist *rl)
{
    if (!rl)
        return;
    uint64_t i = 0;
    while (rl->count > 1 && i + 1 < rl->count) {
        uint64_t count = rl->count;
        ntfs_rl_merge_at(rl, i);
        // After a join i stays put, because the longer run may also continue into the next one.
        // Each pass either shrinks the list or advances i, so the loop ends.
        if (rl->count == count)
            i++;
    }
}

// Looks for a hole in VCNs first up to but not including end. The scan stops with 0 at a VCN that
// no run covers, so 0 does not prove that the whole range is mapped.
int ntfs_rl_range_has_hole(const ntfs_runlist *rl, uint64_t first, uint64_t end)
{
    uint64_t vcn = first;
    while (vcn < end) {
        const ntfs_run *run = ntfs_rl_find(rl, vcn);
        if (!run)
            return 0;
        if (run->lcn == NTFS_LCN_HOLE)
            return 1;
        // Jumps to the end of the run, so the cost depends on the number of runs rather than
        // clusters.
        vcn = run->vcn + run->length;
    }
    return 0;
}
