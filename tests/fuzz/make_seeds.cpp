/*
 * fuzz_make_seeds OUTDIR -- makes the fuzzers' starting corpora from real
 * volumes: mkntfs images of several geometries (empty, with files copied in
 * by ntfscp, and, where FUSE works, a varied tree written by the ntfs-3g
 * mount), the Windows-made images of the fixtures folder and its BitLocker
 * partitions.
 *
 * Each volume is mounted, walked, listed and checked (and, on a scratch
 * copy, repaired) through a device that records which sectors were read;
 * those sectors, packed (see fuzz_support.h), are the image seeds of the
 * mount, dir and check targets. The FILE, INDX and RSTR blocks among them
 * seed the fixup target, the mapping pairs of the records the runlist
 * target, and the compressed units of compressed files the LZNT1 target.
 * A BitLocker partition is unlocked once with its password to export the
 * key blob that its bde seed carries.
 *
 * Writes OUTDIR/<target>/<name>; prints what it made. With FUZZ_SEEDS_QUICK=1
 * only the small mkntfs images are used (a smoke run's seeds).
 */
#include "fixtures.h"
#include "fuzz_support.h"
#include "image.h"
#include "ntfs_image.h"
#include "test_devices.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// Set once in main before the first save; save builds each seed's path from it.
std::string g_out;
// Each key is the target name followed by the seed's bytes, so one packed image can still be saved
// for both the mount and the dir target.
std::set<std::string> g_seen; /* seeds already written, by content */

// The first name given to some content wins: a later seed with the same bytes for the same target
// is dropped without a message.
void save(const std::string &target, const std::string &name, const std::vector<uint8_t> &bytes)
{
    std::string key = target + std::string(bytes.begin(), bytes.end());
    if (!g_seen.insert(key).second)
        return;
    std::string dir = g_out + "/" + target;
    // The result is ignored because the folder exists from the second seed on; a real failure
    // shows up when the file is opened below.
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        return;
    }
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

/* A device that passes calls through and notes every sector read. */
struct Recorder {
    // Borrowed, not owned: the wrapped device has to outlive the recorder, since each callback
    // goes through this pointer.
    const ntfs_device *inner;
    // Starts as a copy of the wrapped device, so its size and other fields stay as they were; only
    // the context and the callbacks are replaced.
    ntfs_device dev;
    std::map<uint64_t, uint64_t> sectors; /* first -> count, merged later */

    explicit Recorder(const ntfs_device *d) : inner(d), dev(*d)
    {
        // The context points at this very object, so a Recorder must not be copied or moved: the
        // copy's device would still record into the original.
        dev.context = this;
        // The sectors are noted before the read, so a failing read is recorded too. Empty reads
        // are left out, because note would count a sector for an unaligned one: offset 100, length
        // 0 gives first 0 and end 1.
        dev.read = [](void *ctx, uint64_t off, void *buf, uint64_t len) {
            Recorder *r = static_cast<Recorder *>(ctx);
            if (len)
                r->note(off, len);
            return r->inner->read(r->inner->context, off, buf, len);
        };
        // A missing write or flush stays null, so code that tests the pointer sees the same
        // abilities as on the wrapped device.
        dev.write = d->write ? [](void *ctx, uint64_t off, const void *buf, uint64_t len) {
            Recorder *r = static_cast<Recorder *>(ctx);
            return r->inner->write(r->inner->context, off, buf, len);
        } : nullptr;
        dev.flush = d->flush ? [](void *ctx) {
            Recorder *r = static_cast<Recorder *>(ctx);
            return r->inner->flush(r->inner->context);
        } : nullptr;
    }
    // Rounds the byte range outwards to whole 512-byte sectors. Offset 1000 with length 100 gives
    // first 1 and end 3 (1611 / 512), so sectors 1 and 2 are noted.
    void note(uint64_t off, uint64_t len)
    {
        uint64_t first = off / 512, end = (off + len + 511) / 512;
        // A new entry starts at zero, and a shorter read from the same sector never shrinks a
        // longer one noted before.
        uint64_t &c = sectors[first];
        if (c < end - first)
            c = end - first;
    }
    // One pass over the map, which is sorted by first sector, joins ranges that overlap or touch.
    // For example {0:4, 2:1, 4:2, 10:1} becomes {0:6, 10:1}.
    std::map<uint64_t, uint64_t> merged() const
    {
        std::map<uint64_t, uint64_t> out;
        uint64_t first = 0, end = 0;
        bool open = false;
        for (const auto &[f, c] : sectors) {
            if (open && f <= end) {
                // A range that lies wholly inside the open one must not pull the end back, as 2:1
                // would inside 0:4.
                if (f + c > end)
                    end = f + c;
                continue;
            }
            if (open)
                out[first] = end - first;
            first = f;
            end = f + c;
            open = true;
        }
        // The loop writes a range only when the next one starts, so the last is written here; with
        // nothing recorded the result is empty.
        if (open)
            out[first] = end - first;
        return out;
    }
};

// The returned function keeps the device pointer, so the device has to live as long as it is used.
// An unreadable sector comes out as zeros, so packing goes on.
std::function<void(uint64_t, uint8_t *)> sector_reader(const ntfs_device *d)
{
    return [d](uint64_t s, uint8_t *out) {
        if (d->read(d->context, s * 512, out, 512) != 0)
            std::memset(out, 0, 512);
    };
}

/* The runlist and LZNT1 seeds of a mounted volume's records. */
void harvest_records(ntfs_volume *vol, const std::string &name)
{
    int pairs_made = 0, units_made = 0;
    std::vector<uint8_t> rec(vol->record_size);
    // At most the first 4096 records are looked at, and the loop ends sooner once both the 40
    // runlists and the 30 units have been collected.
    uint64_t last = vol->record_count < 4096 ? vol->record_count : 4096;
    for (uint64_t n = 0; n < last && (pairs_made < 40 || units_made < 30); n++) {
        if (ntfs_mft_read_raw(vol, n, rec.data()) != 0)
            continue;
        // An offset of zero or below ends the walk over the record's attributes.
        for (int off = ntfs_rec_attr_first(vol, rec.data()); off > 0 && pairs_made < 40;
             off = ntfs_rec_attr_next(vol, rec.data(), static_cast<uint32_t>(off))) {
            const uint8_t *a = rec.data() + off;
            // Only a non-resident attribute has mapping pairs; a resident one keeps its value in
            // the record.
            if (a[NTFS_ATTR_NONRESIDENT] != 1)
                continue;
            uint32_t p = le16(a + NTFS_ATTR_PAIRS_OFFSET);
            // Five bytes go before the pairs: the cluster shift less 9 (a shift of 12 gives 3),
            // then the low 32 bits of the volume's cluster count.
            std::vector<uint8_t> seed(5);
            seed[0] = static_cast<uint8_t>(vol->cluster_shift - 9);
            put32(&seed[1], static_cast<uint32_t>(vol->clusters));
            // The copy runs to the end of the attribute, not to the end marker of the pairs, so
            // bytes that follow the marker come along.
            seed.insert(seed.end(), a + p, a + ntfs_attr_length_of(a));
            save("runlist", name + "-r" + std::to_string(n) + "-" + std::to_string(off), seed);
            pairs_made++;
        }
        // Records below the first user record give runlist seeds only; their data is not searched
        // for compressed units.
        if (units_made >= 30 || n < NTFS_FIRST_USER_RECORD)
            continue;
        ntfs_attr *h = nullptr;
        if (ntfs_attr_open(vol, n, NTFS_AT_DATA, nullptr, 0, &h) != 0)
            continue;
        if (h->non_resident && (h->flags & NTFS_ATTR_FLAG_COMPRESSION_MASK) && h->compression_unit) {
            // The field is a power of two, counted in clusters: a value of 4 means units of 16
            // clusters.
            uint64_t unit = 1ull << h->compression_unit;
            for (uint64_t first = 0; first < ntfs_rl_end(&h->rl) && units_made < 30; first += unit) {
                /* A compressed unit: real clusters first, then a hole. */
                std::vector<uint8_t> raw;
                uint64_t real = 0;
                bool ok = true;
                for (uint64_t v = first; v < first + unit && ok; v++) {
                    // The unit's data ends at the first cluster with no run or with a negative
                    // LCN, which marks a hole.
                    const ntfs_run *r = ntfs_rl_find(&h->rl, v);
                    if (!r || r->lcn < 0)
                        break;
                    std::vector<uint8_t> c(vol->cluster_size);
                    // The cluster's place is the run's start plus the distance into the run: with
                    // vcn 16 and lcn 100, v = 18 is read from cluster 102.
                    ok = ntfs_dev_read(vol, static_cast<uint64_t>(r->lcn + static_cast<int64_t>(v - r->vcn)) *
                                                vol->cluster_size,
                                       c.data(), c.size()) == 0;
                    raw.insert(raw.end(), c.begin(), c.end());
                    real++;
                }
                // Only a partly filled unit holds compressed data. With 16 clusters, none real is
                // a sparse unit and 16 real is one stored as it is, while 5 real ones make a seed.
                if (!ok || real == 0 || real == unit)
                    continue;
                std::vector<uint8_t> seed(2);
                // The unpacked size is stored less one so that it fits 16 bits: 16 clusters of
                // 4096 bytes are 65536, stored as 65535.
                put16(seed.data(), static_cast<uint16_t>(unit * vol->cluster_size - 1));
                seed.insert(seed.end(), raw.begin(), raw.end());
                save("lznt1", name + "-u" + std::to_string(n) + "-" + std::to_string(first), seed);
                units_made++;
            }
        }
        // Reached on each path after a successful open; the continue statements in the unit loop
        // stay inside that loop and do not skip it.
        ntfs_attr_free(h);
    }
}

/* The FILE, INDX and RSTR blocks among the recorded sectors. */
void harvest_blocks(const ntfs_device *d, const std::map<uint64_t, uint64_t> &ranges, uint32_t record_size,
                    uint32_t index_size, const std::string &name)
{
    int made[3] = {0, 0, 0};
    const char *magics[3] = {"FILE", "INDX", "RSTR"};
    for (const auto &[first, count] : ranges) {
        // Every recorded sector is tried as a block start, as a merged range can hold many blocks
        // in a row and its first sector need not begin one.
        for (uint64_t s = first; s < first + count; s++) {
            uint8_t head[4];
            if (d->read(d->context, s * 512, head, 4) != 0)
                continue;
            for (int k = 0; k < 3; k++) {
                // Each of the three kinds has its own limit of 40, so a volume full of FILE
                // records does not crowd out the others.
                if (std::memcmp(head, magics[k], 4) != 0 || made[k] >= 40)
                    continue;
                // Record and index block sizes come from the mounted volume; a restart page is
                // taken as 4096 bytes.
                uint32_t size = k == 0 ? record_size : k == 1 ? index_size : 4096;
                uint8_t code = size == 512 ? 0 : size == 1024 ? 1 : size == 2048 ? 2 : 3;
                // The seed's header is the kind, the size code (1024 gives 1) and the low four
                // bits of the running count, so the eighteenth block, with 17 made before it,
                // carries 1.
                std::vector<uint8_t> seed = {static_cast<uint8_t>(k), code, static_cast<uint8_t>(made[k] & 0x0F)};
                std::vector<uint8_t> block(size);
                // The block is read whole from the device, even where it runs past the recorded
                // range; one that would pass the end of the volume is skipped.
                if (s * 512 + size > d->size || d->read(d->context, s * 512, block.data(), size) != 0)
                    continue;
                seed.insert(seed.end(), block.begin(), block.end());
                save("fixup", name + "-" + magics[k] + std::to_string(s), seed);
                made[k]++;
            }
        }
    }
}

/* Everything the image targets do, on a volume, through a recorder. */
void make_image_seeds(const std::string &path, uint64_t offset, uint64_t size, const std::string &name,
                      const TempDir &tmp)
{
    FileDevice file(path, false, offset, size);
    if (!file.ok()) {
        fprintf(stderr, "%s: cannot open\n", name.c_str());
        return;
    }
    // The engine only sees the recorder's device. Packing and harvesting below use the file's own
    // device, so their reads add nothing to the ranges.
    Recorder rec(file.dev());
    ntfs_volume *vol = nullptr;
    int rc = ntfs_mount(&rec.dev, NTFS_MOUNT_READONLY | NTFS_MOUNT_SHOW_SYSTEM, &vol);
    if (rc != 0) {
        fprintf(stderr, "%s: the engine does not mount it (%d)\n", name.c_str(), rc);
        return;
    }
    fuzz::browse_volume(vol);
    ntfs_repair_report report;
    ntfs_check(vol, &report);
    harvest_records(vol, name);
    // Copied out now because the volume is gone after the unmount, while harvest_blocks needs both
    // sizes at the end.
    uint32_t record_size = vol->record_size, index_size = vol->index_block_size;
    ntfs_unmount(vol);

    /* A repair on a scratch copy reads what a writable mount reads. */
    std::string copy = tmp.file(name + ".copy");
    // dd counts in 512-byte sectors, so a partition at byte 65536 gives skip=128. The count comes
    // from the opened device, since callers pass size 0 for a bare image.
    std::string cmd = "dd if=" + shell_quote(path) + " of=" + shell_quote(copy) + " bs=512 skip=" +
                      std::to_string(offset / 512) + " count=" + std::to_string(file.dev()->size / 512) +
                      " conv=sparse status=none";
    if (run_command(cmd) == 0) {
        FileDevice scratch(copy, true);
        if (scratch.ok()) {
            Recorder wrec(scratch.dev());
            // A mount that fails is no error here: the sectors it read before giving up are still
            // added below.
            if (ntfs_mount(&wrec.dev, NTFS_MOUNT_REPAIR | NTFS_MOUNT_FORCE, &vol) == 0) {
                ntfs_check(vol, &report);
                ntfs_unmount(vol);
            }
            // The copy starts at the volume's first byte, so its sector numbers fit the
            // original's. Only the numbers are taken over; the contents are packed from the
            // original, without the repair's changes.
            for (const auto &[f, c] : wrec.sectors)
                rec.note(f * 512, c * 512);
        }
        unlink(copy.c_str());
    }

    std::map<uint64_t, uint64_t> ranges = rec.merged();
    std::vector<uint8_t> packed = fuzz::pack_ranges(file.dev()->size, fuzz::IMG_SHOW_SYSTEM, ranges,
                                                    sector_reader(file.dev()));
    save("mount", name, packed);
    save("dir", name, packed);
    // Byte 4 of the packed image holds the flags given to pack_ranges, so changing it in place
    // makes another seed from the same sectors.
    packed[4] = fuzz::IMG_TRY_REPAIR;
    save("check", name, packed);
    packed[4] = fuzz::IMG_BLOCK_4096;
    save("mount", name + "-b4096", packed);
    harvest_blocks(file.dev(), ranges, record_size, index_size, name);
    printf("%s: %zu bytes packed from %zu ranges\n", name.c_str(), packed.size(), ranges.size());
}

/*
 * The fixtures' partitions are cut down to their metadata and first
 * sectors; the volume Windows made inside cannot be mounted. A small
 * volume (inner, an image file) is written in through the layer, below the
 * first metadata copy, so that the seed reaches an NTFS volume too.
 */
bool put_inside(const std::string &path, const uint8_t *blob, size_t blob_length, const std::string &inner)
{
    FileDevice raw(path, true);
    FILE *in = fopen(inner.c_str(), "rb");
    bool ok = raw.ok() && in;
    ntfs_bde *bde = nullptr;
    ntfs_device dev;
    // The order matters: the layer is opened, then unlocked, and only then asked for its device.
    // The && chain stops at the first failure, and a device without a write callback counts as
    // one.
    ok = ok && ntfs_bde_open(raw.dev(), &bde) == 0 && ntfs_bde_unlock_key(bde, blob, blob_length) == 0 &&
         ntfs_bde_device(bde, 1, &dev) == 0 && dev.write;
    std::vector<uint8_t> buf(1 << 16);
    for (uint64_t at = 0; ok; at += buf.size()) {
        size_t n = fread(buf.data(), 1, buf.size(), in);
        if (n == 0)
            break;
        // Each write is a whole 64 KiB buffer, which keeps the length a multiple of the sector
        // size; the 2 MiB inner image takes 32 of them.
        ok = dev.write(dev.context, at, buf.data(), buf.size()) == 0;
    }
    if (ok && dev.flush)
        ok = dev.flush(dev.context) == 0;
    if (in)
        fclose(in);
    // The layer works on top of raw's device, so it is closed before raw goes out of scope.
    ntfs_bde_close(bde);
    return ok;
}

// Works in three passes: a password unlock exports the key blob, a small volume is written inside
// if inner names one, and the image is then opened again with the blob through a recorder. Changes
// the file at path, so callers hand over a scratch copy.
void make_bde_seed(const std::string &path, const std::string &name, const std::string &inner)
{
    FileDevice file(path, false);
    if (!file.ok())
        return;
    /* Once with the password (slow), for the key blob. */
    std::vector<uint8_t> blob(NTFS_BDE_BLOB_MAX);
    // Zero means that no key was exported; the later steps test it and then make a locked seed
    // only.
    size_t blob_length = 0;
    {
        ntfs_bde *bde = nullptr;
        if (ntfs_bde_open(file.dev(), &bde) != 0) {
            fprintf(stderr, "%s: does not open\n", name.c_str());
            return;
        }
        // The recovery password is tried only when the password fails; whether either one worked
        // is asked below.
        if (ntfs_bde_unlock_password(bde, "password12!@") != 0)
            ntfs_bde_unlock_recovery(bde, "284867-596541-514998-422114-660297-261613-215424-199408");
        // Passed in as the room in the buffer, and used afterwards as the length of the exported
        // blob.
        blob_length = blob.size();
        if (!ntfs_bde_is_unlocked(bde) || ntfs_bde_export_key(bde, blob.data(), &blob_length) != 0)
            blob_length = 0;
        ntfs_bde_close(bde);
    }
    // truncate comes first, so that put_inside opens the file at its full length; the part added
    // to the cut image reads as zeros.
    if (blob_length && !inner.empty()) {
        /* The cut image's boot sector claims 128896 sectors. */
        if (truncate(path.c_str(), 128896 * 512) != 0 || !put_inside(path, blob.data(), blob_length, inner))
            fprintf(stderr, "%s: no volume written inside\n", name.c_str());
    }
    // Opened afresh because the first device was made before the file was lengthened and its
    // contents changed.
    FileDevice grown(path, false);
    Recorder rec(grown.dev());
    ntfs_bde_info info;
    // The probe is run for the sectors it reads, so that they are in the seed; its answer is not
    // needed here.
    ntfs_bde_probe(&rec.dev, &info);
    ntfs_bde *bde = nullptr;
    if (ntfs_bde_open(&rec.dev, &bde) != 0)
        return;
    // Without a blob the error code is set by hand, which skips the mount and leads to the message
    // below.
    int rc = blob_length ? ntfs_bde_unlock_key(bde, blob.data(), blob_length) : NTFS_BDE_EKEY;
    if (rc == 0) {
        // This is the unlocked device and hides the parameter of the same name, which is a path.
        ntfs_device inner;
        ntfs_volume *vol = nullptr;
        rc = ntfs_bde_device(bde, 0, &inner);
        if (rc == 0)
            rc = ntfs_mount(&inner, NTFS_MOUNT_READONLY, &vol);
        if (rc == 0) {
            fuzz::walk_volume(vol);
            ntfs_unmount(vol);
        }
    }
    // Only a message: the seeds are still written, from whatever sectors were read up to that
    // point.
    if (rc != 0)
        fprintf(stderr, "%s: the volume inside is not reached (%d)\n", name.c_str(), rc);
    ntfs_bde_close(bde);
    std::vector<uint8_t> packed = fuzz::pack_ranges(grown.dev()->size, 0, rec.merged(), sector_reader(grown.dev()));
    // One byte in front gives the blob's length, so a blob can have at most 255 bytes; the packed
    // image follows the blob.
    std::vector<uint8_t> seed = {static_cast<uint8_t>(blob_length)};
    seed.insert(seed.end(), blob.begin(), blob.begin() + static_cast<long>(blob_length));
    seed.insert(seed.end(), packed.begin(), packed.end());
    save("bde", name, seed);
    // A length of zero with no blob makes the locked seed. If no key was exported, the seed above
    // has the same bytes and save drops this one.
    seed.assign(1, 0);
    seed.insert(seed.end(), packed.begin(), packed.end());
    save("bde", name + "-locked", seed);
    printf("%s: %zu bytes packed, key blob %zu bytes\n", name.c_str(), seed.size(), blob_length);
}

// Fills a file from a xorshift generator, so the same seed gives the same bytes on every run and
// the corpus can be made again.
void write_file_bytes(const std::string &path, size_t n, uint32_t seed)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    // The added 1 keeps seed 0 from starting at zero, where xorshift would stay for good. Seed 0
    // starts at 1 and its first byte is 0x21.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        fputc(static_cast<int>(x & 0xFF), f);
    }
    fclose(f);
}

} // namespace

// Returns 2 for a wrong call and 0 otherwise, even when tools or fixtures are missing: each source
// that is absent only leaves its seeds out, with a message.
int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    g_out = argv[1];
    mkdir(g_out.c_str(), 0755);
    TempDir tmp;
    /* FUZZ_SEEDS_QUICK=1: small mkntfs images only, for a short smoke run. */
    const char *q = getenv("FUZZ_SEEDS_QUICK");
    bool quick = q && *q == '1';

    if (have_ntfs_tools()) {
        struct Geo {
            uint64_t size;
            uint32_t cluster, sector;
        } geos[] = {{2 << 20, 512, 512}, {4 << 20, 4096, 512}, {4 << 20, 2048, 2048}, {8 << 20, 4096, 4096}};
        for (const Geo &g : geos) {
            MkntfsOptions o;
            o.size = g.size;
            o.cluster_size = g.cluster;
            o.sector_size = g.sector;
            o.label = "seed";
            // Size, cluster and sector all go into the name, as in mkntfs-4m-c4096-s512; the two 4
            // MiB volumes would otherwise share one image file.
            std::string name = "mkntfs-" + std::to_string(g.size >> 20) + "m-c" + std::to_string(g.cluster) + "-s" +
                               std::to_string(g.sector);
            std::string img = tmp.file(name + ".img");
            if (make_ntfs_image(img, o))
                make_image_seeds(img, 0, 0, name, tmp);
        }
        /* A few files copied in by ntfscp. */
        MkntfsOptions o;
        o.size = 4 << 20;
        o.cluster_size = 1024;
        std::string img = tmp.file("files.img");
        if (make_ntfs_image(img, o)) {
            std::string ntfscp = find_tool("ntfscp");
            // The sizes cover different ways to store data: 40 bytes can stay in the file's
            // record, while 5000 bytes need five 1024-byte clusters and 70000 need 69.
            const size_t sizes[] = {40, 700, 5000, 70000};
            for (size_t i = 0; i < 4; i++) {
                std::string local = tmp.file("f" + std::to_string(i));
                write_file_bytes(local, sizes[i], static_cast<uint32_t>(i));
                // The result is not checked: a copy that fails only leaves the volume with one
                // file fewer.
                run_command(shell_quote(ntfscp) + " -f " + shell_quote(img) + " " + shell_quote(local) + " f" +
                            std::to_string(i) + ".bin >/dev/null 2>&1");
            }
            make_image_seeds(img, 0, 0, "ntfscp-4m-c1024", tmp);
        }
        /* The varied tree: compressed, sparse, streams, links, many names. */
        if (!quick && have_fuse()) {
            // 4096 is the largest cluster size at which NTFS compresses files.
            const uint32_t clusters[] = {4096, 512};
            for (uint32_t c : clusters) {
                MkntfsOptions t;
                t.size = 32 << 20;
                t.cluster_size = c;
                std::string name = "tree-c" + std::to_string(c);
                std::string timg = tmp.file(name + ".img");
                std::string mnt = tmp.file(name + ".mnt");
                bool ok = make_ntfs_image(timg, t);
                if (ok) {
                    NtfsMount m(timg, mnt);
                    // The image is used only after the unmount has succeeded, because until then
                    // the mount may hold changes that are not in it yet.
                    ok = m.ok() && fill_varied_tree(m.path(), c) && m.unmount();
                }
                if (ok)
                    make_image_seeds(timg, 0, 0, name, tmp);
                else
                    fprintf(stderr, "%s: the ntfs-3g mount could not fill it\n", name.c_str());
            }
        }
        /* Attribute lists: free space in one-cluster holes, then a file
         * written into them, whose runlist and the $MFT's own $DATA spread
         * over extension records. */
        if (!quick && have_fuse()) {
            MkntfsOptions t;
            t.size = 8 << 20;
            t.cluster_size = 4096;
            std::string img = tmp.file("lists.img");
            bool ok = make_ntfs_image(img, t);
            if (ok) {
                NtfsMount m(img, tmp.file("lists.mnt"));
                ok = m.ok();
                int n = 0;
                // Fills the volume with files of one cluster each until a write fails. Running out
                // of space is the expected end, so ok stays true.
                while (ok) {
                    std::string path = m.path() + "/h" + std::to_string(n);
                    FILE *f = fopen(path.c_str(), "wb");
                    std::vector<uint8_t> block(4096, static_cast<uint8_t>(n));
                    bool written = f && fwrite(block.data(), 1, block.size(), f) == block.size();
                    // fclose stands before written so that it runs even after a short write, and
                    // its result counts because buffered data may first meet the full volume
                    // there.
                    written = f && fclose(f) == 0 && written;
                    if (!written) {
                        unlink(path.c_str());
                        break;
                    }
                    n++;
                }
                // Removing every second file leaves free clusters with a used one between them: of
                // h0 to h4, h1 and h3 stay.
                for (int i = 0; ok && i < n; i += 2)
                    ok = unlink((m.path() + "/h" + std::to_string(i)).c_str()) == 0;
                std::string big = m.path() + "/spread.bin";
                FILE *f = ok ? fopen(big.c_str(), "wb") : nullptr;
                std::vector<uint8_t> chunk(65536);
                // 16 chunks of 64 KiB are 1 MiB, or 256 clusters, which have to be gathered from
                // the single-cluster holes.
                for (size_t i = 0; f && i < 16; i++) {
                    for (size_t k = 0; k < chunk.size(); k++)
                        chunk[k] = static_cast<uint8_t>(k * 31 + i);
                    if (fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size())
                        break;
                }
                ok = f && fclose(f) == 0;
                /* the small files go again: the seed keeps the lists, not their data */
                for (int i = 1; ok && i < n; i += 2)
                    ok = unlink((m.path() + "/h" + std::to_string(i)).c_str()) == 0;
                // The unmount stands first so that it runs even when an earlier step has failed.
                ok = m.unmount() && ok;
            }
            if (ok)
                make_image_seeds(img, 0, 0, "lists-8m-c4096", tmp);
            else
                fprintf(stderr, "lists-8m-c4096: the ntfs-3g mount could not fill it\n");
        }
        /* Two files written a cluster at a time in turn: each runlist,
         * one run per cluster, spreads over extension records. */
        if (!quick && have_fuse()) {
            MkntfsOptions t;
            t.size = 2 << 20;
            t.cluster_size = 512;
            std::string img = tmp.file("turns.img");
            bool ok = make_ntfs_image(img, t);
            if (ok) {
                NtfsMount m(img, tmp.file("turns.mnt"));
                FILE *a = m.ok() ? fopen((m.path() + "/a.bin").c_str(), "wb") : nullptr;
                FILE *b = m.ok() ? fopen((m.path() + "/b.bin").c_str(), "wb") : nullptr;
                std::vector<uint8_t> chunk(512);
                // 1200 rounds of one 512-byte cluster for each file take 2400 of the volume's 4096
                // clusters, so both files fit.
                for (int i = 0; a && b && i < 1200; i++) {
                    std::memset(chunk.data(), i, chunk.size());
                    // The flush after each chunk sends it to the mount at once. Without it stdio
                    // would gather several clusters per file, and the runs would be longer and
                    // fewer.
                    if (fwrite(chunk.data(), 1, chunk.size(), a) != chunk.size() || fflush(a) != 0 ||
                        fwrite(chunk.data(), 1, chunk.size(), b) != chunk.size() || fflush(b) != 0)
                        break;
                }
                ok = a && b;
                // Each file is closed whatever ok says, and before the unmount, which an open file
                // would hold up.
                ok = (!a || fclose(a) == 0) && ok;
                ok = (!b || fclose(b) == 0) && ok;
                ok = m.unmount() && ok;
            }
            if (ok)
                make_image_seeds(img, 0, 0, "turns-lists-2m-c512", tmp);
            else
                fprintf(stderr, "turns-lists-2m-c512: the ntfs-3g mount could not fill it\n");
        }
        /* A folder whose record overflows: extended attributes, named
         * streams and long names spread it over extension records, its
         * index root in one of them. */
        if (!quick && have_fuse()) {
            MkntfsOptions t;
            t.size = 4 << 20;
            t.cluster_size = 1024;
            std::string img = tmp.file("folder.img");
            bool ok = make_ntfs_image(img, t);
            if (ok) {
                NtfsMount m(img, tmp.file("folder.mnt"));
                std::string folder = m.path() + "/" + std::string(200, 'D');
                ok = m.ok() && mkdir(folder.c_str(), 0755) == 0;
                std::vector<uint8_t> eas;
                for (int i = 0; i < 6; i++) {
                    std::string name = "EA" + std::to_string(i) + std::string(20, 'X');
                    // An entry is an 8-byte header, the name, a zero byte and a 70-byte value,
                    // rounded up to a multiple of 4. With a 23-character name that is 102, so 104,
                    // which still fits the single byte stored at its start.
                    size_t at = eas.size(), size = (8 + name.size() + 1 + 70 + 3) & ~size_t{3};
                    // The zero fill supplies what is not set below: the flags, the high bytes of
                    // the sizes, the name's end and the padding.
                    eas.resize(at + size, 0);
                    eas[at] = static_cast<uint8_t>(size);
                    eas[at + 5] = static_cast<uint8_t>(name.size());
                    eas[at + 6] = 70;
                    std::memcpy(eas.data() + at + 8, name.data(), name.size());
                    std::memset(eas.data() + at + 9 + name.size(), 'v' + i, 70);
                }
                // ntfs-3g takes the whole list of extended attributes as one value, so all six
                // entries are built before this one call.
                ok = ok && setxattr(folder.c_str(), "system.ntfs_ea", eas.data(), eas.size(), 0) == 0;
                std::string value(60, 's');
                // ntfs-3g keeps user attributes as named streams. At 60 bytes each they are small
                // enough to stay in records, so they take up record space, not clusters.
                for (int i = 0; ok && i < 12; i++)
                    ok = setxattr(folder.c_str(), ("user.s" + std::to_string(i)).c_str(), value.data(), value.size(),
                                  0) == 0;
                for (int i = 0; ok && i < 20; i++) {
                    // Counting from 10 keeps the number at two digits, so each name has 243
                    // characters, below the NTFS limit of 255.
                    std::string path = folder + "/c" + std::to_string(10 + i) + std::string(240, 'C');
                    FILE *f = fopen(path.c_str(), "wb");
                    ok = f && fclose(f) == 0;
                }
                ok = m.unmount() && ok;
            }
            if (ok)
                make_image_seeds(img, 0, 0, "folder-lists-4m-c1024", tmp);
            else
                fprintf(stderr, "folder-lists-4m-c1024: the ntfs-3g mount could not fill it\n");
        }
    } else {
        fprintf(stderr, "the ntfs-3g tools are missing: no mkntfs seeds\n");
    }

    // A quick run ends here, before any fixture is unpacked.
    if (quick)
        return 0;
    std::string fx = fixtures_dir();
    if (fx.empty()) {
        fprintf(stderr, "no fixtures folder: no Windows-made seeds\n");
        return 0;
    }
    const char *disks[] = {"ntfs-ptrn", "ntfs-lastaccess"};
    for (const char *d : disks) {
        std::string img = tmp.file(std::string(d) + ".raw");
        PartitionExtent part;
        // The image is a whole disk, so the first partition's offset and size are looked up and
        // only that part is used as the volume.
        if (unpack_fixture(std::string("ntfs/") + d + ".raw.gz", img) && mbr_partition(img, 0, &part))
            make_image_seeds(img, part.offset, part.size, std::string("win-") + d, tmp);
        // Removed at once, so that only one unpacked disk takes up space at a time.
        unlink(img.c_str());
    }
    std::string inner = tmp.file("inner.img");
    MkntfsOptions o;
    o.size = 2 << 20;
    o.cluster_size = 512;
    // An empty name tells make_bde_seed to write no volume inside; the partitions then still give
    // seeds.
    if (!have_ntfs_tools() || !make_ntfs_image(inner, o))
        inner.clear();
    const char *bdes[] = {"aes_128", "aes_128_diffuser", "aes-xts_128", "recovery_password"};
    for (const char *b : bdes) {
        std::string img = tmp.file(std::string(b) + ".bin");
        // Unpacked afresh for each seed, since make_bde_seed lengthens the file and writes into
        // it.
        if (unpack_fixture(std::string("bitlocker/") + b + ".bin.gz", img))
            make_bde_seed(img, std::string("bde-") + b, inner);
        unlink(img.c_str());
    }
    return 0;
}
