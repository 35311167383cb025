/*
 * NTFSVolumeXattrs.cpp -- extended attributes kept in named data streams
 * of the item, and the volume name.
 *
 * An attribute name becomes a stream name by moving the characters NTFS
 * names cannot hold (controls, the nine reserved characters, and a last
 * space or full stop) into the private-use range U+F000-U+F07F; listing
 * moves every character of that range back.
 */
#include "NTFSVolume.h"

#include "UnicodeNFC.h"
#include "VolumeCalls.h"
#include "utf8.h"

#include <new>

using namespace volume_calls;

namespace {

// Splits UTF-8 into code points and expects well-formed text: the lead byte alone decides the
// length. The bytes C3 A9 give (3 << 6) | 0x29 = 0xE9. A sequence cut off by the end of the string
// gives a value from the bytes present, without reading past them.
std::vector<uint32_t> scalars(const std::string &s)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        uint8_t c = static_cast<uint8_t>(s[i]);
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < len && i + k < s.size(); k++)
            cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

std::string utf8_of(const std::vector<uint32_t> &cps)
{
    std::string out;
    for (uint32_t cp : cps)
        utf8::append(&out, cp);
    return out;
}

/* UTF-16 units of a text. */
int64_t utf16Length(const std::string &s)
{
    int64_t n = 0;
    // A code point from 0x10000 up needs a surrogate pair, so "a" followed by U+1F600 counts 3.
    for (uint32_t cp : scalars(s))
        n += cp >= 0x10000 ? 2 : 1;
    return n;
}

/* Collects the names of a file's named data streams. */
struct StreamNames {
    std::vector<std::string> names;
    // Copies the name, because the pointer belongs to the engine, and returns 0 to go on to the
    // next stream.
    static int collect(void *user, const char *name, uint64_t, uint64_t)
    {
        static_cast<StreamNames *>(user)->names.emplace_back(name);
        return 0;
    }
};

} // namespace

// Adds 0xF000 to each character that has to move, so ':' (0x3A) becomes U+F03A. A space or full
// stop moves only at the very end: in "a.b." the first stop stays and the second becomes U+F02E.
std::string NTFSVolume::streamName(const std::string &attribute)
{
    std::vector<uint32_t> cps = scalars(attribute);
    for (size_t i = 0; i < cps.size(); i++) {
        uint32_t cp = cps[i];
        bool reserved = cp <= 0x1F || cp == '\\' || cp == '/' || cp == ':' || cp == '*' || cp == '?' || cp == '"' ||
                        cp == '<' || cp == '>' || cp == '|';
        bool last = i + 1 == cps.size() && (cp == ' ' || cp == '.');
        if (reserved || last)
            cps[i] = cp + 0xF000;
    }
    return utf8_of(cps);
}

std::string NTFSVolume::attributeName(const std::string &stream)
{
    std::vector<uint32_t> cps = scalars(stream);
    // Undoes streamName: U+F03A becomes ':' again.
    for (uint32_t &cp : cps)
        if (cp >= 0xF000 && cp <= 0xF07F)
            cp -= 0xF000;
    return utf8_of(cps);
}

void NTFSVolume::getXattr(const fskit::FileName &name, fskit::ItemRef target, fskit::Reply<std::vector<uint8_t>> reply)
{
    answer(std::move(reply), [this, name, target]() -> Outcome<std::vector<uint8_t>> {
        Arguments args;
        std::shared_ptr<NTFSItem> ours = args.item(target);
        // The attribute name is turned into its stream name while it is checked, so everything
        // below works with the stream name.
        std::optional<std::string> stream = args.name(name, streamName);
        if (!args.mounted(*engine))
            return args.error();
        int64_t size = ntfs_stream_size(args.volume(), ours->ino, stream->c_str());
        // A missing stream is a missing attribute to the caller, so it gets ENOATTR and not the
        // error for a missing file.
        if (size == NTFS_ENOENT)
            return posix(NTFS_ENOATTR);
        if (size < 0)
            return engineError(static_cast<int>(size));
        /* The size comes from the volume: it is held to what an attribute
         * value may be before a buffer is made for it. */
        if (static_cast<uint64_t>(size) > 0x7FFFFFFFull || static_cast<uint64_t>(size) > kXattrValueLimit)
            return posix(NTFS_E2BIG);
        std::vector<uint8_t> value;
        // An empty attribute exists and is returned as an empty value, with no read needed.
        if (size == 0)
            return value;
        try {
            value.resize(static_cast<size_t>(size));
        } catch (const std::bad_alloc &) {
            // Running out of memory becomes an ordinary error reply, so the exception does not
            // leave the lambda.
            return engineError(NTFS_ENOMEM);
        }
        int64_t n = ntfs_stream_read(args.volume(), ours->ino, stream->c_str(), 0, value.data(),
                                     static_cast<uint64_t>(size));
        if (n == NTFS_ENOENT)
            return posix(NTFS_ENOATTR);
        if (n < 0)
            return engineError(static_cast<int>(n));
        // Cuts the value to the bytes really read, so a short read leaves no zero padding at its
        // end.
        value.resize(static_cast<size_t>(n));
        return value;
    });
}

void NTFSVolume::listXattrs(fskit::ItemRef target, fskit::Reply<std::vector<fskit::FileName>> reply)
{
    answer(std::move(reply), [this, target]() -> Outcome<std::vector<fskit::FileName>> {
        Arguments args;
        std::shared_ptr<NTFSItem> ours = args.item(target);
        if (args.failed())
            return args.error();
        StreamNames streams;
        {
            // The lock is held only for this block. The names are copied into `streams` here and
            // converted after it is released.
            NTFSEngine::Locked held(*engine);
            if (!args.mounted(held))
                return args.error();
            int rc = ntfs_stream_list(held.volume(), ours->ino, StreamNames::collect, &streams);
            if (rc < 0)
                return engineError(rc);
        }
        std::vector<fskit::FileName> names;
        for (const std::string &s : streams.names)
            names.emplace_back(attributeName(s));
        return names;
    });
}

void NTFSVolume::setXattr(const fskit::FileName &name, std::optional<std::vector<uint8_t>> value, fskit::ItemRef target,
                          fskit::SetXattrPolicy policy, fskit::Reply<fskit::FreeSpace> reply)
{
    // Keeps the value in one shared object, so copying the lambda does not copy the attribute's
    // bytes.
    auto shared = std::make_shared<std::optional<std::vector<uint8_t>>>(std::move(value));
    answer(std::move(reply), [this, name, shared, target, policy]() -> Outcome<fskit::FreeSpace> {
        const std::optional<std::vector<uint8_t>> &data = *shared;
        Arguments args;
        std::shared_ptr<NTFSItem> ours = args.item(target);
        std::optional<std::string> stream = args.name(name, streamName);
        if (!args.mounted(*engine))
            return args.error();
        const bool exists = ntfs_stream_size(args.volume(), ours->ino, stream->c_str()) >= 0;
        int rc;
        // A call without a value deletes the attribute whatever the policy says. An empty value is
        // different: it stores an empty attribute.
        if (policy == fskit::SetXattrPolicy::deleteXattr || !data) {
            if (!exists)
                return posix(NTFS_ENOATTR);
            if ((rc = ntfs_stream_delete(args.volume(), ours->ino, stream->c_str())) < 0)
                return engineError(rc == NTFS_ENOENT ? -NTFS_ENOATTR : rc);
        } else {
            if (policy == fskit::SetXattrPolicy::mustCreate && exists)
                return posix(NTFS_EEXIST);
            if (policy == fskit::SetXattrPolicy::mustReplace && !exists)
                return posix(NTFS_ENOATTR);
            // Replacing an existing attribute skips the room check.
            if (!exists) {
                /* A new stream must leave the base record room to grow. */
                int64_t room = ntfs_record_room(args.volume(), ours->ino);
                // Counts 32 bytes, two per UTF-16 unit of the name and at most 64 of the value. A
                // 9-unit name with a 100-byte value costs 32 + 18 + 64 = 114, so a room of 353 is
                // declined (239 left) and 354 is accepted. A negative room skips the test.
                int64_t cost = 32 + 2 * utf16Length(*stream) + static_cast<int64_t>(std::min<size_t>(data->size(), 64));
                if (room >= 0 && room - cost <= 239) {
                    uint64_t held = 0;
                    // Only the log line is rationed; the attribute is declined either way. `held`
                    // receives the number of refusals kept quiet since the last line.
                    if (!refusals.admit("attribute declined", &held))
                        ; /* told within the last second */
                    else if (held == 0)
                        fsLog().info("extended attribute declined to keep room in the record (room %ld, cost %ld)",
                                     static_cast<long>(room), static_cast<long>(cost));
                    else
                        fsLog().info("extended attribute declined to keep room in the record (room %ld, cost %ld; "
                                     "%llu more since the last report)",
                                     static_cast<long>(room), static_cast<long>(cost),
                                     static_cast<unsigned long long>(held));
                    return posix(NTFS_ENOTSUP);
                }
            }
            rc = ntfs_stream_set(args.volume(), ours->ino, stream->c_str(), data->empty() ? nullptr : data->data(),
                                 data->size());
            if (rc < 0)
                return engineError(rc);
        }
        // Reached by a deletion as well as a store, and only after success.
        needsSync = true;
        return refreshFreeSpace();
    });
}

void NTFSVolume::setVolumeName(const fskit::FileName &name, fskit::Reply<fskit::FileName> reply)
{
    answer(std::move(reply), [this, name]() -> Outcome<fskit::FileName> {
        Arguments args;
        // The label is stored in composed form, and the reply carries that form, which may differ
        // from the name asked for.
        std::optional<std::string> composed = args.name(name, composedForm);
        {
            NTFSEngine::Locked held(*engine);
            if (!args.mounted(held))
                return args.error();
            int rc = ntfs_set_label(held.volume(), composed->c_str());
            if (rc < 0)
                return engineError(rc);
            needsSync = true;
        }
        // Runs after the lock is released and only once the label has been written, so a failed
        // change keeps the old name.
        setName(fskit::FileName(*composed));
        return fskit::FileName(*composed);
    });
}
