/*
 * ntfs_defrag.cpp -- fragmentation report, rewriting fragmented files into
 * fresh clusters, and the live cluster map that pictures both.
 *
 * A file is rewritten by copying its data into the stream of a temporary
 * record, whose clusters the allocator chooses, then swapping that stream
 * into a fresh image of the base record. The old clusters (and the old
 * attribute list and extension records) are released only after the new
 * record has been flushed; a copy that is no better is thrown away and the
 * file stays exactly as it was.
 *
 * The map gives each cell a shown state from two counters (used and
 * fragmented clusters) and a sticky mark (being read, rewritten, $MFT). On
 * large, mostly empty volumes it zooms onto the stretches that hold data.
 *
 * Layer 25 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

#include <cstdlib>

// Average run length below which a file of two or more extents counts as fragmented: 64 MiB. At
// 100 MiB in 2 extents the average is 50 MiB, so it counts; at 200 MiB in 2 it is 100 MiB and does
// not.
static constexpr uint64_t FRAGMENT_AVERAGE = 1ull << 26;
// Bytes moved per read and write in copy_data, which also refreshes the map once per piece.
static constexpr uint64_t COPY_PIECE = 1048576;

/* ---- the fragmentation test -------------------------------------------- */

static uint64_t count_extents(const ntfs_runlist *rl)
{
    // Holes take no clusters, so they are not counted; a wholly sparse runlist gives 0.
    uint64_t n = 0;
    for (uint64_t i = 0; i < rl->count; i++)
        if (rl->runs[i].lcn != NTFS_LCN_HOLE)
            n++;
    return n;
}

static bool is_fragmented(const ntfs_attr *data, bool has_list)
{
    uint64_t extents = count_extents(&data->rl);
    if (extents == 0)
        return false;
    // An attribute list alone is enough, even with one extent: rewriting folds the file's
    // attributes back into its base record.
    if (has_list)
        return true;
    // The first test keeps single-extent files out however small they are; extents is at least 1
    // here, so the division is defined.
    return extents > 1 && data->data_size / extents < FRAGMENT_AVERAGE;
}

/* True when a run of the list holds a cluster kept for the layer under the
 * volume (BitLocker metadata): such clusters are never moved or released. */
static bool holds_reserved(const ntfs_volume *vol, const ntfs_runlist *rl)
{
    for (uint64_t i = 0; i < rl->count; i++)
        if (rl->runs[i].lcn != NTFS_LCN_HOLE &&
            ntfs_clusters_reserved(vol, static_cast<uint64_t>(rl->runs[i].lcn), rl->runs[i].length))
            return true;
    return false;
}

/* ---- the cluster map ---------------------------------------------------- */

static uint64_t mul_div(uint64_t a, uint64_t b, uint64_t c)
{
    // The product is taken in 128 bits because cluster number times cell count may pass 64 bits.
    // Rounds down; c must not be 0.
    return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b / c);
}

// The rounding up pairs with mul_div's rounding down: the first cluster of cell k is k * total /
// cells, rounded up. With 10 clusters in 4 cells, cluster 2 falls in cell 0 and cluster 3 in cell
// 1, and mul_div_up(10, 1, 4) gives 3.
static uint64_t mul_div_up(uint64_t a, uint64_t b, uint64_t c)
{
    unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>((p + c - 1) / c);
}

// Returns the cell that pictures a cluster and sets *next to the first later cluster that needs a
// new lookup, so callers can step by whole stretches. Without zones the volume is spread evenly
// over the cells; with zones only their clusters are spread, laid end to end. cell_count and
// covered must not be 0.
uint64_t ntfs_map_cell_of(const ntfs_cluster_map *map, uint64_t cluster, uint64_t *next)
{
    uint64_t n = map->cell_count;
    if (map->zone_count == 0) {
        uint64_t total = map->covered;
        // A cluster past the end is drawn in the last cell instead of indexing outside the arrays.
        if (cluster >= total)
            cluster = total - 1;
        uint64_t cell = mul_div(cluster, n, total);
        if (cell >= n)
            cell = n - 1;
        *next = mul_div_up(total, cell + 1, n);
        return cell;
    }
    uint64_t z = map->zone_total;
    /* the first zone that ends after the cluster */
    uint64_t lo = 0, hi = map->zone_count;
    // The binary search needs zones in ascending order that do not overlap, which build_zones
    // guarantees.
    while (lo < hi) {
        uint64_t mid = (lo + hi) / 2;
        if (map->zone_starts[mid] + map->zone_lengths[mid] <= cluster)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Clusters after the last zone share the last cell, and the huge *next lets a caller finish
    // its range in one step.
    if (lo == map->zone_count) {
        *next = UINT64_MAX;
        return n - 1;
    }
    uint64_t start = map->zone_starts[lo], length = map->zone_lengths[lo], offset = map->zone_offsets[lo];
    uint64_t cell;
    // A cluster in the gap before a zone is charged to the cell where that zone begins, and the
    // whole gap is one step.
    if (cluster < start) {
        cell = mul_div(offset, n, z);
        *next = start;
    } else {
        cell = mul_div(cluster - start + offset, n, z);
        // The cell's end is found in end-to-end offsets and turned back into a cluster, but never
        // beyond the zone, since the following offset belongs to a distant cluster. Take 10 cells
        // and zones 100+50 at offset 0 and 1000+50 at offset 50: cluster 1012 has offset 62, so
        // cell 6, which ends at offset 70, cluster 1020.
        uint64_t next_offset = mul_div_up(z, cell + 1, n);
        uint64_t at = start + (next_offset > offset ? next_offset - offset : 0);
        *next = at < start + length ? at : start + length;
    }
    if (cell >= n)
        cell = n - 1;
    return cell;
}

// Recomputes the shown state, and must run after every change to a cell's counters or mark. Marks
// from 3 up win, then 2 for any fragmented cluster, 1 for any used one and 0 for none, so one
// fragmented cluster colours the whole cell.
static void map_show(ntfs_cluster_map *map, uint64_t cell)
{
    uint8_t mark = map->marks[cell];
    uint8_t state;
    if (mark >= 3)
        state = mark;
    else if (map->fragmented[cell] > 0)
        state = 2;
    else if (map->used[cell] > 0)
        state = 1;
    else
        state = 0;
    map->cells[cell] = state;
}

// Adds or removes a cluster range in one counter array, map->used or map->fragmented, splitting it
// where the cell changes. With 10 clusters in 4 cells, the range 1 to 8 adds 2, 2, 3 and 1 to
// cells 0 to 3.
void ntfs_map_account(ntfs_cluster_map *map, uint64_t *counters, uint64_t first, uint64_t count, int sign)
{
    uint64_t end = first + count;
    if (end > map->covered)
        end = map->covered;
    uint64_t c = first;
    while (c < end) {
        uint64_t next;
        uint64_t cell = ntfs_map_cell_of(map, c, &next);
        // Forces at least one cluster of progress, so the loop ends whatever the lookup gives.
        if (next <= c)
            next = c + 1;
        uint64_t part = (next < end ? next : end) - c;
        // Removal stops at 0: a range that was never fully added would otherwise wrap the unsigned
        // counter and leave the cell shown as used.
        if (sign > 0)
            counters[cell] += part;
        else
            counters[cell] = counters[cell] > part ? counters[cell] - part : 0;
        map_show(map, cell);
        c += part;
    }
}

// Sets the sticky mark on each cell the range touches, even if only partly. Unlike the counters,
// marks do not add up: the last one set wins, except over 5.
void ntfs_map_mark(ntfs_cluster_map *map, uint64_t first, uint64_t count, uint8_t state)
{
    if (count == 0 || first >= map->covered)
        return;
    uint64_t last = first + count - 1;
    if (last >= map->covered)
        last = map->covered - 1;
    uint64_t next;
    uint64_t from = ntfs_map_cell_of(map, first, &next);
    uint64_t to = ntfs_map_cell_of(map, last, &next);
    for (uint64_t cell = from; cell <= to; cell++) {
        // Mark 5 ($MFT) stays for the life of the map, even when a rewritten file shares the cell.
        if (map->marks[cell] != 5)
            map->marks[cell] = state;
        map_show(map, cell);
    }
}

// Tells the map's owner to redraw, if there is a map and a callback. force is 0 for the small
// steps inside copy_data and 1 after bulk changes.
static void map_changed(ntfs_cluster_map *map, int force)
{
    if (map && map->changed)
        map->changed(map->user, map, force);
}

/* Accounts (sign > 0) or removes the real runs of a runlist. */
static void map_runs(ntfs_cluster_map *map, uint64_t *counters, const ntfs_runlist *rl, int sign)
{
    for (uint64_t i = 0; i < rl->count; i++)
        if (rl->runs[i].lcn != NTFS_LCN_HOLE)
            ntfs_map_account(map, counters, static_cast<uint64_t>(rl->runs[i].lcn), rl->runs[i].length, sign);
}

static void map_mark_runs(ntfs_cluster_map *map, const ntfs_runlist *rl, uint8_t state)
{
    for (uint64_t i = 0; i < rl->count; i++)
        if (rl->runs[i].lcn != NTFS_LCN_HOLE)
            ntfs_map_mark(map, static_cast<uint64_t>(rl->runs[i].lcn), rl->runs[i].length, state);
}

/* Clears the sticky marks 3 and 4 of a runlist's cells. */
static void map_unmark_runs(ntfs_cluster_map *map, const ntfs_runlist *rl)
{
    // Marks belong to cells, not clusters, so a cell shared with another marked run loses its mark
    // too; map_show then falls back to the counters.
    for (uint64_t i = 0; i < rl->count; i++) {
        if (rl->runs[i].lcn == NTFS_LCN_HOLE)
            continue;
        uint64_t first = static_cast<uint64_t>(rl->runs[i].lcn), next;
        uint64_t last = first + rl->runs[i].length - 1;
        if (first >= map->covered)
            continue;
        if (last >= map->covered)
            last = map->covered - 1;
        uint64_t from = ntfs_map_cell_of(map, first, &next), to = ntfs_map_cell_of(map, last, &next);
        for (uint64_t cell = from; cell <= to; cell++) {
            if (map->marks[cell] == 3 || map->marks[cell] == 4)
                map->marks[cell] = 0;
            map_show(map, cell);
        }
    }
}

// Releases what map_attach and the zone builder allocated. The cells array belongs to the caller
// and is left alone, so the final picture outlives this call. Pointers are cleared, which makes a
// second call harmless.
void ntfs_map_free(ntfs_cluster_map *map)
{
    free(map->used);
    free(map->fragmented);
    free(map->marks);
    free(map->zone_starts);
    free(map->zone_lengths);
    free(map->zone_offsets);
    map->used = map->fragmented = nullptr;
    map->marks = nullptr;
    map->zone_starts = map->zone_lengths = map->zone_offsets = nullptr;
    map->zone_count = map->zone_capacity = map->zone_total = 0;
}

/* ---- walking used runs and fragments ------------------------------------ */

/* Calls fn with each maximal run of set bits among the first `end` bits. */
static void for_each_used(const uint8_t *bits, uint64_t end, void (*fn)(void *user, uint64_t first, uint64_t count),
                          void *user)
{
    uint64_t c = 0;
    while (c < end) {
        // Skips eight clear bits at once, but only on a byte boundary with eight bits left before
        // end; a shorter tail is tested bit by bit so that padding bits past end are not read as
        // clusters.
        if ((c & 7) == 0 && end - c >= 8 && bits[c >> 3] == 0) {
            c += 8;
            continue;
        }
        if (!((bits[c >> 3] >> (c & 7)) & 1)) {
            c++;
            continue;
        }
        // The run grows across bytes until a clear bit or end, so adjacent runs are never reported
        // apart. Bytes F0 FF 01 with end 24 give a single call with first 4 and count 13.
        uint64_t start = c;
        while (c < end) {
            if ((c & 7) == 0 && end - c >= 8 && bits[c >> 3] == 0xFF) {
                c += 8;
                continue;
            }
            if (!((bits[c >> 3] >> (c & 7)) & 1))
                break;
            c++;
        }
        fn(user, start, c - start);
    }
}

// Needs vol->bitmap to be loaded; map_attach works from a copy when it is null.
void ntfs_bitmap_for_each_used(ntfs_volume *vol, void (*fn)(void *user, uint64_t first, uint64_t count), void *user)
{
    for_each_used(vol->bitmap, vol->clusters, fn, user);
}

/* Opens a file's unnamed data for the fragmentation walk; false to skip it. */
static bool open_file_data(ntfs_volume *vol, uint64_t record, ntfs_attr **data, bool *has_list)
{
    // On true the caller holds *data and must give it back with ntfs_attr_put; on false nothing is
    // held. Unreadable records, directories and files without real clusters in their unnamed data
    // are all skipped alike.
    ntfs_cache_entry *rec = nullptr;
    if (ntfs_mft_open(vol, record, &rec) < 0)
        return false;
    // Flags and the list test are read before the record is given back to the cache, since
    // rec->data must not be used afterwards.
    bool dir = le16(rec->data + NTFS_REC_FLAGS) & NTFS_RECORD_IS_DIRECTORY;
    *has_list = ntfs_rec_has_attr_list(vol, rec->data);
    ntfs_cache_put(vol, rec);
    if (dir || ntfs_attr_get(vol, record, NTFS_AT_DATA, data) < 0)
        return false;
    if (!(*data)->non_resident || count_extents(&(*data)->rl) == 0) {
        ntfs_attr_put(vol, *data);
        return false;
    }
    return true;
}

// Reports every real run of each file that is_fragmented accepts, not just the runs beyond the
// first. Records that cannot be opened are passed over, so the result is always 0.
int ntfs_for_each_fragment(ntfs_volume *vol, void (*fn)(void *user, uint64_t first, uint64_t count), void *user)
{
    for (uint64_t r = NTFS_FIRST_USER_RECORD; r < vol->record_count; r++) {
        ntfs_attr *data = nullptr;
        bool has_list = false;
        if (!open_file_data(vol, r, &data, &has_list))
            continue;
        if (is_fragmented(data, has_list))
            for (uint64_t i = 0; i < data->rl.count; i++)
                if (data->rl.runs[i].lcn != NTFS_LCN_HOLE)
                    fn(user, static_cast<uint64_t>(data->rl.runs[i].lcn), data->rl.runs[i].length);
        ntfs_attr_put(vol, data);
    }
    return 0;
}

static void add_used(void *user, uint64_t first, uint64_t count)
{
    ntfs_cluster_map *map = static_cast<ntfs_cluster_map *>(user);
    ntfs_map_account(map, map->used, first, count, 1);
}

static void add_fragment(void *user, uint64_t first, uint64_t count)
{
    ntfs_cluster_map *map = static_cast<ntfs_cluster_map *>(user);
    ntfs_map_account(map, map->fragmented, first, count, 1);
}

// Sums run lengths, giving build_zones the number of clusters held by fragmented files.
static void count_fragment(void *user, uint64_t, uint64_t count)
{
    *static_cast<uint64_t *>(user) += count;
}

// The user argument that ntfs_map_add_zone expects. margin is the widest gap, in clusters, bridged
// between two runs; once failed is set, later runs are ignored and the caller must drop the zones.
struct zone_builder {
    ntfs_cluster_map *map;
    uint64_t margin;
    bool failed;
};

// Collects used runs into zones and must be fed in ascending order, because only the last zone is
// considered for merging. With margin 100, runs 0+50 and 120+30 become one zone 0+150, while a run
// at 400 lies past 250 and opens a new one.
void ntfs_map_add_zone(void *user, uint64_t first, uint64_t count)
{
    zone_builder *b = static_cast<zone_builder *>(user);
    ntfs_cluster_map *map = b->map;
    if (b->failed)
        return;
    uint64_t n = map->zone_count;
    if (n > 0 && first <= map->zone_starts[n - 1] + map->zone_lengths[n - 1] + b->margin) {
        uint64_t end = first + count;
        if (end > map->zone_starts[n - 1] + map->zone_lengths[n - 1])
            map->zone_lengths[n - 1] = end - map->zone_starts[n - 1];
        return;
    }
    // Each array pointer is stored as soon as its realloc succeeds, because the old block is gone
    // by then. The capacity rises only when all three have grown, so a failure midway leaves
    // pointers that drop_zones can free.
    if (n == map->zone_capacity) {
        uint64_t cap = map->zone_capacity ? map->zone_capacity * 2 : 16;
        uint64_t *s = static_cast<uint64_t *>(realloc(map->zone_starts, cap * sizeof(uint64_t)));
        if (s)
            map->zone_starts = s;
        uint64_t *l = s ? static_cast<uint64_t *>(realloc(map->zone_lengths, cap * sizeof(uint64_t))) : nullptr;
        if (l)
            map->zone_lengths = l;
        uint64_t *o = l ? static_cast<uint64_t *>(realloc(map->zone_offsets, cap * sizeof(uint64_t))) : nullptr;
        if (o)
            map->zone_offsets = o;
        if (!o) {
            b->failed = true;
            return;
        }
        map->zone_capacity = cap;
    }
    map->zone_starts[n] = first;
    map->zone_lengths[n] = count;
    // Real offsets are filled in by build_zones, once the zones have their final size.
    map->zone_offsets[n] = 0;
    map->zone_count = n + 1;
}

// Returns the map to the whole-volume view: with zone_count at 0, ntfs_map_cell_of spreads all
// covered clusters over the cells.
static void drop_zones(ntfs_cluster_map *map)
{
    free(map->zone_starts);
    free(map->zone_lengths);
    free(map->zone_offsets);
    map->zone_starts = map->zone_lengths = map->zone_offsets = nullptr;
    map->zone_count = map->zone_capacity = map->zone_total = 0;
}

/* Zooms the map onto the stretches that hold data on a mostly empty volume. */
static void build_zones(ntfs_volume *vol, ntfs_cluster_map *map, const uint8_t *bits, uint64_t used)
{
    uint64_t clusters = vol->clusters;
    // Zooming is tried only when at most a quarter of the volume is in use.
    if (used == 0 || used > clusters / 4)
        return;
    // The margin is 8 MiB in clusters, 2048 of them at 4 KiB each, or an eighth of the used
    // clusters if that is more.
    uint64_t margin = (8ull << 20) >> vol->cluster_shift;
    if (used / 8 > margin)
        margin = used / 8;
    zone_builder b = {map, margin, false};
    for_each_used(bits, clusters, ntfs_map_add_zone, &b);
    if (b.failed) {
        drop_zones(map);
        return;
    }
    // Clusters of all fragmented files together, which is about the room their new copies take up.
    uint64_t fragments = 0;
    ntfs_for_each_fragment(vol, count_fragment, &fragments);
    uint64_t kept = 0, previous_end = 0, total = 0;
    for (uint64_t i = 0; i < map->zone_count; i++) {
        uint64_t start = map->zone_starts[i], length = map->zone_lengths[i];
        uint64_t end = start + length;
        // Widens the zone at the front by a quarter margin, but not below 0 or into the zone
        // before it; overlap would break the binary search and count clusters twice.
        start = start > margin / 4 ? start - margin / 4 : 0;
        if (start < previous_end)
            start = previous_end;
        // Short zones get a quarter margin at the end, longer ones a full margin plus room for
        // rewritten copies. With margin 2048, a zone from 5000 to 6000 becomes 4488 to 6512.
        end += length < margin ? margin / 4 : fragments + margin;
        if (end > clusters)
            end = clusters;
        // A zone wholly covered by the widened one before it vanishes. The rest are packed in
        // place, which works because kept never passes i.
        if (end <= start)
            continue;
        map->zone_starts[kept] = start;
        map->zone_lengths[kept] = end - start;
        map->zone_offsets[kept] = total;
        total += end - start;
        previous_end = end;
        kept++;
    }
    map->zone_count = kept;
    map->zone_total = total;
    // Falls back to the whole volume when the zones cover more than half of it, so little is
    // gained, or hold fewer clusters than there are cells.
    if (kept == 0 || total > clusters / 2 || total < map->cell_count)
        drop_zones(map);
}

/* ---- rewriting one file -------------------------------------------------- */

struct kept_attrs {
    // attrs and lengths run in parallel; each attrs entry is a separate heap copy owned by this
    // struct.
    uint8_t **attrs;
    uint32_t *lengths;
    uint64_t count, capacity;
    // Numbers of the extension records, each held once, to be freed after the new base record is
    // on disk.
    uint64_t *ext_records;
    uint64_t ext_count, ext_capacity;
};

static void kept_free(kept_attrs *k)
{
    for (uint64_t i = 0; i < k->count; i++)
        free(k->attrs[i]);
    free(k->attrs);
    free(k->lengths);
    free(k->ext_records);
    *k = {};
}

static int kept_add_ext(kept_attrs *k, uint64_t record)
{
    // The attribute walk meets a record once per attribute in it. Without this check the record
    // would be listed, and later freed, several times.
    for (uint64_t i = 0; i < k->ext_count; i++)
        if (k->ext_records[i] == record)
            return 0;
    if (k->ext_count == k->ext_capacity) {
        uint64_t cap = k->ext_capacity ? k->ext_capacity * 2 : 8;
        uint64_t *r = static_cast<uint64_t *>(realloc(k->ext_records, cap * sizeof *r));
        if (!r)
            return NTFS_ENOMEM;
        k->ext_records = r;
        k->ext_capacity = cap;
    }
    k->ext_records[k->ext_count++] = record;
    return 0;
}

static int kept_add(kept_attrs *k, const uint8_t *a)
{
    if (k->count == k->capacity) {
        uint64_t cap = k->capacity ? k->capacity * 2 : 8;
        uint8_t **attrs = static_cast<uint8_t **>(realloc(k->attrs, cap * sizeof *attrs));
        if (!attrs)
            return NTFS_ENOMEM;
        // Stored before the second realloc, which may fail; capacity changes only after both
        // arrays have grown, so kept_free stays correct either way.
        k->attrs = attrs;
        uint32_t *lengths = static_cast<uint32_t *>(realloc(k->lengths, cap * sizeof *lengths));
        if (!lengths)
            return NTFS_ENOMEM;
        k->lengths = lengths;
        k->capacity = cap;
    }
    // A private copy is taken because the source bytes lie in a record that is closed, and later
    // overwritten, before build_image uses them.
    uint32_t length = ntfs_attr_length_of(a);
    uint8_t *copy = static_cast<uint8_t *>(malloc(length));
    if (!copy)
        return NTFS_ENOMEM;
    std::memcpy(copy, a, length);
    k->attrs[k->count] = copy;
    k->lengths[k->count] = length;
    k->count++;
    return 0;
}

/* Notes the extension records of a file and copies every attribute other
 * than its $ATTRIBUTE_LIST and unnamed $DATA. */
static int ntfs_defrag_extent_records(ntfs_volume *vol, uint64_t record, kept_attrs *k)
{
    ntfs_inode inode;
    int rc = ntfs_inode_open(vol, record, &inode);
    if (rc < 0)
        return rc;
    ntfs_attr_iter it;
    ntfs_iter_init(&it, &inode);
    while ((rc = ntfs_iter_next(&it)) == 1) {
        // Recorded before the type filter below, so that an extension record holding nothing but
        // pieces of $DATA is also noted and freed.
        if (it.current_record != record && (rc = kept_add_ext(k, it.current_record)) < 0)
            break;
        const uint8_t *a = ntfs_iter_attr(&it);
        uint32_t type = ntfs_attr_type_of(a);
        if (type == NTFS_AT_ATTRIBUTE_LIST || (type == NTFS_AT_DATA && ntfs_attr_name_length_of(a) == 0))
            continue;
        // A kept non-resident attribute must be whole in this one piece, because it is copied as
        // it stands: it starts at VCN 0 and its clusters match the allocated size. At 4 KiB per
        // cluster, highest VCN 3 needs 16384 bytes allocated. Allocated size 0 with highest VCN
        // all ones is an empty stream and passes.
        if (a[NTFS_ATTR_NONRESIDENT]) {
            uint64_t allocated = le64(a + NTFS_ATTR_ALLOCATED_SIZE);
            uint64_t highest = le64(a + NTFS_ATTR_HIGHEST_VCN);
            if (le64(a + NTFS_ATTR_LOWEST_VCN) != 0 || ((highest + 1) << vol->cluster_shift) != allocated) {
                if (!(allocated == 0 && highest == UINT64_MAX)) {
                    rc = NTFS_EOPNOTSUPP;
                    break;
                }
            }
        }
        if ((rc = kept_add(k, a)) < 0)
            break;
    }
    ntfs_iter_end(&it);
    ntfs_inode_close(&inode);
    return rc < 0 ? rc : 0;
}

/* Removes the temporary copy after a rewrite that did not happen. */
static void drop_temporary(ntfs_volume *vol, uint64_t tmp, const ntfs_runlist *placed)
{
    // The map is undone first, while placed still lists the copy's clusters. A null placed means
    // they were never entered in the map.
    ntfs_cluster_map *map = vol->cluster_map;
    if (map && placed) {
        map_unmark_runs(map, placed);
        map_runs(map, map->used, placed, -1);
        map_changed(map, 1);
    }
    // The stream goes before its record, through which it is found.
    ntfs_stream_remove(vol, tmp, NTFS_AT_DATA, nullptr, 0);
    ntfs_cache_entry *e = nullptr;
    if (ntfs_mft_get(vol, tmp, &e) == 0) {
        ntfs_mft_free(vol, tmp, e);
        ntfs_cache_put(vol, e);
    }
    ntfs_acache_drop(vol, tmp);
}

/* Builds the new base record: the old header, the kept attributes and the
 * copy's $DATA. */
static int build_image(ntfs_volume *vol, const uint8_t *base, const kept_attrs *k, const uint8_t *data_attr,
                       uint8_t *image)
{
    uint32_t first = le16(base + NTFS_REC_ATTRS_OFFSET);
    std::memset(image, 0, vol->record_size);
    std::memcpy(image, base, first);
    // An empty record is the header, the end marker and its padding: with attributes at 56, 64
    // bytes are in use. Each insertion below then builds on these fields.
    put32(image + first, NTFS_AT_END);
    put32(image + NTFS_REC_BYTES_IN_USE, first + 8);
    put32(image + NTFS_REC_BYTES_ALLOCATED, vol->record_size);
    // Failure to insert means the attributes do not fit into one record. Only the separate image
    // has been touched by then, so the file is unchanged.
    for (uint64_t i = 0; i < k->count; i++)
        if (ntfs_rec_insert_attr(vol, image, k->attrs[i], k->lengths[i], nullptr) < 0)
            return NTFS_EOPNOTSUPP;
    if (ntfs_rec_insert_attr(vol, image, data_attr, ntfs_attr_length_of(data_attr), nullptr) < 0)
        return NTFS_EOPNOTSUPP;
    return 0;
}

// Copies the data piece by piece into the temporary record's stream. to_view is the copy's
// runlist, used only to turn the cells of written clusters to mark 4.
static int copy_data(ntfs_volume *vol, ntfs_attr *from, uint64_t tmp, ntfs_attr *to_view)
{
    uint8_t *buf = static_cast<uint8_t *>(malloc(COPY_PIECE));
    if (!buf)
        return NTFS_ENOMEM;
    ntfs_cluster_map *map = vol->cluster_map;
    int rc = 0;
    for (uint64_t off = 0; off < from->data_size; off += COPY_PIECE) {
        uint64_t n = from->data_size - off < COPY_PIECE ? from->data_size - off : COPY_PIECE;
        int64_t got = ntfs_attr_pread(vol, from, off, buf, n);
        if (got < 0) {
            rc = static_cast<int>(got);
            break;
        }
        // A short read is an error, not an end: an incomplete copy must never replace the file's
        // data.
        if (static_cast<uint64_t>(got) != n) {
            rc = NTFS_EIO;
            break;
        }
        int64_t put = ntfs_stream_write(vol, tmp, NTFS_AT_DATA, nullptr, 0, off, buf, n);
        if (put < 0) {
            rc = static_cast<int>(put);
            break;
        }
        if (map && to_view) {
            // Turns the piece into whole clusters, rounding the end up: at 4 KiB each, a last
            // piece of 5000 bytes covers 2. One piece may cross several runs, so it is marked run
            // by run.
            uint64_t first_vcn = off >> vol->cluster_shift;
            uint64_t end_vcn = (off + n + vol->cluster_size - 1) >> vol->cluster_shift;
            for (uint64_t v = first_vcn; v < end_vcn;) {
                const ntfs_run *run = ntfs_rl_find(&to_view->rl, v);
                if (!run)
                    break;
                uint64_t run_end = run->vcn + run->length;
                uint64_t stop = run_end < end_vcn ? run_end : end_vcn;
                if (run->lcn != NTFS_LCN_HOLE)
                    ntfs_map_mark(map, static_cast<uint64_t>(run->lcn) + (v - run->vcn), stop - v, 4);
                v = stop;
            }
            map_changed(map, 0);
        }
    }
    free(buf);
    return rc;
}

// Rewrites one file if that helps. A return of 0 with *moved still 0 means it was left as it was:
// not fragmented, no room, or a copy with no fewer extents. *moved becomes 1 once the base record
// is replaced, before the flush, so an error return can accompany it. moved may be null.
int ntfs_defrag_file(ntfs_volume *vol, uint64_t record, int *moved)
{
    if (moved)
        *moved = 0;
    int rc = ntfs_write_guard(vol, 0);
    if (rc < 0)
        return rc;
    // The volume's own metadata files are refused here.
    if (record < NTFS_FIRST_USER_RECORD)
        return NTFS_EPERM;
    ntfs_cache_entry *base = nullptr;
    rc = ntfs_mft_open(vol, record, &base);
    if (rc < 0)
        return rc;
    bool dir = le16(base->data + NTFS_REC_FLAGS) & NTFS_RECORD_IS_DIRECTORY;
    bool has_list = ntfs_rec_has_attr_list(vol, base->data);
    ntfs_cache_put(vol, base);
    if (dir)
        return NTFS_EOPNOTSUPP;

    ntfs_attr *data = nullptr;
    rc = ntfs_attr_get(vol, record, NTFS_AT_DATA, &data);
    if (rc == NTFS_ENOATTR)
        return 0;
    if (rc < 0)
        return rc;
    // Length of the stream in clusters, holes included; comparing it with the real clusters below
    // reveals holes.
    uint64_t end = ntfs_rl_end(&data->rl);
    if (!data->non_resident || data->rl.count == 0) {
        ntfs_attr_put(vol, data);
        return 0;
    }
    if (data->flags & (NTFS_ATTR_FLAG_COMPRESSION_MASK | NTFS_ATTR_FLAG_ENCRYPTED | NTFS_ATTR_FLAG_SPARSE)) {
        ntfs_attr_put(vol, data);
        return NTFS_EOPNOTSUPP;
    }
    // Four reasons to leave the file alone without an error: it has holes, it is not fragmented,
    // the volume lacks room for a full second copy plus 64 spare clusters, or it holds reserved
    // clusters. A 1000-cluster file needs 1064 clusters free or pending.
    if (ntfs_rl_real_clusters(&data->rl) < end || (!has_list && !is_fragmented(data, false)) ||
        vol->free_clusters + vol->pending_clusters < end + 64 || holds_reserved(vol, &data->rl)) {
        ntfs_attr_put(vol, data);
        return 0;
    }

    // Everything starts empty so that the one exit path at the bottom can release whatever was
    // reached.
    kept_attrs kept = {};
    uint64_t tmp = 0;
    ntfs_cache_entry *tmp_rec = nullptr;
    ntfs_attr *copy = nullptr;
    uint8_t *image = nullptr;
    ntfs_runlist old_list_rl = {};
    ntfs_cluster_map *map = vol->cluster_map;
    bool have_tmp = false, swapped = false;

    // Runs before anything is allocated, so a file whose attributes cannot be carried over is
    // turned down without touching the volume.
    rc = ntfs_defrag_extent_records(vol, record, &kept);
    if (rc == 0)
        rc = ntfs_mft_alloc(vol, &tmp, &tmp_rec);
    if (rc == 0) {
        have_tmp = true;
        ntfs_cache_put(vol, tmp_rec);
        tmp_rec = nullptr;
        rc = ntfs_stream_create(vol, tmp, NTFS_AT_DATA, nullptr, 0);
        // The full size is set before any write, so the runlist read next already lists the
        // clusters that copy_data fills and whose extents are compared later.
        if (rc == 0)
            rc = ntfs_stream_truncate(vol, tmp, NTFS_AT_DATA, nullptr, 0, data->data_size, NTFS_TRUNCATE_NONRESIDENT);
        if (rc == 0)
            rc = ntfs_attr_get(vol, tmp, NTFS_AT_DATA, &copy);
        if (rc == 0 && map) {
            // Mark 3 shows where the copy will land; copy_data turns it into 4 as the pieces are
            // written.
            map_runs(map, map->used, &copy->rl, 1);
            map_mark_runs(map, &copy->rl, 3);
            map_changed(map, 1);
        }
        if (rc == 0)
            rc = copy_data(vol, data, tmp, copy);
        if (rc == NTFS_ENOSPC)
            rc = 1; /* no room for a copy: nothing done */
    }

    uint64_t extents_before = count_extents(&data->rl);
    // With an attribute list the swap pays off by itself, as the extension records go away.
    // Otherwise the copy must have strictly fewer extents.
    if (rc == 0 && (has_list || count_extents(&copy->rl) < extents_before)) {
        ntfs_cache_entry *trec = nullptr;
        image = static_cast<uint8_t *>(malloc(vol->record_size));
        rc = image ? ntfs_mft_open(vol, record, &base) : NTFS_ENOMEM;
        if (rc == 0) {
            rc = ntfs_mft_open(vol, tmp, &trec);
            int off = rc == 0 ? ntfs_rec_find(vol, trec->data, NTFS_AT_DATA, nullptr, 0) : 0;
            if (rc == 0 && off <= 0)
                rc = NTFS_EIO;
            if (rc == 0)
                rc = build_image(vol, base->data, &kept, trec->data + off, image);
            // The old list's own clusters are decoded now, because the base record that describes
            // them is about to be overwritten. A resident list has none to release.
            if (rc == 0 && has_list) {
                int loff = ntfs_rec_find(vol, base->data, NTFS_AT_ATTRIBUTE_LIST, nullptr, 0);
                if (loff > 0 && base->data[loff + NTFS_ATTR_NONRESIDENT]) {
                    const uint8_t *a = base->data + loff;
                    uint32_t pairs = le16(a + NTFS_ATTR_PAIRS_OFFSET);
                    if (ntfs_rl_decode(vol, &old_list_rl, a + pairs, ntfs_attr_length_of(a) - pairs, 0) < 0)
                        rc = NTFS_EOPNOTSUPP;
                }
            }
            // Every step that can turn the file down lies above; from here the base record is
            // replaced in the cache.
            if (rc == 0) {
                std::memcpy(base->data, image, vol->record_size);
                ntfs_cache_dirty(vol, base);
                // Cached attributes of both records describe the layout before the swap and must
                // not be served again.
                ntfs_acache_drop(vol, record);
                ntfs_acache_drop(vol, tmp);
                /* The copy's clusters now belong to the file: free the
                 * temporary record without its stream. */
                ntfs_mft_free(vol, tmp, trec);
                // Keeps drop_temporary from removing a stream whose clusters the file now owns.
                have_tmp = false;
                ntfs_si_touch(vol, base, NTFS_TOUCH_CHANGE);
                ntfs_dup_mark(vol, record);
                swapped = true;
                if (moved)
                    *moved = 1;
            }
            if (trec)
                ntfs_cache_put(vol, trec);
            ntfs_cache_put(vol, base);
        }
        if (swapped) {
            if (map) {
                map_mark_runs(map, &copy->rl, 4);
                // The old clusters leave both counters, while the new ones were added to used when
                // the copy was placed and never count as fragmented.
                map_runs(map, map->used, &data->rl, -1);
                map_runs(map, map->fragmented, &data->rl, -1);
                map_changed(map, 1);
            }
            // The new record must be on disk before the old clusters can be reused: after a crash
            // the old record might otherwise point at clusters already holding other data. If the
            // flush fails, nothing old is released.
            rc = ntfs_flush_all(vol);
            if (rc == 0) {
                ntfs_cluster_free_rl(vol, &data->rl, 0);
                ntfs_cluster_free_rl(vol, &old_list_rl, 0);
                for (uint64_t i = 0; i < kept.ext_count; i++) {
                    ntfs_cache_entry *e = nullptr;
                    if (ntfs_mft_get(vol, kept.ext_records[i], &e) == 0) {
                        ntfs_mft_free(vol, kept.ext_records[i], e);
                        ntfs_cache_put(vol, e);
                    }
                }
            }
        }
    }
    // Still set in each case without a swap: an error, no room, or a copy that was no better.
    if (have_tmp)
        drop_temporary(vol, tmp, copy && !swapped ? &copy->rl : nullptr);
    if (copy)
        ntfs_attr_put(vol, copy);
    // Held until now because its runlist named the old clusters to free.
    ntfs_attr_put(vol, data);
    ntfs_rl_free(&old_list_rl);
    free(image);
    kept_free(&kept);
    // 1 is only an internal sign that space ran out, which kept the swap from running; callers see
    // success with nothing moved.
    if (rc == 1)
        rc = 0;
    return rc;
}

/* ---- the whole volume --------------------------------------------------- */

static int map_attach(ntfs_volume *vol, ntfs_cluster_map *map)
{
    // Zero cells or clusters are refused because the cell arithmetic divides by the cluster total
    // and uses cell_count - 1.
    if (!map->cells || map->cell_count == 0 || vol->clusters == 0)
        return NTFS_EINVAL;
    map->covered = vol->clusters;
    map->used = static_cast<uint64_t *>(calloc(map->cell_count, sizeof(uint64_t)));
    map->fragmented = static_cast<uint64_t *>(calloc(map->cell_count, sizeof(uint64_t)));
    map->marks = static_cast<uint8_t *>(calloc(map->cell_count, 1));
    if (!map->used || !map->fragmented || !map->marks) {
        ntfs_map_free(map);
        return NTFS_ENOMEM;
    }
    std::memset(map->cells, 0, map->cell_count);
    map->zone_starts = map->zone_lengths = map->zone_offsets = nullptr;
    map->zone_count = map->zone_capacity = map->zone_total = 0;
    /* A read-only mount has no allocator: picture the bitmap on disk. */
    const uint8_t *bits = vol->bitmap;
    uint8_t *copy = nullptr;
    if (!bits) {
        uint64_t length = 0;
        uint32_t cluster_size = 0;
        int rc = ntfs_bitmap_copy(vol, &copy, &length, &cluster_size);
        if (rc < 0) {
            ntfs_map_free(map);
            return rc;
        }
        bits = copy;
    }
    // Counts whole bytes first, then the tail bit by bit: for 20 clusters, two bytes and bits 16
    // to 19.
    uint64_t used = 0;
    for (uint64_t i = 0; i < vol->clusters / 8; i++)
        used += static_cast<uint64_t>(__builtin_popcount(bits[i]));
    for (uint64_t c = vol->clusters & ~7ull; c < vol->clusters; c++)
        used += (bits[c >> 3] >> (c & 7)) & 1;
    // Must come before any accounting or marking, because zones change which cell a cluster
    // belongs to.
    build_zones(vol, map, bits, used);
    map->cluster_count = vol->clusters;
    map->clusters_shown = map->zone_count ? map->zone_total : vol->clusters;
    map->cluster_size = vol->cluster_size;
    for_each_used(bits, vol->clusters, add_used, map);
    free(copy);
    for (uint64_t i = 0; i < vol->mft_rl.count; i++)
        if (vol->mft_rl.runs[i].lcn != NTFS_LCN_HOLE)
            ntfs_map_mark(map, static_cast<uint64_t>(vol->mft_rl.runs[i].lcn), vol->mft_rl.runs[i].length, 5);
    ntfs_for_each_fragment(vol, add_fragment, map);
    map_changed(map, 1);
    // Set last, so other code reaches the map through the volume only when it is fully built.
    vol->cluster_map = map;
    return 0;
}

// Goes through the user records, counts extents and, unless analyse is set, rewrites each
// fragmented file that qualifies. out, map and progress may be null. On an early stop the report
// covers only the files handled so far.
int ntfs_defrag_mapped(ntfs_volume *vol, int analyse, ntfs_progress_fn progress, void *user,
                       ntfs_defrag_report *out, ntfs_cluster_map *map)
{
    if (!vol)
        return NTFS_EINVAL;
    ntfs_defrag_report local;
    ntfs_defrag_report *r = out ? out : &local;
    std::memset(r, 0, sizeof *r);
    // Only a read-only volume ends the run here; other refusals come back from ntfs_defrag_file
    // for each file.
    if (!analyse && ntfs_write_guard(vol, 0) == NTFS_EROFS)
        return NTFS_EROFS;
    int rc = 0;
    if (map && (rc = map_attach(vol, map)) < 0)
        return rc;

    for (uint64_t n = NTFS_FIRST_USER_RECORD; n < vol->record_count; n++) {
        // Asked before the record is opened, so skipped records still count towards progress. A
        // non-zero answer cancels between files, never in the middle of a rewrite.
        if (progress && n % 64 == 0 && progress(user, n, vol->record_count) != 0) {
            rc = NTFS_ECANCELED;
            break;
        }
        ntfs_attr *data = nullptr;
        bool has_list = false;
        if (!open_file_data(vol, n, &data, &has_list))
            continue;
        uint64_t extents = count_extents(&data->rl);
        r->files_nonresident++;
        r->extents_before += extents;
        if (!is_fragmented(data, has_list)) {
            r->extents_after += extents;
            ntfs_attr_put(vol, data);
            continue;
        }
        r->fragmented++;
        // The same limits that ntfs_defrag_file applies to holes and flags, checked here so that
        // such files are counted as left over.
        bool rewritable = ntfs_rl_real_clusters(&data->rl) == ntfs_rl_end(&data->rl) &&
                          !(data->flags & (NTFS_ATTR_FLAG_COMPRESSION_MASK | NTFS_ATTR_FLAG_ENCRYPTED |
                                           NTFS_ATTR_FLAG_SPARSE));
        uint64_t size = data->data_size;
        // Given back before the rewrite, which opens its own view; size and extents were saved for
        // the report.
        ntfs_attr_put(vol, data);
        if (analyse || !rewritable) {
            r->fragmented_left++;
            r->extents_after += extents;
            continue;
        }
        int moved = 0;
        int frc = ntfs_defrag_file(vol, n, &moved);
        ntfs_op_end(vol);
        // Lack of memory, an I/O error or a failed volume ends the whole run. Other errors concern
        // one file, which is counted as left fragmented. A failed volume with frc 0 is reported as
        // NTFS_EIO.
        if (frc == NTFS_ENOMEM || frc == NTFS_EIO || vol->failed) {
            rc = frc < 0 ? frc : NTFS_EIO;
            break;
        }
        if (frc == 0 && moved) {
            r->rewritten++;
            r->bytes_rewritten += size;
            // Extents are counted again from a fresh view, since the earlier one described the old
            // clusters.
            ntfs_attr *after = nullptr;
            if (ntfs_attr_get(vol, n, NTFS_AT_DATA, &after) == 0) {
                r->extents_after += count_extents(&after->rl);
                ntfs_attr_put(vol, after);
            }
        } else {
            r->fragmented_left++;
            r->extents_after += extents;
        }
    }
    if (rc == 0) {
        if (progress)
            progress(user, vol->record_count, vol->record_count);
        if (!analyse)
            rc = ntfs_flush_all(vol);
    }
    if (map) {
        // Detached from the volume before its arrays are freed; the callback runs in between,
        // while the counters and marks can still be read.
        vol->cluster_map = nullptr;
        map_changed(map, 1);
        ntfs_map_free(map);
    }
    return rc;
}

int ntfs_defrag(ntfs_volume *vol, int analyse, ntfs_progress_fn progress, void *user, ntfs_defrag_report *out)
{
    return ntfs_defrag_mapped(vol, analyse, progress, user, out, nullptr);
}
