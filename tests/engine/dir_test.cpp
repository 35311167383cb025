/*
 * dir_test.cpp -- directory indexes as the engine reads them: node and
 * entry checks, INDX blocks, name and path lookup, the parent of a file,
 * and resumable listings, on a volume filled through the ntfs-3g mount
 * and on hand-edited copies of it (damaged, looping and hostile indexes).
 */
#include "read_images.h"

#include <csignal>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using readtest::Bytes;
using readtest::ListedEntry;
using readtest::list_dir;
using readtest::MftMap;
using readtest::Mounted;

/* ---- synthetic nodes and entries ----------------------------------------------- */

/* An index entry with a $FILE_NAME key (flags 2: last entry, no key). */
Bytes index_entry(uint64_t ref, const std::u16string &name, uint16_t flags = 0, uint64_t subnode = 0,
                  uint8_t name_space = NTFS_NS_WIN32, uint32_t attributes = 0x20, uint64_t size = 0)
{
    // A last entry gets no key even if a name is passed. Otherwise the key is the 66 fixed bytes
    // of a file name plus two bytes per UTF-16 unit, so "abc" gives 66 + 6 = 72.
    uint32_t key = (flags & NTFS_IE_LAST) ? 0 : 66 + 2 * static_cast<uint32_t>(name.size());
    // The 16-byte entry header plus the key is rounded up to a multiple of 8. For "abc" that is 16
    // + 72 = 88, already aligned; for "abcd" 16 + 74 = 90 becomes 96. A sub-node VCN then adds 8
    // more.
    uint32_t length = (16 + key + 7) & ~7u;
    if (flags & NTFS_IE_SUBNODE)
        length += 8;
    Bytes e(length);
    put64(e.data(), ref);
    put16(e.data() + 8, static_cast<uint16_t>(length));
    put16(e.data() + 10, static_cast<uint16_t>(key));
    put16(e.data() + 12, flags);
    if (key) {
        uint8_t *k = e.data() + 16;
        put64(k + NTFS_FN_PARENT, 5);
        put64(k + NTFS_FN_MODIFICATION, 116444736000000000ull + 10000000ull);
        put64(k + NTFS_FN_DATA_SIZE, size);
        put32(k + NTFS_FN_ATTRIBUTES, attributes);
        k[NTFS_FN_NAME_LENGTH] = static_cast<uint8_t>(name.size());
        k[NTFS_FN_NAMESPACE] = name_space;
        std::memcpy(k + NTFS_FN_NAME, name.data(), 2 * name.size());
    }
    // The sub-node VCN sits in the last 8 bytes of the entry, found from the length and not from
    // the key, so alignment padding after the key does not shift it.
    if (flags & NTFS_IE_SUBNODE)
        put64(e.data() + length - 8, subnode);
    return e;
}

/* A node header followed by the entries. */
Bytes node(const std::vector<Bytes> &entries, uint32_t room = 0)
{
    // The node starts with a 16-byte header, filled in after the entries are appended because two
    // of its fields depend on the final size.
    Bytes n(16);
    for (const Bytes &e : entries)
        n.insert(n.end(), e.begin(), e.end());
    // These three offsets count from the start of the node header: where the entries begin, where
    // they end, and how much is allocated. A node with one last entry has 16, 32 and 32 + room.
    put32(n.data(), 16);
    put32(n.data() + 4, static_cast<uint32_t>(n.size()));
    put32(n.data() + 8, static_cast<uint32_t>(n.size()) + room);
    n.resize(n.size() + room);
    return n;
}

// Checks the bounds that ntfs_ix_node_entries applies to a node header before an entry is looked
// at. On success it yields a pointer to the first entry and the byte length of the entries,
// without the header.
TEST(IndexNode, HeaderChecks)
{
    Bytes good = node({index_entry(0, u"", NTFS_IE_LAST)});
    const uint8_t *entries = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(ntfs_ix_node_entries(good.data(), static_cast<uint32_t>(good.size()), &entries, &length), 0);
    EXPECT_EQ(entries, good.data() + 16);
    EXPECT_EQ(length, 16u);
    struct Case {
        const char *what;
        uint32_t first, end, available;
        int expected;
    };
    // Each row breaks one bound and keeps the others plausible. With first 16 and end 24 only 8
    // bytes are left, less than the 16 a last entry needs. The two good rows touch the limits: an
    // end equal to what is available, and entries that start past the header.
    const Case cases[] = {
        {"fewer than 16 bytes available", 16, 32, 15, NTFS_EIO},
        {"entries offset below 16", 8, 32, 64, NTFS_EIO},
        {"entries offset not a multiple of 8", 20, 40, 64, NTFS_EIO},
        {"index length beyond what is available", 16, 72, 64, NTFS_EIO},
        {"index length before the entries", 32, 24, 64, NTFS_EIO},
        {"no room for a last entry", 16, 24, 64, NTFS_EIO},
        {"exactly one last entry", 16, 32, 32, 0},
        {"entries further in", 24, 48, 64, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer is 64 bytes in each case and only `available` shrinks, so the refusal comes
        // from the number passed in. Entries and allocated size stay zero, yet two rows expect
        // success: this check covers neither of them.
        Bytes n(64);
        put32(n.data(), c.first);
        put32(n.data() + 4, c.end);
        EXPECT_EQ(ntfs_ix_node_entries(n.data(), c.available, &entries, &length), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(entries, n.data() + c.first);
            EXPECT_EQ(length, c.end - c.first);
        }
    }
}

// Checks a single entry at a time: its length, the reach of its key, the room for a sub-node VCN
// and the name length against the key. The parsed result must point into the caller's bytes, not
// at a copy.
TEST(IndexNode, EntryChecks)
{
    struct Case {
        const char *what;
        Bytes entry;
        // May be null, which means the entry is used as built.
        std::function<void(Bytes &)> edit;
        int expected;
    };
    // The edits sit right next to a limit. A key of 66 bytes has no room for even one name unit,
    // hence 68. With "abc" a key of 80 ends at 96, past the 88-byte entry. With "abcd" and a
    // sub-node the entry has 104 bytes and the key of 84 ends at 100, inside the entry but over
    // the VCN that starts at 96. A name of 4 units needs 74 bytes where the key has 72.
    const std::vector<Case> cases = {
        {"plain entry", index_entry(70, u"abc"), nullptr, 0},
        {"last entry", index_entry(0, u"", NTFS_IE_LAST), nullptr, 0},
        {"last entry with a sub-node", index_entry(0, u"", NTFS_IE_LAST | NTFS_IE_SUBNODE, 9), nullptr, 0},
        {"entry with a sub-node", index_entry(70, u"abc", NTFS_IE_SUBNODE, 9), nullptr, 0},
        {"length below 16", index_entry(0, u"", NTFS_IE_LAST), [](Bytes &e) { put16(e.data() + 8, 8); }, NTFS_EIO},
        {"length not a multiple of 8", index_entry(70, u"abc"), [](Bytes &e) { put16(e.data() + 8, 84); }, NTFS_EIO},
        {"length beyond the entries", index_entry(70, u"abc"),
         [](Bytes &e) { put16(e.data() + 8, static_cast<uint16_t>(e.size() + 8)); }, NTFS_EIO},
        {"sub-node flag on 16 bytes", index_entry(0, u"", NTFS_IE_LAST),
         [](Bytes &e) { put16(e.data() + 12, NTFS_IE_LAST | NTFS_IE_SUBNODE); }, NTFS_EIO},
        {"key shorter than 68", index_entry(70, u"abc"), [](Bytes &e) { put16(e.data() + 10, 66); }, NTFS_EIO},
        {"key longer than the entry", index_entry(70, u"abc"), [](Bytes &e) { put16(e.data() + 10, 80); }, NTFS_EIO},
        {"key over the sub-node VCN", index_entry(70, u"abcd", NTFS_IE_SUBNODE, 9),
         [](Bytes &e) { put16(e.data() + 10, static_cast<uint16_t>(e.size() - 16 - 4)); }, NTFS_EIO},
        {"empty name", index_entry(70, u"abc"), [](Bytes &e) { e[16 + 64] = 0; }, NTFS_EIO},
        {"name longer than the key", index_entry(70, u"abc"), [](Bytes &e) { e[16 + 64] = 4; }, NTFS_EIO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes e = c.entry;
        if (c.edit)
            c.edit(e);
        ntfs_ix_entry ie;
        // The limit is the size of the entry before the edit, so a length field raised by 8
        // reaches past the end of the entries and is refused.
        EXPECT_EQ(ntfs_ix_entry_at(e.data(), c.entry.size(), 0, &ie), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(ie.entry, e.data());
            EXPECT_EQ(ie.key, e.data() + 16);
            EXPECT_EQ(ie.length, c.entry.size());
            // The entries built with a sub-node in the table use VCN 9; without the flag the
            // parsed value has to be 0, not leftover bytes of the key.
            EXPECT_EQ(ie.subnode, (ie.flags & NTFS_IE_SUBNODE) ? 9u : 0u);
        }
    }
    /* Fewer than 16 bytes from the position to the end. */
    Bytes two = index_entry(70, u"abc");
    Bytes last = index_entry(0, u"", NTFS_IE_LAST);
    two.insert(two.end(), last.begin(), last.end());
    ntfs_ix_entry ie;
    // The buffer holds 88 + 16 = 104 bytes. Position 88 is the last entry, 96 leaves 8 bytes, and
    // 112 lies past the end, where an unsigned "end minus position" would wrap to a huge value
    // instead of going negative.
    EXPECT_EQ(ntfs_ix_entry_at(two.data(), two.size(), static_cast<uint32_t>(two.size() - 16), &ie), 0);
    EXPECT_EQ(ntfs_ix_entry_at(two.data(), two.size(), static_cast<uint32_t>(two.size() - 8), &ie), NTFS_EIO);
    EXPECT_EQ(ntfs_ix_entry_at(two.data(), two.size(), static_cast<uint32_t>(two.size() + 8), &ie), NTFS_EIO);
}

/* ---- the directory volume --------------------------------------------------------- */

/*
 * The dir image with what the edits need: a MemDevice copy to damage
 * (fresh() puts the image's bytes back) and the shared file for reading.
 */
struct DirImage {
    std::string path;
    // Not owned: it points at the bytes image_bytes() returned by reference, and those must
    // outlive this struct because fresh() and find_key() read them later.
    const Bytes *original = nullptr;
    std::unique_ptr<MemDevice> mem;
    MftMap map;
    // MFT record numbers of /big, /sub, /case and /sub/inner.txt, looked up once by path and used
    // by the tests in place of paths.
    uint64_t big = 0, sub = 0, casedir = 0, inner = 0;
    std::map<uint64_t, uint64_t> block_at; /* /big: VCN -> device offset */
    uint32_t block_size = 0;
    std::vector<OracleEntry> oracle;
    // Stays false if the constructor returns early. Tests must check it first, since the record
    // numbers and the block map may be unset.
    bool ok = false;

    // Googletest's ASSERT macros cannot be used in a constructor, so a failed step just returns
    // and leaves `ok` false for NEED_DIR_IMAGE to report. The path comes first, then the copy in
    // memory, then the MFT map, because the later steps read through the earlier ones.
    DirImage()
    {
        path = readtest::dir_image();
        if (path.empty())
            return;
        original = &readtest::image_bytes(path);
        mem = std::make_unique<MemDevice>(*original);
        if (!map.load(mem->dev()))
            return;
        Mounted v(mem->dev());
        // A nonzero result from one lookup ends the chain, so `ok` cannot become true with a
        // record number missing.
        if (!v.vol || ntfs_path_lookup(v, "/big", &big) || ntfs_path_lookup(v, "/sub", &sub) ||
            ntfs_path_lookup(v, "/case", &casedir) || ntfs_path_lookup(v, "/sub/inner.txt", &inner))
            return;
        ntfs_attr *h = nullptr;
        if (ntfs_attr_open(v, big, NTFS_AT_INDEX_ALLOCATION, NTFS_NAME_I30, 4, &h) != 0)
            return;
        block_size = v->index_block_size;
        // Walks the index allocation one block at a time in units of clusters. With 4096-byte
        // blocks and clusters the step is 1. The step needs clusters no larger than a block, as a
        // smaller quotient would shift down to 0.
        for (uint64_t vcn = 0; (vcn << v->cluster_shift) < h->data_size; vcn += block_size >> v->cluster_shift) {
            const ntfs_run *run = ntfs_rl_find(&h->rl, vcn);
            // A negative LCN means the run has no place on the disk, so it gets no entry in the
            // map. Otherwise the block lies as far into the run on disk as in the file: with a run
            // of VCN 4 at LCN 100, VCN 6 is cluster 102, byte 417792 with 4096-byte clusters.
            if (run && run->lcn >= 0)
                block_at[vcn] = (static_cast<uint64_t>(run->lcn) + vcn - run->vcn) << v->cluster_shift;
        }
        ntfs_attr_free(h);
        // An empty map also counts as a failure: the damage tests need /big to be large enough to
        // have index blocks outside its MFT record.
        ok = oracle_list(path, &oracle) && !block_at.empty();
    }

    /* The device's bytes, reset to the image (no new allocation per case). */
    Bytes &fresh()
    {
        // The one buffer is overwritten in place, so references from earlier calls see the reset
        // too and edits do not add up between cases. Sizes match because the device was built from
        // these same bytes. Tests mount after editing, so that no volume holds blocks cached from
        // before the edit.
        std::memcpy(mem->bytes().data(), original->data(), original->size());
        mem->clear_calls();
        return mem->bytes();
    }
    const ntfs_device *dev() const { return mem->dev(); }

    uint64_t oracle_record(const std::string &path) const
    {
        for (const OracleEntry &e : oracle)
            if (e.path == path)
                return e.record;
        // Means that the path is not in the oracle listing. Tests compare against it before they
        // rely on the number.
        return UINT64_MAX;
    }

    /* Decodes an INDX block of /big, lets fn edit it, encodes it back. */
    bool edit_block(Bytes &d, uint64_t vcn, const std::function<void(uint8_t *)> &fn) const
    {
        // A VCN that is not the start of a mapped block gives false and leaves the device
        // untouched.
        auto it = block_at.find(vcn);
        if (it == block_at.end())
            return false;
        uint8_t *raw = d.data() + it->second;
        // Decoding happens in place on the device bytes. It takes the update sequence out of the
        // sector ends, so fn sees the real contents even where a field crosses a sector end.
        if (ntfs_fixup_decode(raw, block_size, "INDX") != 0)
            return false;
        fn(raw);
        // Encoding reads from a separate copy and writes the device bytes. The block ends up with
        // a valid update sequence, so that the engine gets past the torn-write check and meets the
        // damage fn made.
        Bytes plain(raw, raw + block_size);
        ntfs_fixup_encode(plain.data(), raw, block_size);
        return true;
    }

    /* Calls fn on each key entry of a plain block (entry pointer); stops when fn answers true. */
    static void each_entry(uint8_t *block, const std::function<bool(uint8_t *)> &fn)
    {
        // The node header follows the 24-byte INDX block header, and both offsets read below are
        // relative to it, not to the block.
        uint8_t *node_header = block + 24;
        uint32_t pos = le32(node_header), end = le32(node_header + 4);
        while (pos + 16 <= end) {
            uint8_t *e = node_header + pos;
            if (le16(e + 12) & NTFS_IE_LAST)
                return;
            if (fn(e))
                return;
            // The step is read after fn has run. A length of 0 would not advance, so this is meant
            // for blocks with well-formed entries, like the copies of the original that find_key
            // passes in.
            pos += le16(e + 8);
        }
    }

    /* The VCN of the leaf block that holds the key name, and the entry's offset in it. */
    bool find_key(const std::u16string &name, uint64_t *vcn, uint32_t *offset)
    {
        // Goes through the blocks in VCN order, internal ones as well as leaves, and takes the
        // first match. A key that sits in the root node inside the MFT record is not found here.
        for (auto &[v, at] : block_at) {
            // A copy of the original bytes is decoded, not the device's, so the answer does not
            // depend on damage made earlier and the image stays as it is.
            Bytes b(original->begin() + static_cast<long>(at), original->begin() + static_cast<long>(at + block_size));
            // A block that does not decode is skipped, so one unused block in the allocation does
            // not end the search.
            if (ntfs_fixup_decode(b.data(), block_size, "INDX") != 0)
                continue;
            bool found = false;
            each_entry(b.data(), [&](uint8_t *e) {
                // The name length is byte 64 of the key and the name starts at byte 66. Units are
                // compared exactly, with case: "f150.txt" has to match 8 units, 16 bytes.
                if (e[16 + 64] == name.size() && std::memcmp(e + 16 + 66, name.data(), 2 * name.size()) == 0) {
                    *vcn = v;
                    *offset = static_cast<uint32_t>(e - b.data());
                    // Returned to each_entry, this stops the walk. The offset stored just before
                    // counts from the start of the block, so callers add it to the pointer that
                    // edit_block gives them.
                    found = true;
                }
                return found;
            });
            if (found)
                return true;
        }
        return false;
    }
};

// Declares `img` in the scope of the test and asserts that it is usable, so it has to stand at the
// top of a test body. The tool and FUSE checks come before the declaration, ahead of the work of
// building the image.
#define NEED_DIR_IMAGE(img)                                                              \
    NEED_NTFS_TOOLS();                                                                   \
    NEED_FUSE();                                                                         \
    DirImage img;                                                                        \
    ASSERT_TRUE(img.ok) << "the directory image"

std::string fname(int i)
{
    // Zero padding makes the order of names equal the order of numbers for 0 to 199, so file i is
    // expected at index i of a full listing: 7 gives "f007.txt".
    char buf[24];
    snprintf(buf, sizeof buf, "f%03d.txt", i);
    return buf;
}

// Widens byte by byte, which is right for ASCII names only; a multi-byte UTF-8 character would
// become several wrong units.
std::u16string wide(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

/* ---- listing -------------------------------------------------------------------------- */

TEST(Readdir, FolderWithIndexBlocksMatchesNtfsls)
{
    NEED_DIR_IMAGE(img);
    FileDevice m(img.path, false);
    Mounted v(m.dev());
    ASSERT_NE(v.vol, nullptr);
    std::vector<ListedEntry> all;
    ASSERT_EQ(list_dir(v, img.big, &all), 0);
    ASSERT_EQ(all.size(), 200u);
    for (int i = 0; i < 200; i++) {
        SCOPED_TRACE(i);
        const ListedEntry &e = all[i];
        EXPECT_EQ(e.name, fname(i));
        EXPECT_EQ(e.record, img.oracle_record("/big/" + fname(i)));
        EXPECT_EQ(e.kind, NTFS_KIND_FILE);
        EXPECT_EQ(e.size, 8u) << "from the index entry";
        // `next` is the position to resume from. It follows the entry's own position directly,
        // even if the entry after it turns out to be a hidden one.
        EXPECT_EQ(e.next, e.position + 1);
        if (i > 0) {
            // Positions must grow but need not be consecutive, because entries that are walked and
            // not delivered take a position as well.
            EXPECT_GT(e.position, all[i - 1].position);
        }
    }
    // A missing callback or volume is refused as a bad argument before the folder matters; a
    // regular file in place of a folder has its own error.
    EXPECT_EQ(ntfs_readdir(v, img.big, 0, nullptr, nullptr), NTFS_EINVAL);
    EXPECT_EQ(ntfs_readdir(nullptr, img.big, 0, [](void *, const ntfs_dirent *, char *, uint64_t) { return 0; },
                           nullptr),
              NTFS_EINVAL);
    EXPECT_EQ(list_dir(v, img.inner, &all), NTFS_ENOTDIR);
}

TEST(Readdir, RootSkipsSystemFilesAndItselfButCountsThem)
{
    NEED_DIR_IMAGE(img);
    FileDevice m(img.path, false);
    std::vector<ListedEntry> plain, system;
    {
        // Each mount has its own scope, so the first volume is gone before the second one is
        // opened on the same device with other flags.
        Mounted v(m.dev());
        ASSERT_NE(v.vol, nullptr);
        ASSERT_EQ(list_dir(v, NTFS_ROOT_RECORD, &plain), 0);
    }
    {
        Mounted v(m.dev(), NTFS_MOUNT_READONLY | NTFS_MOUNT_SHOW_SYSTEM);
        ASSERT_NE(v.vol, nullptr);
        ASSERT_EQ(list_dir(v, NTFS_ROOT_RECORD, &system), 0);
    }
    std::vector<std::string> names;
    for (const ListedEntry &e : plain)
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"big", "case", "sub"}));
    ASSERT_FALSE(plain.empty());
    // "$" and "." sort before letters, so the system files and the root's own entry are walked
    // ahead of "big".
    EXPECT_GT(plain[0].position, 0u) << "the skipped entries before it count";
    for (const ListedEntry &e : plain)
        EXPECT_EQ(e.kind, NTFS_KIND_DIR);
    /* With system files: $AttrDef ... $Volume too, never "." (the root itself). */
    std::set<std::string> expected;
    std::vector<OracleEntry> oracle;
    ASSERT_TRUE(oracle_list(readtest::dir_image(), &oracle, true));
    // Keeps top-level paths only: the search starts at index 1, after the leading slash, so "/big"
    // passes and "/big/f000.txt" does not.
    for (const OracleEntry &e : oracle)
        if (e.path.find('/', 1) == std::string::npos)
            expected.insert(e.path.substr(1));
    std::set<std::string> got;
    for (const ListedEntry &e : system) {
        got.insert(e.name);
        EXPECT_NE(e.record, NTFS_ROOT_RECORD);
    }
    EXPECT_EQ(got, expected);
    // The set above would hide a name delivered twice; comparing the counts reveals it.
    EXPECT_EQ(system.size(), expected.size()) << "each name once";
    /* The same positions for the same entries, with or without the flag. */
    for (const ListedEntry &e : plain)
        for (const ListedEntry &s : system) {
            // Names are unique in the full listing, as just checked, so at most one entry matches.
            // Equal positions mean that the flag changes what is delivered and not how entries are
            // counted.
            if (s.name == e.name) {
                EXPECT_EQ(s.position, e.position) << e.name;
            }
        }
}

TEST(Readdir, StopAndResumeAnywhere)
{
    NEED_DIR_IMAGE(img);
    FileDevice m(img.path, false);
    Mounted v(m.dev());
    ASSERT_NE(v.vol, nullptr);
    std::vector<ListedEntry> all;
    ASSERT_EQ(list_dir(v, img.big, &all), 0);
    ASSERT_EQ(all.size(), 200u);
    // The stops include the first entry, the last but one and the full count. With 200 the resumed
    // listing has nothing left and must still succeed.
    for (size_t stop : {1u, 7u, 8u, 41u, 100u, 199u, 200u}) {
        SCOPED_TRACE(stop);
        std::vector<ListedEntry> first, rest;
        ASSERT_EQ(list_dir(v, img.big, &first, 0, stop), 0) << "a stopping callback ends the listing with 0";
        ASSERT_EQ(first.size(), stop);
        // Resumes from the `next` of the last entry taken, so nothing is repeated or lost:
        // stopping after 7 leaves 193, and rest[0] has to be all[7].
        ASSERT_EQ(list_dir(v, img.big, &rest, first.back().next), 0);
        ASSERT_EQ(first.size() + rest.size(), all.size());
        for (size_t i = 0; i < rest.size(); i++)
            EXPECT_EQ(rest[i].name, all[stop + i].name);
    }
    std::vector<ListedEntry> none;
    EXPECT_EQ(list_dir(v, img.big, &none, all.back().next), 0);
    EXPECT_TRUE(none.empty());
    // A start far past the end is an empty listing and not an error, and it must not overflow on
    // the way.
    EXPECT_EQ(list_dir(v, img.big, &none, UINT64_MAX), 0);
    EXPECT_TRUE(none.empty());
    /* The callback's buffer holds the NUL-terminated name; its capacity is 766. */
    struct Seen {
        bool ok = true;
    } seen;
    ntfs_readdir(
        v, img.big, 0,
        [](void *user, const ntfs_dirent *e, char *buffer, uint64_t capacity) -> int {
            Seen *s = static_cast<Seen *>(user);
            // The name in the entry and the buffer are the same memory, and strlen agreeing with
            // name_length rules out a NUL inside the name. The capacity fits 255 units of up to 3
            // UTF-8 bytes plus the terminator: 255 * 3 + 1 = 766.
            s->ok = s->ok && capacity == NTFS_NAME_BUFFER && buffer == e->name && buffer[e->name_length] == 0 &&
                    std::strlen(buffer) == e->name_length;
            return 0;
        },
        &seen);
    EXPECT_TRUE(seen.ok);
}

/* Lists a folder in batches of `batch` entries, each resumed from the cursor the last one left. */
int list_in_batches(ntfs_volume *vol, uint64_t dir, size_t batch, std::vector<ListedEntry> *out)
{
    struct Ctx {
        std::vector<ListedEntry> got;
        size_t batch;
    } ctx{{}, batch};
    out->clear();
    // All zero is the unused state, so the first round starts at the beginning of the folder.
    ntfs_dir_cursor cursor{};
    uint64_t at = 0;
    // The limit on rounds turns a cursor that does not advance into a failure instead of an
    // endless loop. The largest real need is 201 rounds: 200 files one by one, plus the empty
    // batch.
    for (int rounds = 0; rounds < 10000; rounds++) {
        ctx.got.clear();
        int rc = ntfs_readdir_resume(
            vol, dir, at, &cursor,
            [](void *user, const ntfs_dirent *e, char *, uint64_t) -> int {
                Ctx *c = static_cast<Ctx *>(user);
                c->got.push_back({e->record, std::string(e->name, e->name_length), e->kind, e->name_space, e->size,
                                  e->position, e->next});
                // The entry is stored before the callback asks to stop, so the one it stops on
                // counts as taken and the next batch begins after it.
                return c->got.size() >= c->batch ? 1 : 0;
            },
            &ctx);
        if (rc < 0)
            return rc;
        // An empty batch is the only sign of the end; a short one is not treated as such. 200
        // entries in batches of 64 come as 64, 64, 64 and 8, then an empty round.
        if (ctx.got.empty())
            return 0;
        EXPECT_EQ(cursor.dir, dir);
        EXPECT_EQ(cursor.next, ctx.got.back().next) << "the cursor stops right after the last entry taken";
        out->insert(out->end(), ctx.got.begin(), ctx.got.end());
        at = ctx.got.back().next;
    }
    // The listing did not end within the limit. Callers expect 0, so this fails their check.
    return -1;
}

TEST(ReaddirCursor, BatchesGiveWhatOneWalkGives)
{
    NEED_DIR_IMAGE(img);
    FileDevice m(img.path, false);
    for (uint32_t flags : {uint32_t(NTFS_MOUNT_READONLY), uint32_t(NTFS_MOUNT_READONLY | NTFS_MOUNT_SHOW_SYSTEM)}) {
        Mounted v(m.dev(), flags);
        ASSERT_NE(v.vol, nullptr);
        /* /big has index blocks, the root skips system files (or not), /case
         * holds names equal under $UpCase. */
        for (uint64_t dir : {img.big, uint64_t(NTFS_ROOT_RECORD), img.casedir, img.sub}) {
            std::vector<ListedEntry> whole;
            ASSERT_EQ(list_dir(v, dir, &whole), 0);
            // Batches of 1 resume after each entry, which in /case means between two names that
            // compare equal under $UpCase. 64 is more than some of these folders hold, so the
            // first batch takes them whole.
            for (size_t batch : {1u, 3u, 64u}) {
                SCOPED_TRACE(testing::Message() << "folder " << dir << ", batches of " << batch);
                std::vector<ListedEntry> got;
                ASSERT_EQ(list_in_batches(v, dir, batch, &got), 0);
                ASSERT_EQ(got.size(), whole.size());
                for (size_t i = 0; i < got.size(); i++) {
                    EXPECT_EQ(got[i].name, whole[i].name);
                    EXPECT_EQ(got[i].record, whole[i].record);
                    EXPECT_EQ(got[i].position, whole[i].position) << "positions keep their meaning";
                }
            }
        }
    }
}

TEST(ReaddirCursor, OtherStartsWalkFromTheBeginning)
{
    NEED_DIR_IMAGE(img);
    FileDevice m(img.path, false);
    Mounted v(m.dev());
    ASSERT_NE(v.vol, nullptr);
    std::vector<ListedEntry> whole;
    ASSERT_EQ(list_dir(v, img.big, &whole), 0);
    ASSERT_EQ(whole.size(), 200u);
    // The start is passed separately from the cursor, so a test can make the two disagree. A
    // cursor may then only be used as a shortcut if it matches the folder and position asked for.
    auto take = [&](ntfs_dir_cursor *cursor, uint64_t start, size_t n, std::vector<std::string> *names) {
        struct Ctx {
            std::vector<std::string> *names;
            size_t n;
        } ctx{names, n};
        names->clear();
        return ntfs_readdir_resume(
            v, img.big, start, cursor,
            [](void *user, const ntfs_dirent *e, char *, uint64_t) -> int {
                Ctx *c = static_cast<Ctx *>(user);
                c->names->push_back(e->name);
                return c->names->size() >= c->n ? 1 : 0;
            },
            &ctx);
    };
    ntfs_dir_cursor cursor{};
    std::vector<std::string> names;
    ASSERT_EQ(take(&cursor, 0, 50, &names), 0);
    uint64_t told = cursor.next; /* like telldir */
    // Takes entries 50 to 119, so the cursor now stands before entry 120 while `told` still means
    // entry 50. The first case below asks for that older position.
    ASSERT_EQ(take(&cursor, told, 70, &names), 0);
    ASSERT_EQ(names.front(), whole[50].name);
    struct Case {
        const char *what;
        uint64_t start;
        size_t first; /* index in the whole listing of the first name expected */
    } cases[] = {
        {"back to a told position", told, 50},
        {"rewound", 0, 0},
        {"a position never handed out by this cursor", whole[10].position, 10},
        {"past the end", whole.back().next + 5, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The same cursor goes through the cases, so each one begins from whatever state the one
        // before it left.
        ASSERT_EQ(take(&cursor, c.start, 3, &names), 0);
        if (c.first >= whole.size()) {
            EXPECT_TRUE(names.empty());
            continue;
        }
        ASSERT_EQ(names.size(), 3u);
        EXPECT_EQ(names[0], whole[c.first].name);
        EXPECT_EQ(names[2], whole[c.first + 2].name);
    }
    /* A cursor of another folder is not used for this one. */
    ntfs_dir_cursor other{};
    // Listing /sub to its end leaves a cursor with a position above 0, which is then offered for
    // /big. The plain listing of /big from the same number gives the expected name, so a cursor
    // wrongly followed into /sub would show.
    ASSERT_EQ(ntfs_readdir_resume(v, img.sub, 0, &other, [](void *, const ntfs_dirent *, char *, uint64_t) { return 0; },
                                  nullptr),
              0);
    ASSERT_EQ(other.dir, img.sub);
    ASSERT_GT(other.next, 0u);
    std::vector<ListedEntry> expected;
    ASSERT_EQ(list_dir(v, img.big, &expected, other.next, 1), 0);
    ASSERT_EQ(take(&other, other.next, 1, &names), 0);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], expected.at(0).name);
    // After use on another folder the cursor belongs to that folder.
    EXPECT_EQ(other.dir, img.big);
    /* Errors leave an unused cursor behind. */
    EXPECT_EQ(ntfs_readdir_resume(v, img.big, 0, nullptr, [](void *, const ntfs_dirent *, char *, uint64_t) { return 0; },
                                  nullptr),
              NTFS_EINVAL);
    EXPECT_EQ(ntfs_readdir_resume(v, img.inner, 0, &cursor,
                                  [](void *, const ntfs_dirent *, char *, uint64_t) { return 0; }, nullptr),
              NTFS_ENOTDIR);
    // Folder 0 marks the cursor as unused. The failed call has to clear it, because it still held
    // a position in /big from the cases above.
    EXPECT_EQ(cursor.dir, 0u);
}

/* ---- hostile and damaged indexes -------------------------------------------------------- */

/* Lists /big of a damaged copy: the result and the names delivered. */
struct Listing {
    int rc;
    std::vector<ListedEntry> entries;
};

/* Lists /big of the (damaged) device copy. */
Listing list_big(const DirImage &img, uint32_t flags = NTFS_MOUNT_READONLY)
{
    Mounted v(img.dev(), flags);
    // The result stays -1 if the mount fails, so a case that expects 0 or NTFS_EIO from the
    // listing is not satisfied by a volume that was not opened.
    Listing l{-1, {}};
    if (!v.vol)
        return l;
    l.rc = list_dir(v, img.big, &l.entries);
    return l;
}

// Names that would confuse a file system's user, DOS aliases, system records and the folder itself
// are left out one by one without failing the listing. An empty name is different: it breaks the
// entry check, so the whole listing ends with an error.
TEST(Readdir, NeverHandsOutDotsEmptyNamesOrSlashes)
{
    NEED_DIR_IMAGE(img);
    struct Case {
        const char *what;
        const char *victim;
        std::function<void(uint8_t *entry)> edit;
        int rc;
        std::string gone; /* the name no longer delivered */
    };
    // Edits work on the raw entry: the reference is at byte 0, the key at 16, and in the key the
    // name length at 64, the namespace at 65 and the units from 66. Writing the second unit turns
    // "f010.txt" into "f/10.txt". Shortening the length to 1 or 2 leaves a key longer than its
    // name needs, which the entry check accepts.
    const std::vector<Case> cases = {
        {"a slash in the name", "f010.txt", [](uint8_t *e) { put16(e + 16 + 66 + 2, '/'); }, 0, "f010.txt"},
        {"the name \".\"", "f011.txt", [](uint8_t *e) { e[16 + 64] = 1; put16(e + 16 + 66, '.'); }, 0, "f011.txt"},
        {"the name \"..\"", "f012.txt",
         [](uint8_t *e) {
             e[16 + 64] = 2;
             put16(e + 16 + 66, '.');
             put16(e + 16 + 68, '.');
         },
         0, "f012.txt"},
        {"a DOS name", "f013.txt", [](uint8_t *e) { e[16 + 65] = NTFS_NS_DOS; }, 0, "f013.txt"},
        {"an entry for the folder itself", "f014.txt", [&img](uint8_t *e) { put64(e, img.big); }, 0, "f014.txt"},
        {"an entry for a system record", "f015.txt", [](uint8_t *e) { put64(e, 7); }, 0, "f015.txt"},
        {"an empty name", "f016.txt", [](uint8_t *e) { e[16 + 64] = 0; }, NTFS_EIO, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t vcn = 0;
        uint32_t offset = 0;
        ASSERT_TRUE(img.find_key(wide(c.victim), &vcn, &offset));
        Bytes &disk = img.fresh();
        // Only the victim's block is changed and re-encoded, so the other 199 entries must still
        // arrive.
        ASSERT_TRUE(img.edit_block(disk, vcn, [&](uint8_t *b) { c.edit(b + offset); }));
        Listing l = list_big(img);
        EXPECT_EQ(l.rc, c.rc);
        for (const ListedEntry &e : l.entries) {
            EXPECT_FALSE(e.name.empty());
            EXPECT_NE(e.name, ".");
            EXPECT_NE(e.name, "..");
            EXPECT_EQ(e.name.find('/'), std::string::npos) << e.name;
            EXPECT_NE(e.name, c.gone);
            EXPECT_NE(e.record, img.big);
            // Records below 16 are the system ones, which this mount hides because
            // NTFS_MOUNT_SHOW_SYSTEM is not set.
            EXPECT_GE(e.record, 16u);
        }
        if (c.rc == 0) {
            EXPECT_EQ(l.entries.size(), 199u);
            /* The hidden entry still takes its position. */
            for (size_t i = 1; i < l.entries.size(); i++)
                if (l.entries[i].name == fname(std::stoi(c.victim + 1) + 1)) {
                    // Skipping the "f" leaves "010.txt", which stoi reads as decimal 10, so the
                    // neighbour looked for is f011.txt. Its position is 2 above f009.txt, not 1,
                    // so resume positions do not depend on what is hidden.
                    EXPECT_EQ(l.entries[i].position, l.entries[i - 1].position + 2);
                }
        }
    }
    /* Win32-and-DOS (3) and POSIX (0) names are delivered, with their namespace. */
    {
        // Both edits go onto one fresh copy, one after the other, before the single mount that
        // follows.
        Bytes &disk = img.fresh();
        for (auto [victim, ns] : {std::pair<const char16_t *, uint8_t>{u"f020.txt", NTFS_NS_WIN32_DOS},
                                  std::pair<const char16_t *, uint8_t>{u"f021.txt", NTFS_NS_POSIX}}) {
            uint64_t vcn = 0;
            uint32_t offset = 0;
            ASSERT_TRUE(img.find_key(victim, &vcn, &offset));
            ASSERT_TRUE(img.edit_block(disk, vcn, [&](uint8_t *b) { b[offset + 16 + 65] = ns; }));
        }
        Listing l = list_big(img);
        ASSERT_EQ(l.entries.size(), 200u);
        // These indexes rely on nothing being hidden: with 200 entries delivered, entry 20 is
        // f020.txt.
        EXPECT_EQ(l.entries[20].name_space, NTFS_NS_WIN32_DOS);
        EXPECT_EQ(l.entries[21].name_space, NTFS_NS_POSIX);
    }
    /* A system record is listed when system files are asked for. */
    uint64_t vcn = 0;
    uint32_t offset = 0;
    ASSERT_TRUE(img.find_key(u"f015.txt", &vcn, &offset));
    Bytes &disk = img.fresh();
    ASSERT_TRUE(img.edit_block(disk, vcn, [&](uint8_t *b) { put64(b + offset, 7); }));
    Listing l = list_big(img, NTFS_MOUNT_READONLY | NTFS_MOUNT_SHOW_SYSTEM);
    // The same edit hid the entry in the table above; here the flag brings the count back to 200.
    EXPECT_EQ(l.entries.size(), 200u);
}

TEST(IndexDamage, BlockVcnMismatchAndRootRules)
{
    NEED_DIR_IMAGE(img);
    uint64_t vcn = 0;
    uint32_t offset = 0;
    ASSERT_TRUE(img.find_key(u"f150.txt", &vcn, &offset));
    {
        SCOPED_TRACE("INDX block with another VCN");
        Bytes &disk = img.fresh();
        // A block stores its own VCN at byte 16. The block is otherwise valid and its update
        // sequence is right, so comparing this field with the VCN asked for is what finds a block
        // that belongs elsewhere.
        ASSERT_TRUE(img.edit_block(disk, vcn, [&](uint8_t *b) { put64(b + 16, vcn + 1); }));
        Mounted v(img.dev());
        ASSERT_NE(v.vol, nullptr);
        std::vector<ListedEntry> entries;
        EXPECT_EQ(list_dir(v, img.big, &entries), NTFS_EIO);
        uint64_t rec = 0;
        EXPECT_EQ(ntfs_lookup(v, img.big, "f150.txt", &rec), NTFS_EIO);
        // The cache is keyed by folder record and VCN. If the refused block stayed there, a later
        // read could take it from the cache without meeting the check again.
        EXPECT_EQ(ntfs_cache_lookup(v, static_cast<int64_t>(img.big), vcn), nullptr) << "the bad block is not kept";
    }
    {
        SCOPED_TRACE("INDX block whose node claims another size");
        Bytes &disk = img.fresh();
        // Byte 32 is the allocated size in the node header, 24 + 8. HeaderChecks leaves that field
        // 0 and expects success, so this refusal needs a check on the block beyond
        // ntfs_ix_node_entries.
        ASSERT_TRUE(img.edit_block(disk, vcn, [&](uint8_t *b) { put32(b + 32, 0xFF000000u); }));
        EXPECT_EQ(list_big(img).rc, NTFS_EIO);
    }
    {
        SCOPED_TRACE("torn INDX block");
        Bytes &disk = img.fresh();
        // Byte 1023 is the last one of the second 512-byte sector, where the update sequence
        // number is kept on disk. The change goes straight to the device bytes without
        // re-encoding, so the sector no longer agrees with the others.
        disk[img.block_at[vcn] + 1023] ^= 1;
        EXPECT_EQ(list_big(img).rc, NTFS_EIO);
    }
    struct RootCase {
        const char *what;
        std::function<void(uint8_t *value, uint8_t *attr)> edit;
        int expected;
    };
    // The root value holds the indexed type at 0, the collation rule at 4 and the block size at 8.
    // A value of 31 bytes is one short of its 16-byte header plus a 16-byte node header. A record
    // without an index root is not damaged but simply no folder, hence the other error.
    const std::vector<RootCase> roots = {
        {"collation rule 0", [](uint8_t *v, uint8_t *) { put32(v + 4, 0); }, NTFS_EIO},
        {"indexed type $DATA", [](uint8_t *v, uint8_t *) { put32(v, NTFS_AT_DATA); }, NTFS_EIO},
        {"block size 1000", [](uint8_t *v, uint8_t *) { put32(v + 8, 1000); }, NTFS_EIO},
        {"block size 256", [](uint8_t *v, uint8_t *) { put32(v + 8, 256); }, NTFS_EIO},
        {"block size 128 KiB", [](uint8_t *v, uint8_t *) { put32(v + 8, 131072); }, NTFS_EIO},
        {"value of 31 bytes", [](uint8_t *, uint8_t *a) { put32(a + NTFS_ATTR_VALUE_LENGTH, 31); }, NTFS_EIO},
        {"no $INDEX_ROOT", [](uint8_t *, uint8_t *a) { put32(a, NTFS_AT_INDEX_ROOT + 1); }, NTFS_ENOTDIR},
    };
    for (const RootCase &c : roots) {
        SCOPED_TRACE(c.what);
        Bytes &disk = img.fresh();
        ASSERT_TRUE(img.map.edit(disk, img.big, [&](uint8_t *r) {
            uint8_t *a = r + readtest::find_attr(r, NTFS_AT_INDEX_ROOT, u"$I30");
            // The value offset is relative to the attribute, so it is added to the attribute's own
            // start.
            c.edit(a + le16(a + NTFS_ATTR_VALUE_OFFSET), a);
        }));
        Mounted v(img.dev());
        ASSERT_NE(v.vol, nullptr);
        std::vector<ListedEntry> entries;
        // Listing, single lookup, path lookup and a direct open must all report the same error, so
        // no way into the folder misses the root checks.
        EXPECT_EQ(list_dir(v, img.big, &entries), c.expected);
        uint64_t rec = 0;
        EXPECT_EQ(ntfs_lookup(v, img.big, "f150.txt", &rec), c.expected);
        EXPECT_EQ(ntfs_path_lookup(v, "/big/f001.txt", &rec), c.expected);
        ntfs_dir dir;
        EXPECT_EQ(ntfs_dir_open(v, img.big, &dir), c.expected);
        // Attribute handles can stay in the volume's cache after use, so slots may be filled, but
        // a count above 0 would be a handle that a failing path forgot.
        for (ntfs_attr *slot : v->acache) {
            if (slot) {
                EXPECT_EQ(slot->refs, 0) << "handles are given back on failure";
            }
        }
    }
}

TEST(IndexDamage, BlockReadRules)
{
    NEED_DIR_IMAGE(img);
    FileDevice m(img.path, false);
    Mounted v(m.dev());
    ASSERT_NE(v.vol, nullptr);
    ntfs_dir dir;
    ASSERT_EQ(ntfs_dir_open(v, img.big, &dir), 0);
    EXPECT_EQ(dir.block_size, 4096u);
    EXPECT_EQ(dir.vcn_shift, 12u);
    ntfs_cache_entry *e = nullptr;
    // The map is ordered by VCN, so its last key is the highest block, right below the end of the
    // allocation.
    uint64_t last = img.block_at.rbegin()->first;
    ASSERT_EQ(ntfs_dir_block(&dir, last, &e), 0);
    EXPECT_EQ(le64(e->data + 16), last);
    // A successful ntfs_dir_block hands over a reference to the cached block; it has to be given
    // back before the volume goes away.
    ntfs_cache_put(v, e);
    EXPECT_EQ(ntfs_dir_block(&dir, 1ull << 40, &e), NTFS_EIO);
    // The first VCN after the data, so this catches a bound that is off by one, while 1 << 40
    // above tests one that is far out.
    EXPECT_EQ(ntfs_dir_block(&dir, (dir.alloc->data_size >> 12), &e), NTFS_EIO) << "past the allocation";
    /* A block cached with another length is refused. */
    ntfs_cache_entry *odd = nullptr;
    // Plants a 512-byte block in the cache under a VCN of this folder and releases it, so that it
    // is cached but not in use. A caller given it as a 4096-byte block would read beyond its data.
    ASSERT_EQ(ntfs_cache_insert(v, static_cast<int64_t>(img.big), 999, 512, &odd), 0);
    ntfs_cache_put(v, odd);
    EXPECT_EQ(ntfs_dir_block(&dir, 999, &e), NTFS_EIO);
    // The failed call must not leave a reference on the block it refused.
    EXPECT_EQ(odd->refs, 0);
    ntfs_dir_close(&dir);
}

TEST(IndexDamage, BlockSmallerThanAClusterUsesVcnsOf512Bytes)
{
    NEED_NTFS_TOOLS();
    MkntfsOptions o = readtest::small_options();
    // Clusters of 64 KiB are larger than the 4096-byte index blocks, so VCNs in this index count
    // 512-byte units: the shift is 9 and blocks start at multiples of 8.
    o.cluster_size = 65536;
    std::string path = readtest::mkntfs_image(o);
    ASSERT_FALSE(path.empty());
    FileDevice dev(path, false);
    Mounted v(dev.dev(), NTFS_MOUNT_READONLY | NTFS_MOUNT_SHOW_SYSTEM);
    ASSERT_NE(v.vol, nullptr);
    ntfs_dir dir;
    ASSERT_EQ(ntfs_dir_open(v, NTFS_ROOT_RECORD, &dir), 0);
    EXPECT_EQ(dir.vcn_shift, 9u);
    ntfs_cache_entry *e = nullptr;
    EXPECT_EQ(ntfs_dir_block(&dir, 1, &e), NTFS_EIO) << "512 bytes in: not a block boundary";
    // VCN 8 is byte 8 * 512 = 4096. That is a proper block start, so here the end of the
    // allocation is the reason for the error, not the alignment as with VCN 1.
    EXPECT_EQ(ntfs_dir_block(&dir, 8, &e), NTFS_EIO) << "the second block lies past the 4096-byte allocation";
    ntfs_dir_close(&dir);
    std::vector<ListedEntry> entries;
    EXPECT_EQ(list_dir(v, NTFS_ROOT_RECORD, &entries), 0);
    EXPECT_EQ(entries.size(), 11u) << "$AttrDef to $Volume";
}

/* The sub-node VCN of the last entry of the root of /big. */
uint64_t root_last_subnode(const DirImage &img, Bytes &disk)
{
    // A decoded copy of the record; the device bytes are not changed.
    Bytes r = img.map.plain(disk, img.big);
    uint32_t a = readtest::find_attr(r.data(), NTFS_AT_INDEX_ROOT, u"$I30");
    uint8_t *value = r.data() + a + le16(r.data() + a + NTFS_ATTR_VALUE_OFFSET);
    // In the root value the node header comes after 16 bytes of root header, where an INDX block
    // has 24.
    uint8_t *header = value + 16;
    uint32_t pos = le32(header);
    // Ends at the entry marked last and relies on it being there. The 8 bytes read from its end
    // are a VCN only if the root has sub-nodes, as it does once the folder has index blocks.
    for (;;) {
        uint8_t *e = header + pos;
        if (le16(e + 12) & NTFS_IE_LAST)
            return le64(e + le16(e + 8) - 8);
        pos += le16(e + 8);
    }
}

/* Turns the last entry of a block into one whose sub-node is `target`. */
void point_last_entry_at(uint8_t *block, uint64_t target)
{
    uint8_t *header = block + 24;
    uint32_t pos = le32(header);
    for (;;) {
        uint8_t *e = header + pos;
        if (le16(e + 12) & NTFS_IE_LAST) {
            // The last entry of a leaf has 16 bytes and no room for a VCN. It grows to 24, and the
            // end of the node moves by the same 8, or the entry would run past the entries. The
            // block needs 8 unused bytes there.
            if (!(le16(e + 12) & NTFS_IE_SUBNODE)) {
                put16(e + 12, NTFS_IE_LAST | NTFS_IE_SUBNODE);
                put16(e + 8, 24);
                put32(header + 4, le32(header + 4) + 8);
            }
            // The length is read again because it may just have changed: with 24 the VCN goes to
            // byte 16 of the entry.
            put64(e + le16(e + 8) - 8, target);
            return;
        }
        pos += le16(e + 8);
    }
}

TEST(IndexDamage, LoopingTreesEndWithAnError)
{
    NEED_DIR_IMAGE(img);
    Bytes &disk = img.fresh();
    /* The root leads to an internal block; make the last leaf point back at it. */
    uint64_t top = root_last_subnode(img, disk);
    uint64_t leaf = 0;
    uint32_t offset = 0;
    ASSERT_TRUE(img.find_key(u"f199.txt", &leaf, &offset));
    // The key must not lie in the top block itself, so that the loop runs through two different
    // blocks.
    ASSERT_NE(leaf, top);
    // f199.txt is the greatest key, so its block is the last the walk reaches. Leaving it through
    // the last entry leads back to the top, and the whole tree would be listed again.
    ASSERT_TRUE(img.edit_block(disk, leaf, [&](uint8_t *b) { point_last_entry_at(b, top); }));
    Mounted v(img.dev());
    ASSERT_NE(v.vol, nullptr);
    struct Count {
        uint64_t calls = 0;
    } count;
    int rc = ntfs_readdir(
        v, img.big, 0,
        [](void *user, const ntfs_dirent *, char *, uint64_t) -> int {
            static_cast<Count *>(user)->calls++;
            return 0;
        },
        &count);
    EXPECT_EQ(rc, NTFS_EIO);
    // Some entries may be delivered before the loop is noticed, but no more than 200 for each
    // index block, so the walk is limited by the size of the folder and not by the caller.
    EXPECT_LE(count.calls, 200u * img.block_at.size()) << "bounded by the blocks the allocation holds";
    uint64_t rec = 0;
    // "zzz" is greater than all keys, so the search takes the last entry in each node: top, leaf,
    // then top again. "f100.txt" is found before it gets there.
    EXPECT_EQ(ntfs_lookup(v, img.big, "zzz", &rec), NTFS_EIO) << "a name after all keys follows the loop";
    EXPECT_EQ(ntfs_lookup(v, img.big, "f100.txt", &rec), 0) << "names before the loop still resolve";
    // The list starts at the most recently used block and follows `older`; a count above 0 would
    // be a block kept by the walk or the lookup that failed.
    for (ntfs_cache_entry *e = v->newest; e; e = e->older)
        EXPECT_EQ(e->refs, 0) << "every block is given back";
}

/*
 * Hostile blocks whose entries all carry one name, equal under $UpCase to
 * the name looked up but never equal exactly: the root leads to the first,
 * every entry of a block leads to the next block, the last block is a leaf.
 * A search that visits the sub-node of every equal entry does (entries per
 * block)^(blocks - 1) block visits: billions with the blocks of /big.
 */
TEST(IndexDamage, SearchThroughEqualNamesIsBounded)
{
    NEED_DIR_IMAGE(img);
    Bytes &disk = img.fresh();
    std::vector<uint64_t> chain;
    // The chain has to start with the block the root already leads to, because the root itself is
    // not edited. The other blocks follow in VCN order.
    chain.push_back(root_last_subnode(img, disk));
    for (const auto &[vcn, at] : img.block_at)
        if (vcn != chain[0])
            chain.push_back(vcn);
    // The cost grows with the number of levels, so a short chain would finish even without a bound
    // and prove nothing.
    ASSERT_GE(chain.size(), 4u);
    for (size_t i = 0; i < chain.size(); i++) {
        bool leaf = i + 1 == chain.size();
        uint64_t next = leaf ? 0 : chain[i + 1];
        ASSERT_TRUE(img.edit_block(disk, chain[i], [&](uint8_t *b) {
            uint8_t *header = b + 24;
            uint32_t allocated = le32(header + 8);
            uint32_t pos = le32(header);
            uint16_t flags = leaf ? 0 : NTFS_IE_SUBNODE;
            // The key "Q" takes 68 bytes and the entry 88, or 96 with a sub-node. The children of
            // equal entries are all the same next block, so each level multiplies the work by the
            // number of entries.
            Bytes e = index_entry(70, u"Q", flags, next);
            // Stops while there is still space for one more entry and the 24 bytes of a last
            // entry, so the writes below stay inside the allocated size, which is left as it was.
            while (pos + 2 * e.size() + 24 <= allocated) {
                std::memcpy(header + pos, e.data(), e.size());
                pos += static_cast<uint32_t>(e.size());
            }
            Bytes last = index_entry(0, u"", static_cast<uint16_t>(NTFS_IE_LAST | flags), next);
            std::memcpy(header + pos, last.data(), last.size());
            put32(header + 4, pos + static_cast<uint32_t>(last.size()));
            // The node's own flags have to agree with its entries: set in blocks that lead on, 0
            // in the final leaf.
            put16(header + 12, flags);
        }));
    }
    /* In a child, so that a runaway search cannot stall the suite. */
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // SIGALRM ends the child by default, which the parent sees as a signal and not as an exit.
        alarm(60);
        ntfs_volume *vol = nullptr;
        // _exit skips the exit handlers and the buffered output inherited from the parent, so the
        // child does not act as a second copy of the test program. Code 2 is a failed mount and 3
        // an unexpected lookup result.
        if (ntfs_mount(img.dev(), NTFS_MOUNT_READONLY, &vol) != 0)
            _exit(2);
        uint64_t rec = 0;
        // "q" equals "Q" under $UpCase but not exactly, so a search that prefers an exact match
        // has a reason to go on past each equal entry.
        int rc = ntfs_lookup(vol, img.big, "q", &rec);
        ntfs_unmount(vol);
        // The three answers are equally good here: the test is about the search coming to an end,
        // not about which result it settles on.
        _exit(rc == NTFS_EIO || rc == NTFS_ENOENT || rc == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the lookup did not finish (signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                   << ")";
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

/* ---- lookup ------------------------------------------------------------------------------ */

TEST(Lookup, NamesDotsAndErrors)
{
    NEED_DIR_IMAGE(img);
    FileDevice m(img.path, false);
    Mounted v(m.dev());
    ASSERT_NE(v.vol, nullptr);
    uint64_t f7 = img.oracle_record("/big/f007.txt");
    ASSERT_NE(f7, UINT64_MAX);
    struct Case {
        const char *what;
        uint64_t dir;
        const char *name;
        int rc;
        uint64_t record;
    };
    // Both strings must live as long as the table, which keeps pointers into them. 255 units is
    // the longest name NTFS allows, so one is merely missing and the other too long.
    std::string long_name(256, 'n');
    std::string max_name(255, 'n');
    // "f007.tx" is a prefix of a real name and sorts just before it, which tests the length part
    // of the comparison. "\xC0\xAF" would decode to "/" if overlong forms were accepted, and
    // "\xED\xA0\x80" to the lone surrogate D800. The dot names go through the folder check too, so
    // "." inside a file is an error.
    const std::vector<Case> cases = {
        {"a file", img.big, "f007.txt", 0, f7},
        {"another case", img.big, "F007.TXT", 0, f7},
        {"first name", img.big, "f000.txt", 0, img.oracle_record("/big/f000.txt")},
        {"last name", img.big, "f199.txt", 0, img.oracle_record("/big/f199.txt")},
        {"missing, sorting inside", img.big, "f007.tx", NTFS_ENOENT, 0},
        {"missing, sorting first", img.big, "a", NTFS_ENOENT, 0},
        {"missing, sorting last", img.big, "zzzz", NTFS_ENOENT, 0},
        {"dot", img.big, ".", 0, img.big},
        {"dot dot", img.big, "..", 0, NTFS_ROOT_RECORD},
        {"dot dot of the root", NTFS_ROOT_RECORD, "..", 0, NTFS_ROOT_RECORD},
        {"dot of the root", NTFS_ROOT_RECORD, ".", 0, NTFS_ROOT_RECORD},
        {"dot dot of a nested folder", img.sub, "..", 0, NTFS_ROOT_RECORD},
        {"a folder", NTFS_ROOT_RECORD, "sub", 0, img.sub},
        {"a system file", NTFS_ROOT_RECORD, "$MFT", 0, 0},
        {"empty name", img.big, "", NTFS_ENOENT, 0},
        {"inside a file", img.inner, "x", NTFS_ENOTDIR, 0},
        {"dot inside a file", img.inner, ".", NTFS_ENOTDIR, 0},
        {"256 units", img.big, long_name.c_str(), NTFS_ENAMETOOLONG, 0},
        {"255 units", img.big, max_name.c_str(), NTFS_ENOENT, 0},
        {"overlong UTF-8", img.big, "\xC0\xAF", NTFS_EILSEQ, 0},
        {"an encoded surrogate", img.big, "\xED\xA0\x80", NTFS_EILSEQ, 0},
        {"a record not in use", 16, "x", NTFS_EIO, 0},
        {"a record past the $MFT", 1ull << 40, "x", NTFS_ENOENT, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A value that no row expects, so a lookup that returns 0 without writing the record is
        // noticed, even for $MFT, which is record 0.
        uint64_t rec = 12345;
        EXPECT_EQ(ntfs_lookup(v, c.dir, c.name, &rec), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(rec, c.record);
        }
    }
    uint64_t rec = 0;
    EXPECT_EQ(ntfs_lookup(nullptr, 5, "x", &rec), NTFS_EINVAL);
    EXPECT_EQ(ntfs_lookup(v, 5, nullptr, &rec), NTFS_EINVAL);
    EXPECT_EQ(ntfs_lookup(v, 5, "big", nullptr), NTFS_EINVAL);
    /* The reference comes without its sequence number. */
    uint64_t ref = 0;
    const std::u16string big = u"big";
    // Takes UTF-16 units and a count instead of UTF-8, and returns the full reference: the record
    // number in the low 48 bits and the sequence number in the top 16.
    ASSERT_EQ(ntfs_dir_lookup_ref(v, NTFS_ROOT_RECORD, reinterpret_cast<const uint16_t *>(big.data()), 3, &ref), 0);
    EXPECT_EQ(ref & NTFS_REF_MASK, img.big);
    ntfs_stat st;
    ASSERT_EQ(ntfs_getattr(v, img.big, &st), 0);
    EXPECT_EQ(ref >> 48, st.sequence);
}

TEST(Lookup, NamesDifferingOnlyInCaseEachReachTheirOwnFile)
{
    NEED_DIR_IMAGE(img);
    FileDevice m(img.path, false);
    Mounted v(m.dev());
    ASSERT_NE(v.vol, nullptr);
    uint64_t lower = img.oracle_record("/case/a"), upper = img.oracle_record("/case/A");
    ASSERT_NE(lower, UINT64_MAX);
    ASSERT_NE(upper, UINT64_MAX);
    ASSERT_NE(lower, upper);
    uint64_t rec = 0;
    // Both names compare equal without case, so the first one met in the index is not enough: the
    // exact match must win in both directions.
    ASSERT_EQ(ntfs_lookup(v, img.casedir, "a", &rec), 0);
    EXPECT_EQ(rec, lower);
    ASSERT_EQ(ntfs_lookup(v, img.casedir, "A", &rec), 0);
    EXPECT_EQ(rec, upper);
    // "CASE" has no exact match and falls back to "case", while "a" in the same path still has to
    // find its exact name.
    ASSERT_EQ(ntfs_path_lookup(v, "/CASE/a", &rec), 0);
    EXPECT_EQ(rec, lower);
    std::string data;
    ASSERT_GE(readtest::read_all(v, lower, &data), 0);
    EXPECT_EQ(data, "a\n");
    ASSERT_GE(readtest::read_all(v, upper, &data), 0);
    EXPECT_EQ(data, "A\n");
    /* Both are listed, each with its own record. */
    std::vector<ListedEntry> entries;
    ASSERT_EQ(list_dir(v, img.casedir, &entries), 0);
    ASSERT_EQ(entries.size(), 2u);
    std::map<std::string, uint64_t> listed;
    for (const ListedEntry &e : entries)
        listed[e.name] = e.record;
    EXPECT_EQ(listed["a"], lower);
    EXPECT_EQ(listed["A"], upper);
}

TEST(PathLookup, SlashesDotsAndLimits)
{
    NEED_DIR_IMAGE(img);
    FileDevice m(img.path, false);
    Mounted v(m.dev());
    ASSERT_NE(v.vol, nullptr);
    uint64_t f10 = img.oracle_record("/big/f010.txt");
    std::string japanese;
    for (int i = 0; i < 255; i++)
        japanese += "\xE6\x97\xA5"; /* 255 units in 765 bytes */
    struct Case {
        std::string path;
        int rc;
        uint64_t record;
    };
    // A name of 255 units in 765 bytes is within the limit and just missing; one more "x" makes
    // 256 units. ".." at the root stays at the root. Slashes after a file are ignored, but a
    // further name after it needs a folder. A missing folder in the middle gives the same error as
    // a missing file.
    const std::vector<Case> cases = {
        {"", 0, NTFS_ROOT_RECORD},
        {"/", 0, NTFS_ROOT_RECORD},
        {"///", 0, NTFS_ROOT_RECORD},
        {"big/f010.txt", 0, f10},
        {"//big///f010.txt//", 0, f10},
        {"/big/../sub/./inner.txt", 0, img.inner},
        {"/../../sub/inner.txt", 0, img.inner},
        {"/sub/inner.txt/", 0, img.inner},
        {"/sub/inner.txt/x", NTFS_ENOTDIR, 0},
        {"/sub/missing/x", NTFS_ENOENT, 0},
        {"/" + japanese, NTFS_ENOENT, 0},
        {"/" + japanese + "x", NTFS_ENAMETOOLONG, 0},
        {"/big/" + std::string(766, 'a') + "/x", NTFS_ENAMETOOLONG, 0},
        {"/big/\xFF", NTFS_EILSEQ, 0},
    };
    for (const Case &c : cases) {
        // Cuts the trace short, since some of these paths run to hundreds of bytes.
        SCOPED_TRACE(c.path.substr(0, 40));
        uint64_t rec = 999;
        EXPECT_EQ(ntfs_path_lookup(v, c.path.c_str(), &rec), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(rec, c.record);
        }
    }
    uint64_t rec = 0;
    EXPECT_EQ(ntfs_path_lookup(v, nullptr, &rec), NTFS_EINVAL);
    EXPECT_EQ(ntfs_path_lookup(nullptr, "/", &rec), NTFS_EINVAL);
    EXPECT_EQ(ntfs_path_lookup(v, "/", nullptr), NTFS_EINVAL);
}

/* ---- the parent of a file ---------------------------------------------------------------- */

TEST(GetParent, FirstNonDosNameDecides)
{
    NEED_NTFS_TOOLS();
    std::string path = readtest::mkntfs_image(readtest::small_options());
    ASSERT_FALSE(path.empty());
    MemDevice m(readtest::image_bytes(path));
    MftMap map;
    ASSERT_TRUE(map.load(m.dev()));
    // Builds a file name attribute with the 66 fixed bytes and the name. The parent reference
    // carries sequence number 1 in its top 16 bits, so the expected plain record numbers also show
    // that ntfs_get_parent removes it.
    auto fn = [](uint64_t parent, uint8_t ns, const std::u16string &name) {
        std::string v(66 + 2 * name.size(), '\0');
        put64(v.data(), parent | (1ull << 48));
        v[64] = static_cast<char>(name.size());
        v[65] = static_cast<char>(ns);
        std::memcpy(v.data() + 66, name.data(), 2 * name.size());
        return readtest::make_resident(NTFS_AT_FILE_NAME, u"", v);
    };
    struct Case {
        const char *what;
        std::vector<Bytes> names;
        int rc;
        uint64_t parent;
    };
    // The first name outside the DOS namespace (2) decides, wherever DOS names stand. With DOS
    // names alone the first of them is used, so such a file still has a parent. A value of 65
    // bytes is one short of the fixed part and is passed over.
    const std::vector<Case> cases = {
        {"one Win32 name", {fn(11, 1, u"x")}, 0, 11},
        {"a DOS name, then a Win32 name", {fn(11, 2, u"X~1"), fn(5, 1, u"x long")}, 0, 5},
        {"a Win32 name, then a DOS name", {fn(24, 1, u"x long"), fn(11, 2, u"X~1")}, 0, 24},
        {"POSIX first, then Win32", {fn(24, 0, u"p"), fn(5, 1, u"w")}, 0, 24},
        {"only a DOS name", {fn(11, 2, u"X~1")}, 0, 11},
        {"two DOS names: the first", {fn(11, 2, u"X~1"), fn(5, 2, u"X~2")}, 0, 11},
        {"a name value of 65 bytes does not count", {readtest::make_resident(NTFS_AT_FILE_NAME, u"", std::string(65, '\0'))},
         NTFS_ENOENT, 0},
        {"no name", {}, NTFS_ENOENT, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        /* Record 16 is rewritten whole for each case. */
        ASSERT_TRUE(map.edit(m.bytes(), 16, [&](uint8_t *r) {
            // Starts the record afresh with sequence number 1 and marks it in use, so no names
            // from the case before remain. The attributes are then appended in the order of the
            // row, which is what "first" refers to.
            ntfs_rec_init(r, map.record_size, 16, 1, NTFS_RECORD_IN_USE);
            readtest::append_attr(r, readtest::make_resident(NTFS_AT_STANDARD_INFORMATION, u"", std::string(72, '\0')));
            for (const Bytes &a : c.names)
                readtest::append_attr(r, a);
        }));
        // Mounted anew after each edit, so the record is read from the changed bytes and not from
        // a cache.
        Mounted v(m.dev());
        ASSERT_NE(v.vol, nullptr);
        uint64_t parent = 777;
        EXPECT_EQ(ntfs_get_parent(v, 16, &parent), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(parent, c.parent);
        }
    }
    Mounted v(m.dev());
    ASSERT_NE(v.vol, nullptr);
    uint64_t parent = 0;
    // The root is its own parent, so a caller climbing upwards has to stop at the root itself and
    // not wait for an error.
    EXPECT_EQ(ntfs_get_parent(v, NTFS_ROOT_RECORD, &parent), 0);
    EXPECT_EQ(parent, NTFS_ROOT_RECORD);
    EXPECT_EQ(ntfs_get_parent(v, 25, &parent), 0) << "$Extend/$ObjId";
    EXPECT_EQ(parent, 11u);
    // A record number past the end of the $MFT counts as not found, the same error that
    // ntfs_lookup gives for such a folder.
    EXPECT_EQ(ntfs_get_parent(v, 1ull << 40, &parent), NTFS_ENOENT);
}

} // namespace
