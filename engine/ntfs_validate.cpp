/*
 * ntfs_validate.cpp -- what a writable mount must know before it writes.
 *
 * Every write trusts the volume's metadata: the $LogFile reset writes
 * through $LogFile's runlist, the allocator hands out what $Bitmap shows
 * free, the flush writes records through the $MFT's runlist. A damaged
 * runlist or a stale bitmap turns those writes into overwrites of other
 * files. So before the first write, one walk over every record in use
 * claims every allocated run of every non-resident attribute and answers
 * whether
 *   - every run lies inside the volume and clear of the boot sector;
 *   - no cluster is claimed twice (system files included);
 *   - $LogFile's runlist covers what its reset writes, without holes;
 *   - the allocator marks every claimed cluster as used.
 * Records that cannot be read or walked are left to check and repair:
 * they claim nothing here, and no write goes to them.
 *
 * Layer 27 (see ntfs_internal.h).
 */
#include "ntfs_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

struct validate_run {
    ntfs_volume *vol;
    ntfs_validation *out;
    uint8_t *claimed; /* one bit per cluster */
};

inline bool bit_test(const uint8_t *bits, uint64_t n)
{
    return (bits[n >> 3] >> (n & 7)) & 1;
}

__attribute__((format(printf, 2, 3))) void unsound(validate_run *v, const char *format, ...)
{
    if (v->out->unsound)
        return;
    v->out->unsound = 1;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(v->out->reason, sizeof v->out->reason, format, ap);
    va_end(ap);
}

/* Claims the allocated runs of one non-resident attribute. */
int claim_runs(validate_run *v, const uint8_t *a, uint64_t record)
{
    ntfs_volume *vol = v->vol;
    uint32_t length = ntfs_attr_length_of(a);
    uint32_t pairs = le16(a + NTFS_ATTR_PAIRS_OFFSET);
    uint64_t lowest = le64(a + NTFS_ATTR_LOWEST_VCN);
    ntfs_runlist rl = {};
    int rc = ntfs_rl_decode_from(vol, &rl, a + pairs, length - pairs, lowest);
    if (rc == NTFS_ENOMEM) {
        ntfs_rl_free(&rl);
        return rc;
    }
    if (rc < 0) {
        ntfs_rl_free(&rl);
        if (record < NTFS_FIRST_USER_RECORD)
            unsound(v, "the extent list of system file %llu is damaged", static_cast<unsigned long long>(record));
        return 0;
    }
    unsigned long long rec = record;
    for (uint64_t i = 0; i < rl.count && !v->out->unsound; i++) {
        const ntfs_run *run = &rl.runs[i];
        if (run->lcn == NTFS_LCN_HOLE)
            continue;
        uint64_t first = static_cast<uint64_t>(run->lcn);
        if (run->lcn < 0 || first >= vol->clusters || run->length > vol->clusters - first) {
            unsound(v, "record %llu has an extent outside the volume", rec);
            break;
        }
        if (first == 0 && record != NTFS_REC_BOOT) {
            unsound(v, "record %llu has an extent over the boot sector", rec);
            break;
        }
        for (uint64_t c = first; c < first + run->length; c++) {
            if ((c & 7) == 0 && first + run->length - c >= 8 && v->claimed[c >> 3] == 0) {
                v->claimed[c >> 3] = 0xFF;
                c += 7;
                continue;
            }
            if (bit_test(v->claimed, c)) {
                unsound(v, "cluster %llu is used by two files (one is record %llu)",
                        static_cast<unsigned long long>(c), rec);
                break;
            }
            v->claimed[c >> 3] |= static_cast<uint8_t>(1u << (c & 7));
        }
    }
    ntfs_rl_free(&rl);
    return 0;
}

/* The system records every writable mount writes or writes through:
 * $MFT, $MFTMirr, $LogFile, $Volume and $Bitmap. Damage elsewhere is left
 * to check and repair. */
bool written_through(uint64_t n)
{
    return n <= NTFS_REC_VOLUME || n == NTFS_REC_BITMAP;
}

int walk(validate_run *v, uint64_t n)
{
    ntfs_volume *vol = v->vol;
    ntfs_cache_entry *e = nullptr;
    int rc = ntfs_mft_get(vol, n, &e);
    if (rc == NTFS_ENOMEM)
        return rc;
    if (rc < 0) {
        if (written_through(n))
            unsound(v, "system record %llu is unreadable", static_cast<unsigned long long>(n));
        return 0;
    }
    const uint8_t *image = e->data;
    if (!(le16(image + NTFS_REC_FLAGS) & NTFS_RECORD_IN_USE)) {
        ntfs_cache_put(vol, e);
        return 0;
    }
    /* (the $MFT's own extension records name record 0: the sequence number tells them) */
    uint64_t base_ref = le64(image + NTFS_REC_BASE);
    uint64_t base = base_ref & NTFS_REF_MASK;
    if (base_ref != 0) {
        /* An extension record claims its runs only while its base lists it. */
        rc = base < vol->record_count ? ntfs_al_lists_record(vol, base, n) : 0;
        if (rc <= 0) {
            ntfs_cache_put(vol, e);
            return rc;
        }
        rc = 0;
    }
    int off = ntfs_rec_attr_first(vol, image);
    while (off > 0 && !v->out->unsound) {
        const uint8_t *a = image + off;
        if (a[NTFS_ATTR_NONRESIDENT] == 1 && (rc = claim_runs(v, a, n)) < 0)
            break;
        off = ntfs_rec_attr_next(vol, image, static_cast<uint32_t>(off));
    }
    ntfs_cache_put(vol, e);
    if (rc < 0)
        return rc;
    if (off < 0 && written_through(n))
        unsound(v, "system record %llu has damaged attributes", static_cast<unsigned long long>(n));
    return 0;
}

/* $LogFile's reset writes min(allocated, data size) bytes through its runlist. */
int check_logfile(validate_run *v)
{
    ntfs_volume *vol = v->vol;
    ntfs_attr *h = nullptr;
    int rc = ntfs_attr_open(vol, NTFS_REC_LOGFILE, NTFS_AT_DATA, nullptr, 0, &h);
    if (rc == NTFS_ENOMEM)
        return rc;
    if (rc < 0 || !h->non_resident) {
        if (h)
            ntfs_attr_free(h);
        unsound(v, "the $LogFile cannot be read");
        return 0;
    }
    uint64_t length = h->allocated_size < h->data_size ? h->allocated_size : h->data_size;
    uint64_t clusters = (length + vol->cluster_size - 1) >> vol->cluster_shift;
    if (ntfs_rl_end(&h->rl) < clusters || ntfs_rl_range_has_hole(&h->rl, 0, clusters) ||
        (h->allocated_size >> vol->cluster_shift) > ntfs_rl_end(&h->rl))
        unsound(v, "the $LogFile's extent list does not match its size");
    ntfs_attr_free(h);
    return 0;
}

} // namespace

int ntfs_validate_for_write(ntfs_volume *vol, ntfs_validation *out)
{
    std::memset(out, 0, sizeof *out);
    validate_run v = {vol, out, nullptr};
    v.claimed = static_cast<uint8_t *>(calloc(1, (vol->clusters + 7) / 8 + 8));
    if (!v.claimed)
        return NTFS_ENOMEM;
    int rc = 0;
    for (uint64_t n = 0; rc == 0 && n < vol->record_count && !out->unsound; n++)
        rc = walk(&v, n);
    if (rc == 0 && !out->unsound)
        rc = check_logfile(&v);
    if (rc < 0) {
        free(v.claimed);
        return rc;
    }
    out->claimed = v.claimed;
    ntfs_validation_count_unmarked(vol, out);
    return 0;
}

void ntfs_validation_count_unmarked(const ntfs_volume *vol, ntfs_validation *check)
{
    check->unmarked = 0;
    const uint8_t *claimed = check->claimed;
    if (!claimed || !vol->bitmap || check->unsound)
        return;
    for (uint64_t c = 0; c < vol->clusters; c++) {
        if ((c & 7) == 0 && vol->clusters - c >= 8 && (claimed[c >> 3] & ~vol->bitmap[c >> 3]) == 0) {
            c += 7;
            continue;
        }
        if (bit_test(claimed, c) && !bit_test(vol->bitmap, c))
            check->unmarked++;
    }
}

void ntfs_validation_done(ntfs_validation *check)
{
    free(check->claimed);
    check->claimed = nullptr;
}

/* ---- why the last writable mount on this thread held back ---------------- */

static thread_local char mount_reason[200];

void ntfs_set_mount_reason(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(mount_reason, sizeof mount_reason, format, ap);
    va_end(ap);
}

const char *ntfs_mount_reason(void)
{
    return mount_reason;
}
