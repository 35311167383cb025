/*
 * fs_support.h -- what the extension's tests share: a block-device
 * resource in memory with faults, the in-memory services, a log catcher,
 * waiting for replies, and volumes prepared in the states the extension
 * tells apart.
 */
#ifndef CORVANE_TEST_FS_SUPPORT_H
#define CORVANE_TEST_FS_SUPPORT_H

#include "../engine/write_support.h"

#include "ExtensionServices.h"
#include "NTFSFileSystem.h"
#include "NTFSVolume.h"
#include "fixtures.h"
#include "force_request.h"
#include "fskit.h"
#include "session_key.h"
#include "shared_ids.h"
#include "write_gate.h"

#include <algorithm>
#include <future>
#include <thread>
#include <mutex>
#include <unistd.h>

namespace fst {

using wt::Bytes;

/* ---- a resource in memory ----------------------------------------------------- */

class MemResource : public fskit::BlockDeviceResource {
public:
    MemResource(Bytes bytes, std::string bsd = "disk9s1", uint64_t block = 512)
        : bytes_(std::move(bytes)), bsd_(std::move(bsd)), block_(block)
    {
    }

    std::string BSDName() const override { return bsd_; }
    uint64_t blockSize() const override { return block_; }
    uint64_t blockCount() const override { return block_ ? bytes_.size() / block_ : 0; }
    bool isWritable() const override { return writable; }

    fskit::IOResult read(void *buffer, uint64_t offset, size_t length) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        reads.push_back({offset, length});
        fskit::IOResult r;
        if (readError) {
            r.error = fskit::errorForPOSIXError(readError);
            return r;
        }
        if (offset >= bytes_.size())
            return r;
        size_t n = std::min<uint64_t>(length, bytes_.size() - offset);
        if (shortReads && n > 4096)
            n = 4096;
        std::memcpy(buffer, bytes_.data() + offset, n);
        r.bytes = n;
        return r;
    }

    fskit::IOResult write(const void *buffer, uint64_t offset, size_t length) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        writes.push_back({offset, length});
        fskit::IOResult r;
        if (writeError) {
            r.error = fskit::errorForPOSIXError(writeError);
            return r;
        }
        if (offset >= bytes_.size())
            return r;
        size_t n = std::min<uint64_t>(length, bytes_.size() - offset);
        std::memcpy(bytes_.data() + offset, buffer, n);
        r.bytes = n;
        return r;
    }

    std::optional<fskit::Error> metadataFlush() override
    {
        std::lock_guard<std::mutex> guard(lock_);
        flushes++;
        if (flushError)
            return fskit::errorForPOSIXError(flushError);
        return std::nullopt;
    }

    struct Call {
        uint64_t offset;
        size_t length;
    };
    /* Faults and what was asked (read them once the volume is idle). */
    bool writable = true;
    int readError = 0, writeError = 0, flushError = 0; /* POSIX codes, 0: none */
    bool shortReads = false;                           /* at most 4096 bytes per read */
    std::vector<Call> reads, writes;
    int flushes = 0;

    Bytes &bytes() { return bytes_; }
    void clearCalls()
    {
        std::lock_guard<std::mutex> guard(lock_);
        reads.clear();
        writes.clear();
        flushes = 0;
    }

private:
    std::mutex lock_;
    Bytes bytes_;
    std::string bsd_;
    uint64_t block_;
};

/* ---- the services ----------------------------------------------------------------- */

struct Twins {
    memory_notify_center center;
    NotifyChannel channel{center};
    memory_app_group_container container;
    memory_keychain keys;

    ExtensionServices services()
    {
        ExtensionServices s;
        s.channel = &channel;
        s.container = &container;
        s.keys = &keys;
        return s;
    }
    uint64_t value(NotifyKind kind, const std::string &bsd, bool *was_set = nullptr)
    {
        return center.peek(notifyName(kind, bsd), was_set);
    }
    int posts(NotifyKind kind, const std::string &bsd) { return center.posts(notifyName(kind, bsd)); }
    void setGate(const WriteGate &gate)
    {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(encodeWriteGateBinary(gate, &bytes));
        container.files[kGateFileName] = bytes;
    }
};

/* ---- the log ------------------------------------------------------------------------- */

class LogCatcher {
public:
    LogCatcher()
    {
        os_log_install_sink([this](const os_log_line &line) {
            std::lock_guard<std::mutex> guard(lock_);
            lines_.push_back(line);
        });
    }
    ~LogCatcher() { os_log_install_sink(nullptr); }
    std::vector<os_log_line> lines()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }
    int count(const std::string &text, os_log_level level)
    {
        int n = 0;
        for (const os_log_line &l : lines())
            if (l.text == text && l.level == level && l.subsystem == "ca.tevo.corvane.fs" && l.category == "fs")
                n++;
        return n;
    }
    bool has(const std::string &text, os_log_level level) { return count(text, level) > 0; }
    bool hasPrefix(const std::string &prefix, os_log_level level)
    {
        for (const os_log_line &l : lines())
            if (l.text.rfind(prefix, 0) == 0 && l.level == level)
                return true;
        return false;
    }

private:
    std::mutex lock_;
    std::vector<os_log_line> lines_;
};

/* ---- waiting for replies ------------------------------------------------------------------ */

template <class T> struct Answer {
    T value{};
    std::optional<fskit::Error> error;
    int code() const { return error ? error->code : 0; }
};

template <class T, class Call> Answer<T> await(Call call)
{
    auto promise = std::make_shared<std::promise<Answer<T>>>();
    auto future = promise->get_future();
    call([promise](T value, const fskit::Error *error) {
        Answer<T> a;
        a.value = std::move(value);
        if (error)
            a.error = *error;
        promise->set_value(std::move(a));
    });
    return future.get();
}

template <class Call> std::optional<fskit::Error> awaitError(Call call)
{
    auto promise = std::make_shared<std::promise<std::optional<fskit::Error>>>();
    auto future = promise->get_future();
    call([promise](const fskit::Error *error) {
        promise->set_value(error ? std::optional<fskit::Error>(*error) : std::nullopt);
    });
    return future.get();
}

/* A maintenance task that keeps what it is told. */
class RecordingTask : public fskit::Task {
public:
    void logMessage(const std::string &text) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        messages_.push_back(text);
    }
    void didComplete(const fskit::Error *error) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (error)
            error_ = *error;
        done_.set_value();
    }
    /* Waits for the end; the messages. */
    std::vector<std::string> finish()
    {
        future_.wait();
        std::lock_guard<std::mutex> guard(lock_);
        return messages_;
    }
    std::optional<fskit::Error> error()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return error_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> messages_;
    std::optional<fskit::Error> error_;
    std::promise<void> done_;
    std::future<void> future_ = done_.get_future();
};

/* ---- prepared volumes ------------------------------------------------------------------------ */

/* The device extents of the $LogFile's data. */
inline std::vector<std::pair<uint64_t, uint64_t>> logfile_extents(const Bytes &image)
{
    std::vector<std::pair<uint64_t, uint64_t>> out;
    wt::MemMounted m(image);
    if (m.mount(NTFS_MOUNT_READONLY) != 0)
        return out;
    ntfs_attr *h = nullptr;
    if (ntfs_attr_open(m.vol, NTFS_REC_LOGFILE, NTFS_AT_DATA, nullptr, 0, &h) != 0)
        return out;
    uint32_t cs = m.vol->cluster_size;
    for (uint64_t i = 0; i < h->rl.count; i++)
        if (h->rl.runs[i].lcn >= 0)
            out.push_back({static_cast<uint64_t>(h->rl.runs[i].lcn) * cs, h->rl.runs[i].length * cs});
    ntfs_attr_free(h);
    return out;
}

/* Both $LogFile restart pages as Windows leaves them after a clean
 * shutdown (clean) or while it is hibernated (not clean). */
inline bool put_restart_pages(Bytes &image, bool clean)
{
    auto log = logfile_extents(image);
    if (log.empty() || log[0].second < 8192)
        return false;
    for (int k = 0; k < 2; k++) {
        uint8_t *p = &image[log[0].first + 4096ull * k];
        std::memset(p, 0, 4096);
        std::memcpy(p, "RSTR", 4);
        put16(p + 4, 30);
        put16(p + 6, 9);
        put32(p + 16, 4096);
        put32(p + 20, 4096);
        put16(p + 24, 64);
        put16(p + 26, 1);
        put16(p + 28, 1);
        uint8_t *ra = p + 64;
        put64(ra, 100 - 10 * k);
        put16(ra + 8, 1);
        put16(ra + 10, 0xFFFF);
        put16(ra + 12, clean ? 0xFFFF : 0);
        put16(ra + 14, 0);
    }
    return true;
}

/* Edits $VOLUME_INFORMATION: flags set, and the version when major is not 0. */
inline bool edit_volume_information(Bytes &image, uint16_t set_flags, uint8_t major = 0, uint8_t minor = 0)
{
    bool found = false;
    bool ok = wt::edit_record(image, NTFS_REC_VOLUME, [&](uint8_t *rec) {
        uint32_t off = wt::find_attr(rec, NTFS_AT_VOLUME_INFORMATION);
        if (!off)
            return;
        uint8_t *v = rec + off + le16(rec + off + NTFS_ATTR_VALUE_OFFSET);
        put16(v + 10, static_cast<uint16_t>(le16(v + 10) | set_flags));
        if (major) {
            v[8] = major;
            v[9] = minor;
        }
        found = true;
    });
    return ok && found;
}

/* A record's sector that no longer ends with its update sequence number. */
inline void tear_record(Bytes &image, uint64_t record)
{
    uint64_t at = wt::record_offset(le64(&image[48]), le16(&image[11]) * image[13], record) + 510;
    image[at] ^= 0xFF;
}

enum class Prepared { clean, dirty, dirtyEmptyLog, hibernated, damaged, oldVersion };

/* A small mkntfs volume (label "wt") in one of the states. */
inline Bytes prepared_volume(Prepared kind)
{
    Bytes b = wt::mkntfs_bytes();
    if (b.empty())
        return b;
    bool ok = true;
    switch (kind) {
    case Prepared::clean: break;
    case Prepared::dirty: ok = put_restart_pages(b, true) && edit_volume_information(b, 1); break;
    case Prepared::dirtyEmptyLog: ok = edit_volume_information(b, 1); break;
    case Prepared::hibernated: ok = put_restart_pages(b, false); break;
    case Prepared::damaged:
        ok = edit_volume_information(b, 1);
        tear_record(b, 9);
        break;
    case Prepared::oldVersion: ok = edit_volume_information(b, 0, 1, 2); break;
    }
    if (!ok)
        b.clear();
    return b;
}

/* The exported key of the Windows-made "aes-xts_128" BitLocker image. */
inline Bytes xts_fixture_key()
{
    const char *hex = "048020004eb949c473f0edfc379ad041670ddb9c4da0abdb4482a2c8bb47250493aa1ed5";
    Bytes out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

/* The size of the partitions the BitLocker fixtures were cut from: the
 * images stop short of it, so the NTFS volume inside reaches past their
 * end until they are grown back (with zeros) to this size. */
enum : uint64_t { kBitLockerPartitionSize = 65994752 };

/* Unpacks a BitLocker fixture, grown to its partition's size; false when
 * the fixtures are absent. */
inline bool bitlocker_fixture(const std::string &name, Bytes *out, std::string *path_out = nullptr)
{
    if (fixtures_dir().empty())
        return false;
    std::string path = wt::scratch().file(name + ".bin");
    if (!unpack_fixture("bitlocker/" + name + ".bin.gz", path) || truncate(path.c_str(), kBitLockerPartitionSize) != 0)
        return false;
    if (path_out)
        *path_out = path;
    return !out || wt::read_file(path, out);
}

/*
 * The NTFS volumes inside the Windows-made BitLocker images cannot be
 * mounted by anyone (the images were cut short and lost the $MFT), so the
 * volume served through a BitLocker fixture is a fresh mkntfs volume of
 * 32 MiB holding /hello.txt ("hello from BitLocker\n"), written through the
 * fixture's own BitLocker layer with its known key. path: the image file.
 */
inline bool bitlocker_with_ntfs(const std::string &path)
{
    std::string plain = wt::scratch().file("bde-plain.img");
    MkntfsOptions o;
    o.size = 32ull << 20;
    o.label = "Locked";
    if (!make_ntfs_image(plain, o))
        return false;
    std::string hello = wt::scratch().file("hello.txt");
    if (!wt::write_file(hello, std::string("hello from BitLocker\n").data(), 21) ||
        run_command("ntfscp -f " + shell_quote(plain) + " " + shell_quote(hello) + " hello.txt >/dev/null 2>&1") != 0)
        return false;
    Bytes bytes;
    if (!wt::read_file(plain, &bytes))
        return false;
    std::string fixture;
    if (!bitlocker_fixture("aes-xts_128", nullptr, &fixture) || std::rename(fixture.c_str(), path.c_str()) != 0)
        return false;
    FileDevice raw(path, true);
    if (!raw.ok())
        return false;
    ntfs_bde *bde = nullptr;
    Bytes key = xts_fixture_key();
    ntfs_device dev;
    bool ok = ntfs_bde_open(raw.dev(), &bde) == 0 && ntfs_bde_unlock_key(bde, key.data(), key.size()) == 0 &&
              ntfs_bde_device(bde, 1, &dev) == 0 && dev.write;
    const Bytes zeros(4096, 0);
    for (uint64_t at = 0; ok && at < bytes.size(); at += 4096)
        if (std::memcmp(bytes.data() + at, zeros.data(), 4096) != 0)
            ok = dev.write(dev.context, at, bytes.data() + at, 4096) == 0;
    if (ok && dev.flush)
        ok = dev.flush(dev.context) == 0;
    if (bde)
        ntfs_bde_close(bde);
    return ok;
}

#define FS_REQUIRE_TOOLS()                                                                 \
    do {                                                                                   \
        if (!wt::tools_present())                                                          \
            GTEST_SKIP() << "the ntfs-3g tools (mkntfs, ntfsfix ...) are missing";         \
    } while (0)

} // namespace fst

/* Readable failures for the values the tests compare. */
namespace fskit {
inline void PrintTo(const Identifier &id, std::ostream *os) { *os << id.uuidString(); }
inline void PrintTo(const TimeSpec &t, std::ostream *os) { *os << t.seconds << " s + " << t.nanoseconds << " ns"; }
inline void PrintTo(const FileName &n, std::ostream *os) { *os << ::testing::PrintToString(n.data()); }
} // namespace fskit

#endif
