/*
 * NTFSVolumeItems.cpp -- items and their attributes, lookup, directory
 * enumeration, file reads and writes, and the volume's statistics.
 */
#include "NTFSVolume.h"

#include <cstring>

#include "UnicodeNFC.h"
#include "VolumeCalls.h"

#include <climits>

using namespace volume_calls;

namespace {

/* One engine listing pass: at most `limit` entries. Each pass opens the
 * folder and finds its cursor again by a descent from the index root, so
 * a batch holds a folder of a thousand names whole. */
struct DirectoryBatch {
    struct Entry {
        uint64_t ino;
        std::string name;
        bool isDirectory;
        // Where a listing goes on after this entry. enumerateDirectory adds 2 to it to form the
        // entry's cookie.
        uint64_t next;
    };
    std::vector<Entry> entries;
    size_t limit = 1024;

    // The engine calls this once per entry. The name is copied by its length, so it outlives the
    // call and needs no terminator. Returning 1 asks the engine to stop once the batch holds
    // `limit` entries; 0 asks for the next one.
    static int collect(void *user, const ntfs_dirent *entry, char *, uint64_t)
    {
        DirectoryBatch *batch = static_cast<DirectoryBatch *>(user);
        batch->entries.push_back(Entry{entry->record, std::string(entry->name, entry->name_length),
                                       entry->kind == NTFS_KIND_DIR, entry->next});
        return batch->entries.size() >= batch->limit ? 1 : 0;
    }
};

} // namespace

/* ---- the item table ---------------------------------------------------------------- */

std::shared_ptr<NTFSItem> NTFSVolume::item(uint64_t record, bool isDirectory)
{
    // Repeated lookups of a record share one object, and with it the listing cursor kept there. If
    // the stored item is of the other kind, it is not reused: a fresh item takes its place in the
    // table, while holders of the old pointer keep the old object.
    auto it = items.find(record);
    if (it != items.end() && it->second->isDirectory == isDirectory)
        return it->second;
    std::shared_ptr<NTFSItem> fresh = std::make_shared<NTFSItem>(record, isDirectory);
    items[record] = fresh;
    return fresh;
}

// Retires an item for good. The flag reaches those who still hold the pointer. The table entry
// goes only if it is this very object, since item() may have put a newer one under the same record
// number.
void NTFSVolume::markDead(const std::shared_ptr<NTFSItem> &dead)
{
    dead->isDead = true;
    auto it = items.find(dead->ino);
    if (it != items.end() && it->second == dead)
        items.erase(it);
    verifiers.erase(dead->ino);
}

// Forgets the table entry but, unlike markDead, leaves isDead and the directory's verifier alone.
// A later lookup of the record makes a new item, and cookies given out before are still judged
// against the right verifier.
void NTFSVolume::dropItem(const std::shared_ptr<NTFSItem> &gone)
{
    auto it = items.find(gone->ino);
    if (it != items.end() && it->second == gone)
        items.erase(it);
}

// A directory with no entry in the map has verifier 1, so only changed directories need to be
// stored.
uint64_t NTFSVolume::verifier(uint64_t directory) const
{
    auto it = verifiers.find(directory);
    return it == verifiers.end() ? 1 : it->second;
}

// Makes cookies given out under the earlier verifier fail the check in enumerateDirectory. A
// directory not yet in the map counts as 1, so its first change stores 2; starting from 0 here
// would store 1 and hide that change.
void NTFSVolume::bumpVerifier(uint64_t directory)
{
    auto it = verifiers.find(directory);
    uint64_t now = it == verifiers.end() ? 1 : it->second;
    verifiers[directory] = now + 1;
    needsSync = true;
}

/* ---- attributes ---------------------------------------------------------------------------- */

fskit::ItemAttributes NTFSVolume::attributes(const ntfs_stat &st)
{
    // Reads the parent through engine->lockedVolume(), so the methods here call it only once
    // args.mounted has succeeded.
    fskit::ItemAttributes a;
    const bool dir = st.kind == NTFS_KIND_DIR;
    a.type = dir ? fskit::ItemType::directory : fskit::ItemType::file;
    // Bit 0x1 is the DOS read-only attribute. It takes away the write bits of a file but is
    // ignored for a directory. A file with attributes 0x3 therefore shows as 0444 and, by bit 0x2
    // below, as hidden.
    a.mode = dir ? 0755 : (st.dos_attributes & 0x1) ? 0444 : 0644;
    // Directories report one link, and a file never reports fewer than one even if the record says
    // 0.
    a.linkCount = dir ? 1 : (st.links < 1 ? 1 : st.links);
    a.uid = ownerID;
    a.gid = groupID;
    a.flags = (st.dos_attributes & 0x2) ? uint32_t(fskit::kItemFlagHidden) : 0u;
    a.size = dir ? 0 : st.size;
    a.allocSize = st.allocated;
    a.fileID = itemID(st.record);
    if (st.record == NTFS_ROOT_RECORD) {
        a.parentID = fskit::kParentOfRootItemID;
    } else {
        uint64_t parent = 0;
        // The parent costs a further engine call for each item. If it cannot be found the ID is 0,
        // and the rest of the attributes are still returned.
        a.parentID = engine->lockedVolume() && ntfs_get_parent(engine->lockedVolume(), st.record, &parent) == 0 ? itemID(parent) : 0;
    }
    a.modifyTime = timeSpec(st.modification_ns);
    a.changeTime = timeSpec(st.change_ns);
    a.accessTime = timeSpec(st.access_ns);
    a.birthTime = timeSpec(st.creation_ns);
    // No separate time of adding is read from the volume, so the birth time stands in for it.
    a.addedTime = a.birthTime;
    a.backupTime = fskit::TimeSpec{0, 0};
    // A bit set here tells the receiver that the field was filled in. A new field assigned above
    // needs its bit here too; backupTime counts as valid although it is zero.
    a.valid = fskit::attrType | fskit::attrMode | fskit::attrLinkCount | fskit::attrUID | fskit::attrGID |
              fskit::attrFlags | fskit::attrSize | fskit::attrAllocSize | fskit::attrFileID | fskit::attrParentID |
              fskit::attrAccessTime | fskit::attrModifyTime | fskit::attrChangeTime | fskit::attrBirthTime |
              fskit::attrBackupTime | fskit::attrAddedTime;
    return a;
}

/* ---- lookup ------------------------------------------------------------------------------------ */

/* Records below the first user record other than the root are the
 * volume's own files: as items they would collide with the root's and its
 * parent's IDs, so their names are not found. */
static bool isServedRecord(uint64_t record)
{
    return record >= 16 || record == NTFS_ROOT_RECORD;
}

// Tries the name as given first, and its composed form only when the first try finds nothing and
// the two forms differ. `found` may be null; otherwise it receives the form that matched. Neither
// output is written on failure.
int NTFSVolume::lookup(const std::string &name, uint64_t directory, uint64_t *record, std::string *found)
{
    uint64_t r = 0;
    std::string form = name;
    int rc = ntfs_lookup(engine->lockedVolume(), directory, name.c_str(), &r);
    if (rc == NTFS_ENOENT) {
        std::string composed = composedForm(name);
        if (composed != name) {
            rc = ntfs_lookup(engine->lockedVolume(), directory, composed.c_str(), &r);
            form = composed;
        }
    }
    // This check follows both tries, so a reserved record stays hidden whichever form of the name
    // led to it.
    if (rc == 0 && !isServedRecord(r))
        rc = NTFS_ENOENT;
    if (rc < 0)
        return rc;
    *record = r;
    if (found)
        *found = form;
    return 0;
}

void NTFSVolume::lookupItem(const fskit::FileName &name, fskit::ItemRef directory,
                            fskit::Reply<fskit::LookupResult> reply)
{
    answer(std::move(reply), [this, name, directory]() -> Outcome<fskit::LookupResult> {
        Arguments args;
        std::shared_ptr<NTFSItem> dir = args.item(directory);
        std::optional<std::string> text = args.name(name);
        // A bad item or name noted above is reported here as well, which is why `dir` and `text`
        // are used without a check only after this point.
        if (!args.mounted(*engine))
            return args.error();
        uint64_t record = 0;
        int rc = lookup(*text, dir->ino, &record, nullptr);
        if (rc < 0)
            return engineError(rc);
        ntfs_stat st;
        if ((rc = ntfs_getattr(args.volume(), record, &st)) < 0)
            return engineError(rc);
        fskit::LookupResult result;
        result.item = item(record, st.kind == NTFS_KIND_DIR);
        // The reply repeats the name as it was asked for, even when the composed form was the one
        // that matched.
        result.name = name;
        result.attributes = attributes(st);
        return result;
    });
}

void NTFSVolume::reclaimItem(fskit::ItemRef reclaimed, fskit::ErrorReply reply)
{
    answerError(std::move(reply), [this, reclaimed]() -> std::optional<fskit::Error> {
        std::shared_ptr<NTFSItem> ours = std::dynamic_pointer_cast<NTFSItem>(reclaimed);
        // An item of another type, or none, leaves nothing to forget. The root stays in place,
        // since the volume holds on to it through `root`. Either way the caller gets success.
        if (!ours || ours == root)
            return std::nullopt;
        NTFSEngine::Locked held(*engine);
        if (held.volume())
            dropItem(ours);
        return std::nullopt;
    });
}

// The request's list of wanted attributes is not looked at: the full set is returned, with `valid`
// saying what it holds.
void NTFSVolume::getAttributes(const fskit::GetAttributesRequest &, fskit::ItemRef target,
                               fskit::Reply<fskit::ItemAttributes> reply)
{
    answer(std::move(reply), [this, target]() -> Outcome<fskit::ItemAttributes> {
        Arguments args;
        std::shared_ptr<NTFSItem> ours = args.item(target);
        if (!args.mounted(*engine))
            return args.error();
        ntfs_stat st;
        int rc = ntfs_getattr(args.volume(), ours->ino, &st);
        if (rc < 0)
            return engineError(rc);
        return attributes(st);
    });
}

/* ---- attribute changes ------------------------------------------------------------------------ */

/* A requested time as nanoseconds since 1970; false when it does not fit. */
static bool requestedNanoseconds(const fskit::TimeSpec &t, int64_t *out)
{
    int64_t ns;
    // Both steps are checked for overflow: 1 s and 500000000 ns give 1500000000, while 9223372037
    // s already fails in the multiplication. NTFS_TIME_KEEP is refused too, because ntfs_settimes
    // would take it as a time to leave alone.
    if (__builtin_mul_overflow(t.seconds, int64_t(1000000000), &ns) || __builtin_add_overflow(ns, t.nanoseconds, &ns) ||
        ns == NTFS_TIME_KEEP)
        return false;
    *out = ns;
    return true;
}

// Applies size, times, flags and mode in that order and stops at the first failure. Nothing is
// rolled back: changes already made stay, and consumedAttributes names them, because each step
// sets its bit only after it has succeeded.
std::optional<fskit::Error> NTFSVolume::apply(fskit::SetAttributesRequest &request, const std::shared_ptr<NTFSItem> &target)
{
    const fskit::ItemAttributes &a = request.attributes;
    uint32_t &consumed = request.consumedAttributes;
    // Each return goes through here, so a failure after an earlier success still marks the volume
    // as needing a sync.
    auto finish = [&](std::optional<fskit::Error> error) {
        if (consumed != 0)
            needsSync = true;
        return error;
    };
    int rc;
    if (a.isValid(fskit::attrSize)) {
        if (target->isDirectory)
            return finish(posix(NTFS_EISDIR));
        // Sizes beyond the signed 64-bit range are refused before the file is touched.
        if (a.size > static_cast<uint64_t>(INT64_MAX))
            return finish(posix(NTFS_EINVAL));
        if ((rc = ntfs_truncate(engine->lockedVolume(), target->ino, a.size)) < 0)
            return finish(engineError(rc));
        consumed |= fskit::attrSize;
    }
    const uint32_t timeBits = fskit::attrModifyTime | fskit::attrAccessTime | fskit::attrBirthTime;
    if (a.valid & timeBits) {
        // Each time starts as "keep", so those not requested stay as they are. All requested ones
        // are converted before the engine call, so one bad time leaves all three unchanged.
        ntfs_times times{NTFS_TIME_KEEP, NTFS_TIME_KEEP, NTFS_TIME_KEEP};
        /* Times that a signed 64-bit count of nanoseconds cannot hold
         * (before 1677 or after 2262) are refused rather than clamped. */
        if ((a.isValid(fskit::attrModifyTime) && !requestedNanoseconds(a.modifyTime, &times.modification_ns)) ||
            (a.isValid(fskit::attrAccessTime) && !requestedNanoseconds(a.accessTime, &times.access_ns)) ||
            (a.isValid(fskit::attrBirthTime) && !requestedNanoseconds(a.birthTime, &times.creation_ns)))
            return finish(posix(NTFS_EINVAL));
        if ((rc = ntfs_settimes(engine->lockedVolume(), target->ino, &times)) < 0)
            return finish(engineError(rc));
        consumed |= a.valid & timeBits;
    }
    if (a.isValid(fskit::attrFlags)) {
        // The two masks are the bits to set and the bits to clear. Just 0x2 is named in either, so
        // the other DOS attributes are kept.
        bool hidden = a.flags & fskit::kItemFlagHidden;
        if ((rc = ntfs_setattrs(engine->lockedVolume(), target->ino, hidden ? 0x2 : 0, hidden ? 0 : 0x2)) < 0)
            return finish(engineError(rc));
        consumed |= fskit::attrFlags;
    }
    if (a.isValid(fskit::attrMode)) {
        if (!target->isDirectory) {
            // Only the owner's write bit counts: 0644 clears read-only, while 0464 sets it
            // although the group may write. For a directory the mode is accepted without any
            // change, in line with the fixed 0755 that attributes() reports.
            bool readOnly = !(a.mode & 0200);
            if ((rc = ntfs_setattrs(engine->lockedVolume(), target->ino, readOnly ? 0x1 : 0, readOnly ? 0 : 0x1)) < 0)
                return finish(engineError(rc));
        }
        consumed |= fskit::attrMode;
    }
    // These are reported as consumed but stored nowhere, so a request that carries them does not
    // fail. The next attributes() call shows the volume's own values again.
    consumed |= a.valid & (fskit::attrUID | fskit::attrGID | fskit::attrChangeTime | fskit::attrBackupTime |
                           fskit::attrAddedTime);
    return finish(std::nullopt);
}

void NTFSVolume::setAttributes(std::shared_ptr<fskit::SetAttributesRequest> request, fskit::ItemRef target,
                               fskit::Reply<SetAttributesReply> reply)
{
    answer(std::move(reply), [this, request, target]() -> Outcome<SetAttributesReply> {
        Arguments args;
        std::shared_ptr<NTFSItem> ours = args.item(target);
        // apply() dereferences the request, so a null one has to be turned away first.
        args.refuse([&] { return !request ? NTFS_EINVAL : 0; });
        if (!args.mounted(*engine))
            return args.error();
        if (std::optional<fskit::Error> failed = apply(*request, ours))
            return *failed;
        // Read again after the change, so the reply shows what the volume now holds and not what
        // was asked for.
        ntfs_stat st;
        int rc = ntfs_getattr(args.volume(), ours->ino, &st);
        if (rc < 0)
            return engineError(rc);
        SetAttributesReply out;
        out.attributes = attributes(st);
        out.freeSpace = refreshFreeSpace();
        out.consumedAttributes = request->consumedAttributes;
        return out;
    });
}

/* ---- enumeration --------------------------------------------------------------------------------- */

void NTFSVolume::enumerateDirectory(fskit::ItemRef directory, uint64_t cookie, uint64_t given,
                                    const fskit::GetAttributesRequest *request,
                                    std::shared_ptr<fskit::DirectoryEntryPacker> packer, fskit::Reply<uint64_t> reply)
{
    // Only whether a request was given matters. Taking that down here keeps the lambda from
    // depending on how long the pointer stays valid.
    const bool withAttributes = request != nullptr;
    answer(std::move(reply), [this, directory, cookie, given, withAttributes, packer]() -> Outcome<uint64_t> {
        Arguments args;
        std::shared_ptr<NTFSItem> dir = args.item(directory);
        // The lambda reads `dir`, so this check has to come after args.item.
        args.refuse([&] { return !dir->isDirectory ? NTFS_ENOTDIR : 0; });
        if (!args.mounted(*engine))
            return args.error();
        const uint64_t current = verifier(dir->ino);
        /* Cookies are listing positions: once the directory changed they may
         * point past names never listed or at names listed already, so a
         * listing resumed under an old verifier starts over instead. */
        if (cookie != 0 && given != current)
            return fskit::moduleError(fskit::invalidDirectoryCookie);
        // Cookie 0 is the start, 1 follows ".", 2 follows "..", and an engine position p is cookie
        // p + 2. An entry whose `next` is 7 is packed with cookie 9, and a call with cookie 9
        // resumes at position 7. Listings with attributes leave out the two dot entries.
        uint64_t at = cookie;
        if (withAttributes && at < 2)
            at = 2;
        if (at == 0) {
            // A refusal by the packer means it takes no more. The call then ends normally, and the
            // caller goes on from the cookie of the last entry taken.
            if (!packer->packEntry(fskit::FileName("."), fskit::ItemType::directory, itemID(dir->ino), 1, nullptr))
                return current;
            at = 1;
        }
        if (at == 1) {
            uint64_t parentID = fskit::kParentOfRootItemID;
            if (dir->ino != NTFS_ROOT_RECORD) {
                uint64_t parent = 0;
                parentID = ntfs_get_parent(args.volume(), dir->ino, &parent) == 0 ? itemID(parent) : 0;
            }
            if (!packer->packEntry(fskit::FileName(".."), fskit::ItemType::directory, parentID, 2, nullptr))
                return current;
            at = 2;
        }
        uint64_t position = at - 2;
        // The cursor lives in the item, so the next call for this directory can start from where
        // this one stopped.
        if (!dir->listing)
            dir->listing = std::make_unique<ntfs_dir_cursor>();
        ntfs_dir_cursor *cursor = dir->listing.get();
        for (;;) {
            DirectoryBatch batch;
            batch.entries.reserve(batch.limit);
            // Kept so that the cursor can be put back if the packer refuses an entry from this
            // batch.
            const ntfs_dir_cursor before = *cursor;
            int rc = ntfs_readdir_resume(args.volume(), dir->ino, position, cursor, DirectoryBatch::collect, &batch);
            if (rc < 0)
                return engineError(rc);
            if (batch.entries.empty())
                break;
            for (size_t i = 0; i < batch.entries.size(); i++) {
                DirectoryBatch::Entry &e = batch.entries[i];
                if (!isServedRecord(e.ino))
                    continue;
                fskit::ItemType type = e.isDirectory ? fskit::ItemType::directory : fskit::ItemType::file;
                fskit::ItemAttributes attrs;
                if (withAttributes) {
                    ntfs_stat st;
                    // An entry whose attributes cannot be read is left out, so one bad record does
                    // not end the whole listing.
                    if (ntfs_getattr(args.volume(), e.ino, &st) < 0)
                        continue;
                    type = st.kind == NTFS_KIND_DIR ? fskit::ItemType::directory : fskit::ItemType::file;
                    attrs = attributes(st);
                }
                if (!packer->packEntry(fskit::FileName(std::move(e.name)), type, itemID(e.ino), e.next + 2,
                                       withAttributes ? &attrs : nullptr)) {
                    /* The engine walked past the entries not taken: walk the
                     * taken ones again so the cursor stops where the next
                     * call resumes. */
                    *cursor = before;
                    DirectoryBatch taken;
                    // `i` counts the skipped entries as well, since the engine walks over them
                    // too. If the packer refuses index 300, the second walk covers 300 entries.
                    // With i == 0 there is nothing to walk, and if the walk fails or gives another
                    // count the earlier cursor is restored.
                    taken.limit = i;
                    if (i == 0 || ntfs_readdir_resume(args.volume(), dir->ino, position, cursor,
                                                      DirectoryBatch::collect, &taken) < 0 ||
                        taken.entries.size() != i)
                        *cursor = before;
                    return current;
                }
            }
            // A short batch is the last one. 1500 names take passes of 1024 and 476; exactly 1024
            // names need a second, empty pass to see the end.
            if (batch.entries.size() < batch.limit)
                break;
            position = batch.entries.back().next;
        }
        return current;
    });
}

/* ---- reads and writes ---------------------------------------------------------------------------------- */

void NTFSVolume::read(fskit::ItemRef target, int64_t offset, size_t length, void *buffer, size_t capacity,
                      fskit::Reply<ReadReply> reply)
{
    answer(std::move(reply), [this, target, offset, length, buffer, capacity]() -> Outcome<ReadReply> {
        Arguments args;
        std::shared_ptr<NTFSItem> file = args.file(target, offset);
        if (!args.mounted(*engine))
            return args.error();
        ReadReply out;
        // With no buffer or no capacity nothing is read and the count stays 0, but the attributes
        // are still returned.
        if (buffer && capacity > 0) {
            int64_t n = ntfs_read(args.volume(), file->ino, static_cast<uint64_t>(offset), buffer,
                                  std::min(capacity, length));
            if (n < 0)
                return engineError(static_cast<int>(n));
            out.count = static_cast<size_t>(n);
        }
        ntfs_stat st;
        int rc = ntfs_getattr(args.volume(), file->ino, &st);
        if (rc < 0)
            return engineError(rc);
        out.attributes = attributes(st);
        return out;
    });
}

void NTFSVolume::write(std::shared_ptr<const std::vector<uint8_t>> contents, fskit::ItemRef target, int64_t offset,
                       fskit::Reply<WriteReply> reply)
{
    answer(std::move(reply), [this, contents, target, offset]() -> Outcome<WriteReply> {
        Arguments args;
        std::shared_ptr<NTFSItem> file = args.file(target, offset);
        if (!args.mounted(*engine))
            return args.error();
        WriteReply out;
        if (contents && !contents->empty()) {
            int64_t n = ntfs_write(args.volume(), file->ino, static_cast<uint64_t>(offset), contents->data(),
                                   contents->size());
            if (n < 0)
                return engineError(static_cast<int>(n));
            out.count = static_cast<size_t>(n);
        }
        // Set before the attributes are read, so that a failure there does not lose the mark for
        // data already written.
        needsSync = true;
        ntfs_stat st;
        int rc = ntfs_getattr(args.volume(), file->ino, &st);
        if (rc < 0)
            return engineError(rc);
        out.attributes = attributes(st);
        out.freeSpace = refreshFreeSpace();
        return out;
    });
}

/* ---- statistics and capabilities ------------------------------------------------------------------------ */

fskit::StatFSResult NTFSVolume::volumeStatistics()
{
    fskit::StatFSResult r;
    r.fileSystemTypeName = "corvane";
    ntfs_statfs_info st;
    // Without usable figures the result carries only the type name. The zero test also guards the
    // sums below, which are all per cluster.
    if (engine->statistics(&st) != 0 || st.cluster_size == 0)
        return r;
    uint64_t c = st.cluster_size, rs = st.record_size, total = st.clusters, free = st.free_clusters;
    // Estimates how many file records fit in a cluster. With 4096-byte clusters and 1024-byte
    // records it is 4, so 100 free clusters give 400 free files. Records larger than a cluster
    // count as 1, and the test on `rs` avoids dividing by zero.
    uint64_t perCluster = rs > 1 ? std::max<uint64_t>(1, c / rs) : c;
    r.blockSize = c;
    r.ioSize = 1048576;
    r.totalBlocks = total;
    r.freeBlocks = free;
    r.availableBlocks = free;
    // The min keeps the subtraction from wrapping round if more clusters are reported free than
    // exist.
    r.usedBlocks = total - std::min(total, free);
    r.freeFiles = perCluster * free;
    r.totalFiles = perCluster * total;
    return r;
}

fskit::VolumeCapabilities NTFSVolume::supportedVolumeCapabilities()
{
    fskit::VolumeCapabilities c;
    c.supportsPersistentObjectIDs = true;
    c.supports64BitObjectIDs = true;
    c.supportsHardLinks = true;
    c.supportsSymbolicLinks = false;
    c.supportsSparseFiles = false;
    c.supports2TBFiles = true;
    c.supportsHiddenFiles = true;
    c.supportsFastStatFS = true;
    // Matches apply(), which keeps only the read-only bit of a mode and does not store owner or
    // group.
    c.doesNotSupportSettingFilePermissions = true;
    c.doesNotSupportImmutableFiles = true;
    c.caseFormat = fskit::CaseFormat::insensitiveCasePreserving;
    return c;
}
