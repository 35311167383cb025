/*
 * fuzz_support.h -- what the fuzz targets share: the packed image format
 * that stands for a whole device in a small input, the device over it, and
 * the read-only walk of a mounted volume.
 *
 * A packed image keeps only the sectors that matter, so that a seed made
 * from a 1 GiB volume is a few hundred KiB and every mutation lands on
 * metadata:
 *
 *   u32   device size in 512-byte sectors (0 is taken as 1)
 *   u8    flags: bit 0 a 512-byte device block size, bit 1 a 4096-byte one,
 *         bit 2 mount with system files shown, bit 3 also try a writable
 *         repairing mount (targets that write)
 *   then chunks, each
 *   u32   first sector
 *   u16   n: below 0x8000, n data bytes follow; else (n & 0x7FFF) sectors
 *         filled with the one byte that follows, and n = 0x8000 (no
 *         sectors) with any byte after it puts the 128 KiB $UpCase table
 *         of a new volume there (the largest metadata of a small volume,
 *         kept out of the inputs so that mutations land elsewhere)
 *
 * Everything not covered reads as zeros; later chunks win; chunks reaching
 * past the device are cut; a truncated chunk keeps what it has. Writes land
 * in memory only.
 *
 * The targets call into the engine exactly as its callers do and check only
 * what must hold for any input (no crash, no leak, no sanitizer finding, a
 * few round trips); the results themselves are free.
 */
#ifndef CORVANE_FUZZ_SUPPORT_H
#define CORVANE_FUZZ_SUPPORT_H

#include "ntfs_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fuzz {

/* The $UpCase table of a new volume (the one mkntfs and the engine's
 * format write), as its bytes. */
inline const std::vector<uint8_t> &standard_upcase()
{
    static std::vector<uint8_t> table;
    if (table.empty()) {
        struct Range {
            uint32_t first, last, step;
            int32_t delta;
        };
        static const Range ranges[] = {
#include "ntfs_upcase_table.inc"
        };
        std::vector<uint16_t> units(65536);
        for (uint32_t c = 0; c < 65536; c++)
            units[c] = static_cast<uint16_t>(c);
        for (const Range &r : ranges)
            for (uint32_t c = r.first; c <= r.last; c += r.step)
                units[c] = static_cast<uint16_t>(static_cast<int32_t>(c) + r.delta);
        table.resize(131072);
        for (uint32_t c = 0; c < 65536; c++)
            put16(&table[2 * c], units[c]);
    }
    return table;
}

enum : uint8_t {
    IMG_BLOCK_512 = 1,
    IMG_BLOCK_4096 = 2,
    IMG_SHOW_SYSTEM = 4,
    IMG_TRY_REPAIR = 8,
};

/* Inputs may describe at most this much non-zero data (fills included). */
constexpr uint64_t IMG_MAX_BYTES = 32ull << 20;
/* The largest device an input may claim: 2^32 sectors. */
constexpr uint64_t IMG_PAGE = 4096;

class PackedDevice {
public:
    /* Parses a packed image; the device is always usable afterwards. */
    PackedDevice(const uint8_t *data, size_t size, bool writable)
    {
        uint32_t sectors = size >= 4 ? le32(data) : 0;
        if (sectors == 0)
            sectors = 1;
        flags_ = size >= 5 ? data[4] : 0;
        dev_.size = static_cast<uint64_t>(sectors) * 512;
        dev_.block_size = (flags_ & IMG_BLOCK_4096) ? 4096 : (flags_ & IMG_BLOCK_512) ? 512 : 0;
        if (dev_.block_size && dev_.size % dev_.block_size)
            dev_.size -= dev_.size % dev_.block_size;
        if (dev_.size == 0)
            dev_.size = dev_.block_size ? dev_.block_size : 512;
        dev_.read = read_cb;
        dev_.write = writable ? write_cb : nullptr;
        dev_.flush = flush_cb;
        dev_.context = this;
        size_t pos = 5;
        uint64_t budget = IMG_MAX_BYTES;
        while (pos + 6 <= size) {
            uint64_t offset = static_cast<uint64_t>(le32(data + pos)) * 512;
            uint32_t n = le16(data + pos + 4);
            pos += 6;
            if (n & 0x8000) {
                if (pos >= size)
                    break;
                uint64_t length = static_cast<uint64_t>(n & 0x7FFF) * 512;
                uint8_t byte = data[pos++];
                const std::vector<uint8_t> &upcase = standard_upcase();
                if (length == 0)
                    length = upcase.size();
                if (length > budget)
                    break;
                budget -= length;
                if (n == 0x8000)
                    fill(offset, upcase.data(), 0, length);
                else
                    fill(offset, nullptr, byte, length);
            } else {
                uint64_t length = n;
                if (length > size - pos)
                    length = size - pos;
                if (length > budget)
                    break;
                budget -= length;
                fill(offset, data + pos, 0, length);
                pos += length;
            }
        }
    }

    const ntfs_device *dev() const { return &dev_; }
    uint8_t flags() const { return flags_; }

private:
    /* Puts length bytes (from src, or the byte b) at offset, cut at the end. */
    void fill(uint64_t offset, const uint8_t *src, uint8_t b, uint64_t length)
    {
        if (offset >= dev_.size)
            return;
        if (length > dev_.size - offset)
            length = dev_.size - offset;
        while (length) {
            uint64_t page = offset / IMG_PAGE, in = offset % IMG_PAGE;
            uint64_t n = IMG_PAGE - in < length ? IMG_PAGE - in : length;
            uint8_t *p = page_for(page);
            if (src) {
                std::memcpy(p + in, src, n);
                src += n;
            } else {
                std::memset(p + in, b, n);
            }
            offset += n;
            length -= n;
        }
    }

    uint8_t *page_for(uint64_t page)
    {
        auto it = pages_.find(page);
        if (it == pages_.end())
            it = pages_.emplace(page, std::vector<uint8_t>(IMG_PAGE, 0)).first;
        return it->second.data();
    }

    static int read_cb(void *ctx, uint64_t offset, void *buffer, uint64_t length)
    {
        PackedDevice *d = static_cast<PackedDevice *>(ctx);
        if (offset > d->dev_.size || length > d->dev_.size - offset)
            return NTFS_EIO;
        uint8_t *out = static_cast<uint8_t *>(buffer);
        while (length) {
            uint64_t page = offset / IMG_PAGE, in = offset % IMG_PAGE;
            uint64_t n = IMG_PAGE - in < length ? IMG_PAGE - in : length;
            auto it = d->pages_.find(page);
            if (it == d->pages_.end())
                std::memset(out, 0, n);
            else
                std::memcpy(out, it->second.data() + in, n);
            out += n;
            offset += n;
            length -= n;
        }
        return 0;
    }

    static int write_cb(void *ctx, uint64_t offset, const void *buffer, uint64_t length)
    {
        PackedDevice *d = static_cast<PackedDevice *>(ctx);
        if (offset > d->dev_.size || length > d->dev_.size - offset)
            return NTFS_EIO;
        d->fill(offset, static_cast<const uint8_t *>(buffer), 0, length);
        return 0;
    }

    static int flush_cb(void *) { return 0; }

    ntfs_device dev_{};
    uint8_t flags_ = 0;
    std::map<uint64_t, std::vector<uint8_t>> pages_;
};

/* ---- packing (seed making) ---------------------------------------------- */

/* Packs byte ranges of an image: `ranges` maps a first sector to a sector
 * count, `read` fetches sectors. Sectors of one repeated byte become fills. */
template <typename ReadFn>
std::vector<uint8_t> pack_ranges(uint64_t device_size, uint8_t flags, const std::map<uint64_t, uint64_t> &ranges,
                                 ReadFn read)
{
    std::vector<uint8_t> out(5);
    put32(out.data(), static_cast<uint32_t>(device_size / 512));
    out[4] = flags;
    std::vector<uint8_t> sector(512);
    auto emit_data = [&](uint64_t first, const std::vector<uint8_t> &bytes) {
        for (size_t at = 0; at < bytes.size(); at += 0x7E00) {
            size_t n = bytes.size() - at < 0x7E00 ? bytes.size() - at : 0x7E00;
            size_t h = out.size();
            out.resize(h + 6);
            put32(&out[h], static_cast<uint32_t>(first + at / 512));
            put16(&out[h + 4], static_cast<uint16_t>(n));
            out.insert(out.end(), bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n));
        }
    };
    for (const auto &[first, count] : ranges) {
        std::vector<uint8_t> pending;
        uint64_t pending_first = first;
        uint64_t s = first;
        const std::vector<uint8_t> &upcase = standard_upcase();
        const uint64_t upcase_sectors = upcase.size() / 512;
        while (s < first + count) {
            read(s, sector.data());
            if (s + upcase_sectors <= first + count && std::memcmp(sector.data(), upcase.data(), 512) == 0) {
                bool whole = true;
                for (uint64_t i = 1; i < upcase_sectors && whole; i++) {
                    read(s + i, sector.data());
                    whole = std::memcmp(sector.data(), upcase.data() + i * 512, 512) == 0;
                }
                if (whole) {
                    if (!pending.empty()) {
                        emit_data(pending_first, pending);
                        pending.clear();
                    }
                    size_t h = out.size();
                    out.resize(h + 7);
                    put32(&out[h], static_cast<uint32_t>(s));
                    put16(&out[h + 4], 0x8000);
                    out[h + 6] = 0;
                    s += upcase_sectors;
                    continue;
                }
                read(s, sector.data());
            }
            bool uniform = true;
            for (int i = 1; i < 512 && uniform; i++)
                uniform = sector[i] == sector[0];
            if (!uniform) {
                if (pending.empty())
                    pending_first = s;
                pending.insert(pending.end(), sector.begin(), sector.end());
                s++;
                continue;
            }
            if (!pending.empty()) {
                emit_data(pending_first, pending);
                pending.clear();
            }
            /* A stretch of sectors all of this one byte. */
            uint8_t b = sector[0];
            uint64_t run_first = s, run = 1;
            s++;
            while (s < first + count && run < 0x7FFF) {
                read(s, sector.data());
                bool same = true;
                for (int i = 0; i < 512 && same; i++)
                    same = sector[i] == b;
                if (!same)
                    break;
                run++;
                s++;
            }
            if (b != 0) {
                size_t h = out.size();
                out.resize(h + 7);
                put32(&out[h], static_cast<uint32_t>(run_first));
                put16(&out[h + 4], static_cast<uint16_t>(0x8000 | run));
                out[h + 6] = b;
            }
        }
        if (!pending.empty())
            emit_data(pending_first, pending);
    }
    return out;
}

/* ---- a read-only walk of a mounted volume --------------------------------- */

struct Entry {
    uint64_t record;
    uint8_t kind;
    std::string name;
};

inline int collect_entry(void *user, const ntfs_dirent *e, char *, uint64_t)
{
    auto *list = static_cast<std::vector<Entry> *>(user);
    list->push_back({e->record, e->kind, std::string(e->name, e->name_length)});
    return list->size() >= 400 ? 1 : 0;
}

struct Walk {
    ntfs_volume *vol = nullptr;
    std::set<uint64_t> seen;
    uint64_t budget = 1500; /* records looked at */
    std::vector<uint8_t> buffer = std::vector<uint8_t>(8192);
};

inline int stream_visit(void *user, const char *name, uint64_t, uint64_t)
{
    auto *names = static_cast<std::vector<std::string> *>(user);
    names->push_back(name ? name : "");
    return names->size() >= 16 ? 1 : 0;
}

/* Reads what a file browser would: its attributes, the head and tail of its
 * data, its named streams and its parent. */
inline void walk_file(Walk &w, uint64_t record)
{
    ntfs_stat st;
    if (ntfs_getattr(w.vol, record, &st) < 0)
        return;
    uint64_t parent = 0;
    ntfs_get_parent(w.vol, record, &parent);
    if (st.kind != NTFS_KIND_DIR) {
        ntfs_read(w.vol, record, 0, w.buffer.data(), 4096);
        if (st.size > 4096)
            ntfs_read(w.vol, record, st.size - 2048, w.buffer.data(), 4096);
    }
    std::vector<std::string> streams;
    ntfs_stream_list(w.vol, record, stream_visit, &streams);
    for (const std::string &s : streams) {
        if (ntfs_stream_size(w.vol, record, s.c_str()) > 0)
            ntfs_stream_read(w.vol, record, s.c_str(), 0, w.buffer.data(), 4096);
    }
}

inline void walk_dir(Walk &w, uint64_t dir, int depth)
{
    std::vector<Entry> list;
    if (ntfs_readdir(w.vol, dir, 0, collect_entry, &list) < 0 && list.empty())
        return;
    for (const Entry &e : list) {
        if (w.budget == 0)
            return;
        if (!w.seen.insert(e.record).second)
            continue;
        w.budget--;
        walk_file(w, e.record);
        if (e.kind == NTFS_KIND_DIR && depth < 24)
            walk_dir(w, e.record, depth + 1);
    }
}

/* Every file and folder reachable from the root, and the volume's figures. */
inline void walk_volume(ntfs_volume *vol)
{
    ntfs_statfs_info sf;
    ntfs_statfs(vol, &sf);
    ntfs_logfile_is_clean(vol);
    Walk w;
    w.vol = vol;
    w.seen.insert(NTFS_ROOT_RECORD);
    walk_file(w, NTFS_ROOT_RECORD);
    walk_dir(w, NTFS_ROOT_RECORD, 0);
}

/* What the mount target reads of a mounted volume (and so what the seeds
 * made for it keep): the walk, a copy of the cluster bitmap, and the
 * deleted-file scan up to its 64th find or past record 4096. */
inline void browse_volume(ntfs_volume *vol)
{
    walk_volume(vol);
    uint8_t *bits = nullptr;
    uint64_t length = 0;
    uint32_t cluster = 0;
    if (ntfs_bitmap_copy(vol, &bits, &length, &cluster) == 0)
        free(bits);
    int found = 0;
    auto count_deleted = [](void *user, const ntfs_deleted *) { return ++*static_cast<int *>(user) >= 64 ? 1 : 0; };
    auto scan_progress = [](void *, uint64_t done, uint64_t) { return done > 4096 ? 1 : 0; };
    ntfs_deleted_scan(vol, count_deleted, &found, scan_progress, nullptr);
}

inline uint32_t mount_flags(uint8_t image_flags)
{
    uint32_t flags = NTFS_MOUNT_READONLY;
    if (image_flags & IMG_SHOW_SYSTEM)
        flags |= NTFS_MOUNT_SHOW_SYSTEM;
    return flags;
}

} // namespace fuzz

/* The entry of every target: one input, answers 0 (as libFuzzer wants). */
int fuzz_runlist(const uint8_t *data, size_t size);
int fuzz_fixup(const uint8_t *data, size_t size);
int fuzz_lznt1(const uint8_t *data, size_t size);
int fuzz_mount(const uint8_t *data, size_t size);
int fuzz_dir(const uint8_t *data, size_t size);
int fuzz_check(const uint8_t *data, size_t size);
int fuzz_bde(const uint8_t *data, size_t size);
int fuzz_helper(const uint8_t *data, size_t size);

/* Stops a run when a property that must hold for any input breaks. */
#define FUZZ_REQUIRE(cond)                                                                  \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #cond);        \
            abort();                                                                        \
        }                                                                                   \
    } while (0)

#endif
