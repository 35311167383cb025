/*
 * NTFSVolumeChanges.cpp -- namespace changes: create, remove, rename and
 * hard links, and the symbolic-link calls the volume refuses.
 *
 * Each call checks its arguments, makes its engine change under the engine
 * lock, keeps the item table and the directory verifiers in step, and
 * replies the attributes the host needs together with the free space,
 * all taken under the same hold of the lock.
 */
#include "NTFSVolume.h"

#include "UnicodeNFC.h"
#include "VolumeCalls.h"

using namespace volume_calls;

namespace {

/* The attributes of a record, or the engine's error. */
struct Stat {
    // A negative value is an engine error, and st then holds nothing to rely on.
    int rc;
    ntfs_stat st;
};

Stat statOf(ntfs_volume *vol, uint64_t record)
{
    Stat s{};
    s.rc = ntfs_getattr(vol, record, &s.st);
    return s;
}

/* The attributes of an item and of the folder that holds it, or the first
 * engine error. */
struct StatInFolder {
    // Covers both reads; item and folder may be used only when it is not negative.
    int rc;
    ntfs_stat item;
    ntfs_stat folder;
};

StatInFolder statInFolder(ntfs_volume *vol, uint64_t record, uint64_t folder)
{
    StatInFolder s{};
    // The folder is read only after the item succeeded, so rc keeps the first failure and is not
    // overwritten by the second read.
    if ((s.rc = ntfs_getattr(vol, record, &s.item)) == 0)
        s.rc = ntfs_getattr(vol, folder, &s.folder);
    return s;
}

} // namespace

void NTFSVolume::createItem(const fskit::FileName &name, fskit::ItemType type, fskit::ItemRef directory,
                            std::shared_ptr<fskit::SetAttributesRequest> initial, fskit::Reply<CreateReply> reply)
{
    answer(std::move(reply), [this, name, type, directory, initial]() -> Outcome<CreateReply> {
        Arguments args;
        std::shared_ptr<NTFSItem> dir = args.item(directory);
        // Only files and directories can be created here; other types end with NTFS_ENOTSUP before
        // the engine is asked.
        args.refuse([&] {
            return type != fskit::ItemType::file && type != fskit::ItemType::directory ? NTFS_ENOTSUP : 0;
        });
        std::optional<std::string> composed = args.name(name, composedForm);
        // The gathered argument checks are answered here. dir and composed may be dereferenced
        // only after this point.
        if (!args.mounted(*engine))
            return args.error();
        const bool isDirectory = type == fskit::ItemType::directory;
        uint64_t record = 0;
        int rc = ntfs_create(args.volume(), dir->ino, composed->c_str(), isDirectory ? 1 : 0, &record);
        if (rc < 0)
            return engineError(rc);
        // Done as soon as the engine has changed the folder, so the verifier is right even if a
        // later step returns an error.
        bumpVerifier(dir->ino);
        std::shared_ptr<NTFSItem> made = item(record, isDirectory);
        // The item exists by now, so attributes that cannot be applied are only logged and the
        // create still succeeds. The reply shows what was really stored, not what was asked for.
        if (initial) {
            if (std::optional<fskit::Error> failed = apply(*initial, made))
                fsLog().debug("create: initial attributes not applied: %{public}s", failed->description.c_str());
        }
        // Read after the initial attributes were applied, so the reply includes their effect along
        // with the folder's new state.
        StatInFolder now = statInFolder(args.volume(), record, dir->ino);
        if (now.rc < 0)
            return engineError(now.rc);
        CreateReply out;
        out.item = made;
        // The composed spelling is the one written to the folder, and it can differ in bytes from
        // the name the host passed.
        out.name = fskit::FileName(*composed);
        out.attributes = attributes(now.item);
        out.directoryAttributes = attributes(now.folder);
        out.freeSpace = refreshFreeSpace();
        return out;
    });
}

void NTFSVolume::removeItem(fskit::ItemRef target, const fskit::FileName &name, fskit::ItemRef directory,
                            fskit::Reply<RemoveReply> reply)
{
    answer(std::move(reply), [this, target, name, directory]() -> Outcome<RemoveReply> {
        Arguments args;
        std::shared_ptr<NTFSItem> ours = args.item(target);
        std::shared_ptr<NTFSItem> dir = args.item(directory);
        std::optional<std::string> text = args.name(name);
        if (!args.mounted(*engine))
            return args.error();
        const uint64_t record = ours->ino;
        // Taken before the unlink, because once the last name is gone the record can no longer be
        // relied on for its attributes or link count.
        Stat before = statOf(args.volume(), record);
        /* Where the name does not lead to the item, a lookup tells why, as
         * it did when it came first (a name of the volume's own files is
         * not found). */
        auto answerOfTheName = [&](int otherwise) -> fskit::Error {
            uint64_t named = 0;
            int rc = lookup(*text, dir->ino, &named, nullptr);
            if (rc < 0)
                return engineError(rc);
            // If the name leads to a different record, the host's item is out of date and gets
            // NTFS_ESTALE. If it does lead to this item, the name is not to blame and the original
            // error is returned.
            return named != record ? posix(NTFS_ESTALE) : engineError(otherwise);
        };
        if (before.rc < 0)
            return answerOfTheName(before.rc);
        /* One search finds the name, checks that it leads to the item and
         * removes it; the composed spelling is tried as lookups try it. */
        int rc = ntfs_unlink_record(args.volume(), dir->ino, text->c_str(), record);
        // A letter sent as a base plus a combining accent may be stored as one composed character.
        // The second search runs only when composing changes the bytes; otherwise it would repeat
        // the first.
        if (rc == NTFS_ENOENT) {
            std::string composed = composedForm(*text);
            if (composed != *text)
                rc = ntfs_unlink_record(args.volume(), dir->ino, composed.c_str(), record);
        }
        if (rc == NTFS_ESTALE)
            return answerOfTheName(rc);
        if (rc < 0)
            return engineError(rc);
        bumpVerifier(dir->ino);
        RemoveReply out;
        // The count is the one from before the removal. With 1 link the file is now gone and its
        // item is marked dead; with 2 one name remains and the item lives on. A directory goes
        // with its name whatever its count says.
        if (ours->isDirectory || before.st.links < 2) {
            markDead(ours);
            // Built from the earlier stat, with the link count set to 0 by hand because that stat
            // still counts the removed name.
            fskit::ItemAttributes a = attributes(before.st);
            a.linkCount = 0;
            out.attributes = a;
        } else {
            // Other names remain, so the record is read again to report the lowered link count.
            Stat after = statOf(args.volume(), record);
            if (after.rc < 0)
                return engineError(after.rc);
            out.attributes = attributes(after.st);
        }
        Stat d = statOf(args.volume(), dir->ino);
        if (d.rc < 0)
            return engineError(d.rc);
        out.directoryAttributes = attributes(d.st);
        out.freeSpace = refreshFreeSpace();
        return out;
    });
}

void NTFSVolume::renameItem(fskit::ItemRef target, fskit::ItemRef sourceDirectory, const fskit::FileName &sourceName,
                            const fskit::FileName &destinationName, fskit::ItemRef destinationDirectory,
                            fskit::ItemRef overItem, fskit::Reply<RenameReply> reply)
{
    answer(std::move(reply), [this, target, sourceDirectory, sourceName, destinationName, destinationDirectory,
                              overItem]() -> Outcome<RenameReply> {
        Arguments args;
        std::shared_ptr<NTFSItem> ours = args.item(target);
        std::shared_ptr<NTFSItem> from = args.item(sourceDirectory);
        std::shared_ptr<NTFSItem> to = args.item(destinationDirectory);
        std::optional<std::string> oldText = args.name(sourceName);
        std::optional<std::string> composed = args.name(destinationName, composedForm);
        // The replaced item is optional: a null overItem gives a null pointer here and is not an
        // argument error.
        std::shared_ptr<NTFSItem> replaced = std::dynamic_pointer_cast<NTFSItem>(overItem);

        if (!args.mounted(*engine))
            return args.error();
        uint64_t record = 0;
        std::string found;
        // Confirms that the old name still leads to the host's item before anything changes. found
        // receives the spelling that matched, which the rename must use because it may differ from
        // the one passed in.
        int rc = lookup(*oldText, from->ino, &record, &found);
        if (rc < 0)
            return engineError(rc);
        if (record != ours->ino)
            return posix(NTFS_ESTALE);
        Stat replacedBefore{};
        // Renaming "a" to "A" can name the same file as both source and replaced item; marking
        // that one dead would kill the item just moved. An item already dead needs no second
        // report.
        if (!replaced || replaced->isDead || replaced->ino == ours->ino) {
            replaced = nullptr;
        } else {
            // Read before the rename, which may take away the replaced file's last name. If it
            // cannot be read, the rename goes on without reporting a replaced item.
            replacedBefore = statOf(args.volume(), replaced->ino);
            if (replacedBefore.rc < 0)
                replaced = nullptr;
        }
        if ((rc = ntfs_rename(args.volume(), from->ino, found.c_str(), to->ino, composed->c_str())) < 0)
            return engineError(rc);
        // Both folders' listings have changed. For a rename within one folder the two calls hit
        // the same verifier.
        bumpVerifier(from->ino);
        bumpVerifier(to->ino);
        RenameReply out;
        if (replaced) {
            // The same rule as in removeItem: fewer than 2 links before the rename means that the
            // overwritten name was the last one.
            if (replaced->isDirectory || replacedBefore.st.links < 2) {
                markDead(replaced);
                fskit::ItemAttributes a = attributes(replacedBefore.st);
                a.linkCount = 0;
                out.replacedAttributes = a;
            } else {
                // The file survives under another name, so its lowered count is read afresh. A
                // failure here only leaves replacedAttributes unset.
                Stat now = statOf(args.volume(), replaced->ino);
                if (now.rc == 0)
                    out.replacedAttributes = attributes(now.st);
            }
        }
        // The three stats follow the rename, so they show the item and both folders as they are
        // now. With one folder in both roles, source and destination report the same state.
        Stat moved = statOf(args.volume(), ours->ino);
        if (moved.rc < 0)
            return engineError(moved.rc);
        Stat src = statOf(args.volume(), from->ino);
        if (src.rc < 0)
            return engineError(src.rc);
        Stat dst = statOf(args.volume(), to->ino);
        if (dst.rc < 0)
            return engineError(dst.rc);
        out.name = fskit::FileName(*composed);
        out.attributes = attributes(moved.st);
        out.sourceDirectoryAttributes = attributes(src.st);
        out.destinationDirectoryAttributes = attributes(dst.st);
        out.freeSpace = refreshFreeSpace();
        return out;
    });
}

void NTFSVolume::createLink(fskit::ItemRef target, const fskit::FileName &name, fskit::ItemRef directory,
                            fskit::Reply<LinkReply> reply)
{
    answer(std::move(reply), [this, target, name, directory]() -> Outcome<LinkReply> {
        Arguments args;
        std::shared_ptr<NTFSItem> ours = args.item(target);
        std::shared_ptr<NTFSItem> dir = args.item(directory);
        // Hard links to directories are refused with NTFS_EPERM before the engine is called.
        args.refuse([&] { return ours->isDirectory ? NTFS_EPERM : 0; });
        std::optional<std::string> composed = args.name(name, composedForm);
        if (!args.mounted(*engine))
            return args.error();
        int rc = ntfs_link(args.volume(), ours->ino, dir->ino, composed->c_str());
        if (rc == NTFS_EMLINK) {
            /* a loop of links to one file would otherwise fill the log */
            uint64_t held = 0;
            // Only the log message is held back; the caller still gets the error below for each
            // refused link. held is the number of refusals left out since the last message.
            if (refusals.admit("too many links", &held))
                fsLog().notice("link refused: the file has as many names as NTFS keeps (%llu more refusals since "
                               "the last report)",
                               static_cast<unsigned long long>(held));
        }
        if (rc < 0)
            return engineError(rc);
        bumpVerifier(dir->ino);
        // Read after the link was made, so the item's link count already includes the new name.
        StatInFolder now = statInFolder(args.volume(), ours->ino, dir->ino);
        if (now.rc < 0)
            return engineError(now.rc);
        LinkReply out;
        out.name = fskit::FileName(*composed);
        out.attributes = attributes(now.item);
        out.directoryAttributes = attributes(now.folder);
        out.freeSpace = refreshFreeSpace();
        return out;
    });
}

// Refused without looking at the arguments or the engine, so the answer is the same whether or not
// a volume is mounted.
void NTFSVolume::createSymbolicLink(const fskit::FileName &, fskit::ItemRef, std::shared_ptr<fskit::SetAttributesRequest>,
                                    const fskit::FileName &, fskit::Reply<CreateReply> reply)
{
    answer(std::move(reply), []() -> Outcome<CreateReply> { return posix(NTFS_ENOTSUP); });
}

// NTFS_EINVAL matches what POSIX readlink reports for something that is not a symbolic link; the
// item is not examined.
void NTFSVolume::readSymbolicLink(fskit::ItemRef, fskit::Reply<fskit::FileName> reply)
{
    answer(std::move(reply), []() -> Outcome<fskit::FileName> { return posix(NTFS_EINVAL); });
}
