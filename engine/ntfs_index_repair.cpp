/*
 * ntfs_index_repair.cpp -- reconciling a directory index with the
 * entries its folder is expected to hold.
 *
 * What the index files share, and the rules every change keeps, are in
 * ntfs_index.h.
 *
 * Layer 22 (see ntfs_internal.h).
 */
#include "ntfs_index.h"

#include <cstdlib>

/* ---- reconciling ------------------------------------------------------------- */

/* Whether an entry of the index is the one expected. */
static bool ntfs_index_matches(const ntfs_ix_collected &have, const ntfs_ix_expected &want)
{
    // The fixed part of a key ends at byte 66, so a shorter key has no complete header to read the
    // name length and namespace from.
    if (have.ref != want.ref || have.key_length <= 65 || want.key_length <= 65)
        return false;
    const uint8_t *a = have.key, *b = want.key;
    uint32_t units = a[NTFS_FN_NAME_LENGTH];
    if (units != b[NTFS_FN_NAME_LENGTH] || a[NTFS_FN_NAMESPACE] != b[NTFS_FN_NAMESPACE])
        return false;
    // The unit count comes from the key itself, so both keys must hold the whole name before it is
    // compared: 10 units need 86 bytes.
    if (66 + 2 * units > have.key_length || 66 + 2 * units > want.key_length)
        return false;
    // Names compare byte for byte, so a change of case alone counts as a difference. Other key
    // fields are not compared.
    return std::memcmp(a + NTFS_FN_NAME, b + NTFS_FN_NAME, 2 * units) == 0;
}

static uint64_t ix_count_bits(const uint8_t *bits, uint64_t length)
{
    uint64_t n = 0;
    for (uint64_t i = 0; i < length; i++)
        n += static_cast<uint64_t>(std::popcount(bits[i]));
    return n;
}

/* Compares a directory's index with the expected entries: 1 different, 0 same. */
static int ix_compare(ntfs_volume *vol, uint64_t record, const ntfs_ix_expected *expected, uint64_t count)
{
    ntfs_dir d;
    int rc = ntfs_dir_open(vol, record, &d);
    if (rc < 0)
        return rc;
    ix_list list = {};
    uint64_t visits = 0;
    // On failure the collector has already emptied the list, so freeing it again below is
    // harmless.
    rc = ntfs_index_collect(&d, d.root->value, static_cast<uint32_t>(d.root->data_size), &list, &visits);
    int differs = 0;
    if (rc == NTFS_EIO) {
        differs = 1; /* a damaged index differs from anything */
        rc = 0;
    } else if (rc == 0) {
        // Equal counts are settled first, which keeps the loop inside the collected items.
        differs = list.count != count;
        for (uint64_t i = 0; !differs && i < count; i++)
            differs = !ntfs_index_matches(list.items[i], expected[i]);
        // Matching entries are not enough: the bitmap must mark as many blocks as the walk
        // visited. With 3 visited and 4 bits set, the index differs. A missing bitmap leaves the
        // count at 0, which suits only an index held wholly in its root.
        if (!differs) {
            ntfs_attr *h = nullptr;
            uint64_t bits_set = 0;
            int brc = ntfs_attr_get_named(vol, record, NTFS_AT_BITMAP, NTFS_NAME_I30, 4, &h);
            if (brc == 0) {
                uint8_t *bits = static_cast<uint8_t *>(malloc(h->data_size ? h->data_size : 1));
                int64_t got = bits ? ntfs_attr_pread(vol, h, 0, bits, h->data_size) : static_cast<int64_t>(NTFS_ENOMEM);
                if (got >= 0)
                    bits_set = ix_count_bits(bits, static_cast<uint64_t>(got));
                else if (got == NTFS_ENOMEM)
                    brc = NTFS_ENOMEM;
                free(bits);
                ntfs_attr_put(vol, h);
            }
            // Only lack of memory is reported as an error here; other bitmap failures are left to
            // the count comparison.
            if (brc == NTFS_ENOMEM)
                rc = brc;
            differs = bits_set != visits;
        }
    }
    ntfs_ix_list_free(&list);
    ntfs_dir_close(&d);
    return rc < 0 ? rc : differs;
}

int ntfs_dir_reconcile(ntfs_volume *vol, uint64_t dir, const ntfs_ix_expected *expected, uint64_t count, int fix,
                       int *changed)
{
    if (!vol || !changed || (count && !expected))
        return NTFS_EINVAL;
    *changed = 0;
    /* The expected entries must be valid keys in collation order. */
    for (uint64_t i = 0; i < count; i++) {
        if (!ntfs_ix_key_valid(expected[i].key, expected[i].key_length))
            return NTFS_EINVAL;
        if (i > 0) {
            uint16_t name[255];
            uint32_t length = ntfs_ix_key_name(expected[i - 1].key, name);
            const uint8_t *key = expected[i].key;
            // The rebuild keeps the order it is given and does not sort. Equal neighbours pass;
            // only a descending pair is refused.
            if (ntfs_name_cmp(vol, name, length, key + NTFS_FN_NAME, key[NTFS_FN_NAME_LENGTH]) > 0)
                return NTFS_EINVAL;
        }
    }
    int differs = ix_compare(vol, dir, expected, count);
    if (differs < 0)
        return differs;
    if (!fix || !differs) {
        *changed = differs;
        return 0;
    }
    // Checked after the comparison, so a read-only volume can still be examined, and a matching
    // index succeeds even with fix set.
    if (!vol->writable)
        return NTFS_EROFS;
    ntfs_index ix;
    int rc = ntfs_ix_open_for_change(vol, dir, &ix, true);
    if (rc < 0)
        return rc;
    ix_list list = {};
    // Keys are copied and carry no sub-node, since the rebuild lays out the tree afresh.
    for (uint64_t i = 0; i < count && rc == 0; i++)
        rc = ntfs_ix_list_insert(&list, i, expected[i].key, expected[i].key_length, expected[i].ref, 0, false);
    if (rc == 0) {
        *changed = 1;
        rc = ntfs_index_rebuild(&ix, &list, nullptr, 0, nullptr, 0, 0);
    }
    // The rebuild empties this list when it takes it over; this frees what remains after an
    // earlier failure.
    ntfs_ix_list_free(&list);
    ntfs_index_close(&ix);
    return rc;
}
