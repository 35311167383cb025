/*
 * index_test.cpp -- directory index maintenance: inserts, removals,
 * splits, collapses, predecessor replacement, whole-index rewrites, root
 * shrinking, repair and the refresh of duplicated information.
 *
 * Directories are made on mkntfs images: the tests build the records
 * themselves (a directory record with an empty "$I30" root of the block
 * size under test, file records with $STANDARD_INFORMATION, $FILE_NAME and
 * an empty $DATA) and insert $FILE_NAME keys into the directories. Many
 * names point at the same few real file records, so ntfsls can open every
 * file it lists without the test filling the $MFT with thousands of
 * records. The finished images are judged by ntfsls (every name, node by
 * node), lookups through the ntfs-3g mount (which descends each index by
 * its own collation), ntfsfix -n and ntfsresize -i (cluster accounting).
 */
#include "write_support.h"

#include <algorithm>
#include <iterator>
#include <sys/stat.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using wt::Bytes;

/* ---- building directories and names -------------------------------------- */

constexpr uint64_t kTime = 0x01D9A1B2C3D4E5F6ull;

Bytes fn_key(uint64_t parent_ref, const std::u16string &name, uint8_t ns = NTFS_NS_WIN32, uint64_t size = 0,
             bool dir = false)
{
    Bytes k(66 + 2 * name.size(), 0);
    put64(&k[0], parent_ref);
    for (int i = 0; i < 4; i++)
        put64(&k[8 + 8 * i], kTime);
    put64(&k[40], (size + 7) & ~7ull);
    put64(&k[48], size);
    put32(&k[56], dir ? NTFS_FILE_ATTR_DIRECTORY : NTFS_FILE_ATTR_ARCHIVE);
    k[64] = static_cast<uint8_t>(name.size());
    k[65] = ns;
    std::memcpy(&k[66], name.data(), 2 * name.size());
    return k;
}

uint64_t ref_of(ntfs_volume *vol, uint64_t record)
{
    ntfs_cache_entry *e = nullptr;
    if (ntfs_mft_get(vol, record, &e) < 0)
        return 0;
    uint64_t ref = record | static_cast<uint64_t>(le16(e->data + NTFS_REC_SEQUENCE)) << 48;
    ntfs_cache_put(vol, e);
    return ref;
}

/* The value of an empty small "$I30" root with the given block size. */
Bytes empty_root(ntfs_volume *vol, uint32_t block_size)
{
    Bytes v(48, 0);
    put32(&v[0], NTFS_AT_FILE_NAME);
    put32(&v[4], 1);
    put32(&v[8], block_size);
    v[12] = static_cast<uint8_t>(block_size >= vol->cluster_size ? block_size / vol->cluster_size : block_size / 512);
    put32(&v[16], 16);
    put32(&v[20], 32);
    put32(&v[24], 32);
    put16(&v[32 + 8], 16);
    put16(&v[32 + 12], NTFS_IE_LAST);
    return v;
}

/*
 * Makes a file or directory record named `name` in `parent` (its record
 * holds $STANDARD_INFORMATION, $FILE_NAME and an empty $DATA or $I30 root)
 * and inserts the name into the parent. Answers its file reference.
 */
uint64_t make_node(ntfs_volume *vol, uint64_t parent, const std::u16string &name, bool dir, uint32_t block_size = 4096)
{
    uint64_t number = 0;
    ntfs_cache_entry *e = nullptr;
    if (ntfs_mft_alloc(vol, &number, &e) < 0)
        return 0;
    uint8_t *r = e->data;
    put16(r + NTFS_REC_LINKS, 1);
    if (dir)
        put16(r + NTFS_REC_FLAGS, NTFS_RECORD_IN_USE | NTFS_RECORD_IS_DIRECTORY);
    uint64_t ref = number | static_cast<uint64_t>(le16(r + NTFS_REC_SEQUENCE)) << 48;
    Bytes si(72, 0);
    for (int i = 0; i < 4; i++)
        put64(&si[8 * i], kTime);
    put32(&si[32], dir ? 0u : static_cast<uint32_t>(NTFS_FILE_ATTR_ARCHIVE));
    Bytes key = fn_key(ref_of(vol, parent), name, NTFS_NS_WIN32, 0, dir);
    uint8_t attr[1024];
    bool ok = true;
    uint32_t n = ntfs_build_resident(attr, NTFS_AT_STANDARD_INFORMATION, nullptr, 0, si.data(), 72, 0);
    ok = ok && ntfs_rec_insert_attr(vol, r, attr, n, nullptr) == 0;
    n = ntfs_build_resident(attr, NTFS_AT_FILE_NAME, nullptr, 0, key.data(), static_cast<uint32_t>(key.size()), 1);
    ok = ok && ntfs_rec_insert_attr(vol, r, attr, n, nullptr) == 0;
    if (dir) {
        Bytes root = empty_root(vol, block_size);
        n = ntfs_build_resident(attr, NTFS_AT_INDEX_ROOT, NTFS_NAME_I30, 4, root.data(), 48, 0);
    } else {
        n = ntfs_build_resident(attr, NTFS_AT_DATA, nullptr, 0, nullptr, 0, 0);
    }
    ok = ok && ntfs_rec_insert_attr(vol, r, attr, n, nullptr) == 0;
    ntfs_cache_dirty(vol, e);
    ntfs_cache_put(vol, e);
    if (!ok || ntfs_dir_insert(vol, parent, key.data(), key.size(), ref) != 0)
        return 0;
    return ref;
}

std::u16string ascii(const std::string &s)
{
    return std::u16string(s.begin(), s.end());
}

std::string utf8(const std::u16string &s)
{
    char buf[NTFS_NAME_BUFFER];
    int n = ntfs_utf16le_to_utf8(reinterpret_cast<const uint16_t *>(s.data()), s.size(), buf, sizeof buf);
    return n < 0 ? std::string("<bad>") : std::string(buf, static_cast<size_t>(n));
}

const uint16_t *units(const std::u16string &s)
{
    return reinterpret_cast<const uint16_t *>(s.data());
}

int insert(ntfs_volume *vol, uint64_t dir, uint64_t dir_ref, const std::u16string &name, uint64_t file_ref,
           uint8_t ns = NTFS_NS_WIN32, uint64_t size = 0)
{
    Bytes key = fn_key(dir_ref, name, ns, size);
    return ntfs_dir_insert(vol, dir, key.data(), key.size(), file_ref);
}

int remove(ntfs_volume *vol, uint64_t dir, const std::u16string &name)
{
    return ntfs_dir_remove(vol, dir, units(name), static_cast<uint32_t>(name.size()));
}

ntfs_ix_stats stats()
{
    ntfs_ix_stats s;
    ntfs_ix_stats_get(&s);
    return s;
}

/* The upcased form of a name: the model's key, ordered as the index orders. */
std::u16string upper(const ntfs_volume *vol, const std::u16string &s)
{
    std::u16string u = s;
    for (char16_t &c : u)
        c = static_cast<char16_t>(vol->upcase[static_cast<uint16_t>(c)]);
    return u;
}

/* ---- walking an index ------------------------------------------------------ */

struct Entry {
    std::u16string name;
    uint64_t ref = 0;
    uint64_t size = 0;
    uint8_t ns = 0;
};

/* What the tree holds, checked node by node on the way. */
struct Tree {
    std::vector<Entry> entries;
    std::vector<uint64_t> vcns;        /* blocks in walk order */
    std::vector<uint32_t> leaf_depths;
    std::map<uint64_t, std::vector<std::u16string>> nodes; /* names per block; the root at kRootNode */
    std::map<uint64_t, uint64_t> parent;                   /* block -> the node leading to it */
    bool root_large = false;
    std::string error;                 /* empty when every check passed */
};

constexpr uint64_t kRootNode = ~0ull;

struct Walker {
    ntfs_volume *vol;
    ntfs_dir dir;
    Tree *tree;

    void fail(const std::string &why)
    {
        if (tree->error.empty())
            tree->error = why;
    }

    void node(const uint8_t *entries, uint32_t length, uint32_t depth, int flag, uint64_t id = kRootNode)
    {
        tree->nodes[id];
        uint32_t pos = 0;
        int subs = -1;
        for (;;) {
            ntfs_ix_entry ie;
            if (ntfs_ix_entry_at(entries, length, pos, &ie) < 0)
                return fail("bad entry at depth " + std::to_string(depth));
            int has = (ie.flags & NTFS_IE_SUBNODE) ? 1 : 0;
            if (subs >= 0 && subs != has)
                return fail("a node mixes entries with and without sub-nodes");
            subs = has;
            if (has) {
                if (depth >= 31)
                    return fail("too deep");
                ntfs_cache_entry *b = nullptr;
                if (ntfs_dir_block(&dir, ie.subnode, &b) < 0)
                    return fail("unreadable block " + std::to_string(ie.subnode));
                tree->vcns.push_back(ie.subnode);
                tree->parent[ie.subnode] = id;
                const uint8_t *hdr = b->data + 24;
                uint32_t bs = dir.block_size;
                if (le32(hdr) != 8 * (bs / 2048) + 24 || le32(hdr + 8) != bs - 24 || le32(hdr + 4) > bs - 24)
                    fail("block header");
                const uint8_t *sub;
                uint32_t sub_length;
                if (ntfs_ix_node_entries(hdr, bs - 24, &sub, &sub_length) < 0)
                    fail("block node");
                else
                    node(sub, sub_length, depth + 1, hdr[12] & 1, ie.subnode);
                ntfs_cache_put(vol, b);
                if (!tree->error.empty())
                    return;
            }
            if (ie.flags & NTFS_IE_LAST)
                break;
            Entry e;
            e.name.assign(reinterpret_cast<const char16_t *>(ie.key + NTFS_FN_NAME), ie.key[NTFS_FN_NAME_LENGTH]);
            e.ref = le64(ie.entry);
            e.size = le64(ie.key + NTFS_FN_DATA_SIZE);
            e.ns = ie.key[NTFS_FN_NAMESPACE];
            if (!tree->entries.empty()) {
                const std::u16string &prev = tree->entries.back().name;
                if (ntfs_name_cmp(vol, units(prev), prev.size(), e.name.data(), e.name.size()) >= 0)
                    fail("out of order: " + utf8(prev) + " before " + utf8(e.name));
            }
            tree->entries.push_back(e);
            tree->nodes[id].push_back(e.name);
            pos += ie.length;
        }
        if (flag != subs)
            fail("node flag " + std::to_string(flag) + " but sub-nodes " + std::to_string(subs));
        if (!subs)
            tree->leaf_depths.push_back(depth);
    }
};

/* Walks the whole index of a directory and checks it: order, node flags,
 * block headers, one depth for every leaf, every block visited once, and
 * the index bitmap holding exactly the blocks in use. */
Tree walk(ntfs_volume *vol, uint64_t record)
{
    Tree t;
    Walker w{vol, {}, &t};
    if (ntfs_dir_open(vol, record, &w.dir) < 0) {
        t.error = "cannot open";
        return t;
    }
    const uint8_t *v = w.dir.root->value;
    const uint8_t *entries;
    uint32_t length;
    t.root_large = v[16 + 12] & 1;
    if (le32(v + 16) != 16 || le32(v + 20) != le32(v + 24) || w.dir.root->data_size != 16 + le32(v + 20))
        t.error = "root header";
    else if (ntfs_ix_node_entries(v + 16, static_cast<uint32_t>(w.dir.root->data_size - 16), &entries, &length) < 0)
        t.error = "root node";
    else
        w.node(entries, length, 0, v[28] & 1);
    for (uint32_t d : t.leaf_depths)
        if (d != t.leaf_depths[0])
            w.fail("leaves at different depths");
    std::set<uint64_t> seen(t.vcns.begin(), t.vcns.end());
    if (seen.size() != t.vcns.size())
        w.fail("a block is reached twice");
    ntfs_attr *bm = nullptr;
    int rc = ntfs_attr_get_named(vol, record, NTFS_AT_BITMAP, NTFS_NAME_I30, 4, &bm);
    std::set<uint64_t> bits;
    uint32_t per = w.dir.block_size >> w.dir.vcn_shift;
    if (rc == 0) {
        Bytes b(bm->data_size);
        if (ntfs_attr_pread(vol, bm, 0, b.data(), b.size()) != static_cast<int64_t>(b.size()))
            w.fail("bitmap unreadable");
        if (b.size() % 8 != 0 || b.empty())
            w.fail("bitmap length");
        for (uint64_t i = 0; i < b.size() * 8; i++)
            if (b[i / 8] & (1u << (i & 7)))
                bits.insert(i * per);
        ntfs_attr_put(vol, bm);
    } else if (!t.vcns.empty()) {
        w.fail("blocks but no bitmap");
    }
    if (bits != seen)
        w.fail("bitmap: " + std::to_string(bits.size()) + " bits set for " + std::to_string(seen.size()) + " blocks");
    ntfs_dir_close(&w.dir);
    return t;
}

std::vector<std::u16string> names_of(const Tree &t)
{
    std::vector<std::u16string> v;
    for (const Entry &e : t.entries)
        v.push_back(e.name);
    return v;
}

/* Names as the public listing delivers them. */
std::vector<std::string> listing(ntfs_volume *vol, uint64_t dir)
{
    std::vector<std::string> out;
    ntfs_readdir(
        vol, dir, 0,
        [](void *user, const ntfs_dirent *d, char *, uint64_t) {
            static_cast<std::vector<std::string> *>(user)->push_back(std::string(d->name, d->name_length));
            return 0;
        },
        &out);
    return out;
}

bool has_attr(ntfs_volume *vol, uint64_t record, uint32_t type)
{
    ntfs_cache_entry *e = nullptr;
    if (ntfs_mft_get(vol, record, &e) < 0)
        return false;
    bool has = ntfs_rec_find(vol, e->data, type, NTFS_NAME_I30, 4) > 0;
    ntfs_cache_put(vol, e);
    return has;
}

/* The names a list of ntfsls entries shows in one folder, in order. */
std::vector<std::string> oracle_names(const std::vector<OracleEntry> &all, const std::string &folder)
{
    std::vector<std::string> out;
    std::string prefix = folder + "/";
    for (const OracleEntry &e : all)
        if (e.path.compare(0, prefix.size(), prefix) == 0 && e.path.find('/', prefix.size()) == std::string::npos)
            out.push_back(e.path.substr(prefix.size()));
    return out;
}

/*
 * Judges a saved image with the ntfs-3g tools: ntfsls must list exactly the
 * given names of each folder, in the given order (ntfsls lists a folder's
 * root entries and then its INDX blocks in allocation order, so that is
 * node order, not collation order); through the ntfs-3g mount, which
 * descends the index with its own collation, every name must be found;
 * ntfsfix -n and ntfsresize -i must accept the volume.
 */
::testing::AssertionResult oracle_agrees(const std::string &img,
                                         const std::map<std::string, std::vector<std::u16string>> &folders)
{
    std::vector<OracleEntry> all;
    if (!oracle_list(img, &all))
        return ::testing::AssertionFailure() << "ntfsls failed";
    for (const auto &[folder, names] : folders) {
        std::vector<std::string> got = oracle_names(all, folder), want;
        for (const std::u16string &n : names)
            want.push_back(utf8(n));
        if (got == want)
            continue;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        if (got == want)
            return ::testing::AssertionFailure() << folder << ": ntfsls lists the names in another order";
        {
            std::vector<std::string> missing, extra;
            std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
            std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
            return ::testing::AssertionFailure()
                   << folder << ": ntfsls lists " << got.size() << " names for " << want.size() << ", "
                   << missing.size() << " missing (first: " << (missing.empty() ? "" : missing[0]) << "), "
                   << extra.size() << " extra (first: " << (extra.empty() ? "" : extra[0]) << ")";
        }
    }
    if (have_fuse()) {
        TempDir mnt;
        NtfsMount m(img, mnt.file("m"), "ro");
        if (!m.ok())
            return ::testing::AssertionFailure() << "the ntfs-3g mount failed";
        for (const auto &[folder, names] : folders)
            for (const std::u16string &n : names) {
                std::string path = m.path() + folder + "/" + utf8(n);
                if (utf8(n).size() > 255)
                    continue; /* beyond what the kernel passes on */
                struct stat st;
                if (stat(path.c_str(), &st) != 0)
                    return ::testing::AssertionFailure() << "the ntfs-3g mount cannot find " << folder << "/" << utf8(n);
            }
        if (!m.unmount())
            return ::testing::AssertionFailure() << "the ntfs-3g unmount failed";
    }
    return wt::volume_ok(img);
}

/* ---- a mounted scratch volume ---------------------------------------------- */

struct Volume {
    std::string img;
    std::unique_ptr<wt::MemMounted> m;
    ntfs_volume *vol = nullptr;
    uint64_t root_ref = 0;

    bool open(wt::Geometry g = {})
    {
        img = wt::new_image(g);
        Bytes bytes;
        if (img.empty() || !wt::read_file(img, &bytes))
            return false;
        m.reset(new wt::MemMounted(std::move(bytes)));
        if (m->mount(0) != 0)
            return false;
        vol = m->vol;
        root_ref = ref_of(vol, NTFS_ROOT_RECORD);
        return true;
    }
    bool remount(uint32_t flags = 0)
    {
        if (m->unmount() != 0)
            return false;
        vol = nullptr;
        if (m->mount(flags) != 0)
            return false;
        vol = m->vol;
        return true;
    }
    /* Unmounts and writes the image back for the ntfs-3g tools. */
    bool save()
    {
        if (m->unmount() != 0)
            return false;
        vol = nullptr;
        return m->mem->save(img);
    }
};

#define REQUIRE_VOLUME(v, ...)                                           \
    do {                                                                 \
        WT_REQUIRE_TOOLS();                                              \
        ASSERT_TRUE((v).open(__VA_ARGS__)) << "cannot make a volume";    \
    } while (0)

/* The names in the order ntfsls shows them: the root's, then each block's
 * by VCN. */
std::vector<std::u16string> ls_order(const Tree &t)
{
    std::vector<std::u16string> v;
    auto root = t.nodes.find(kRootNode);
    if (root != t.nodes.end())
        v = root->second;
    for (const auto &[vcn, names] : t.nodes)
        if (vcn != kRootNode)
            v.insert(v.end(), names.begin(), names.end());
    return v;
}

struct Judged {
    std::string folder;
    uint64_t dir;
    std::vector<std::u16string> names; /* in collation order */
};

/* Checks each index against its expected names, unmounts, and lets the
 * ntfs-3g tools judge the image. */
::testing::AssertionResult judge(Volume &v, const std::vector<Judged> &dirs)
{
    std::map<std::string, std::vector<std::u16string>> folders;
    for (const Judged &j : dirs) {
        Tree t = walk(v.vol, j.dir);
        if (!t.error.empty())
            return ::testing::AssertionFailure() << j.folder << ": " << t.error;
        if (names_of(t) != j.names)
            return ::testing::AssertionFailure() << j.folder << ": the index holds other names";
        folders[j.folder] = ls_order(t);
    }
    if (!v.save())
        return ::testing::AssertionFailure() << "unmount or save failed";
    return oracle_agrees(v.img, folders);
}

std::u16string numbered(const std::string &stem, int i, int width = 4)
{
    std::string n = std::to_string(i);
    return ascii(stem + std::string(n.size() < static_cast<size_t>(width) ? width - n.size() : 0, '0') + n);
}

/* Names stem00000 ... of 10 units for a 5-letter stem: 104-byte entries. */
std::vector<std::u16string> range(const std::string &stem, int from, int to, int step = 1)
{
    std::vector<std::u16string> v;
    for (int i = from; i < to; i += step)
        v.push_back(numbered(stem, i, 5));
    return v;
}

/* ---- small directories, overflow and the large layout ---------------------- */

TEST(IndexInsert, RootKeepsSmallDirectoriesAndTheOverflowRewritesIntoBlocks)
{
    Volume v;
    REQUIRE_VOLUME(v);
    uint64_t d = make_node(v.vol, NTFS_ROOT_RECORD, u"small", true) & NTFS_REF_MASK;
    uint64_t dref = ref_of(v.vol, d);
    uint64_t file = make_node(v.vol, d, u"file0000", false);
    ASSERT_NE(d, 0u);
    ASSERT_NE(file, 0u);
    ntfs_ix_stats before = stats();
    int i = 1;
    /* Names of 8 units: 104-byte entries. */
    for (;; i++) {
        int64_t room = ntfs_record_room(v.vol, d);
        if (room < 104)
            break;
        ASSERT_EQ(insert(v.vol, d, dref, numbered("file", i), file), 0);
        ASSERT_FALSE(has_attr(v.vol, d, NTFS_AT_INDEX_ALLOCATION)) << i;
    }
    EXPECT_EQ(stats().rewrites, before.rewrites);
    ASSERT_EQ(insert(v.vol, d, dref, numbered("file", i), file), 0);
    EXPECT_EQ(stats().rewrites, before.rewrites + 1);
    EXPECT_TRUE(has_attr(v.vol, d, NTFS_AT_INDEX_ALLOCATION));
    EXPECT_TRUE(has_attr(v.vol, d, NTFS_AT_BITMAP));
    Tree t = walk(v.vol, d);
    EXPECT_EQ(t.error, "");
    EXPECT_TRUE(t.root_large);
    ASSERT_EQ(t.entries.size(), static_cast<size_t>(i + 1));
    ASSERT_EQ(t.vcns.size(), 1u); /* all in one block: 3024 bytes hold 28 of them */
    for (int k = 0; k <= i; k++)
        EXPECT_EQ(t.entries[k].name, numbered("file", k));
    ASSERT_EQ(ntfs_flush_all(v.vol), 0);
    std::vector<std::u16string> want;
    for (int k = 0; k <= i; k++)
        want.push_back(numbered("file", k));
    EXPECT_TRUE(judge(v, {{"/small", d, want}}));
}

TEST(IndexInsert, EqualNamesUnderUpcaseAreRefused)
{
    Volume v;
    REQUIRE_VOLUME(v);
    uint64_t d = make_node(v.vol, NTFS_ROOT_RECORD, u"dup", true) & NTFS_REF_MASK;
    uint64_t dref = ref_of(v.vol, d);
    uint64_t f = make_node(v.vol, d, u"readme.txt", false);
    ASSERT_NE(f, 0u);
    ASSERT_EQ(insert(v.vol, d, dref, u"\u0444\u0430\u0439\u043b", f), 0);         /* файл */
    EXPECT_EQ(insert(v.vol, d, dref, u"readme.txt", f), NTFS_EEXIST);
    EXPECT_EQ(insert(v.vol, d, dref, u"README.TXT", f, NTFS_NS_POSIX), NTFS_EEXIST);
    EXPECT_EQ(insert(v.vol, d, dref, u"\u0424\u0410\u0419\u041b", f), NTFS_EEXIST); /* ФАЙЛ */
    /* Also once the names live in INDX blocks, and in the rewrite path. */
    for (int i = 0; i < 200; i++)
        ASSERT_EQ(insert(v.vol, d, dref, numbered("n", i), f), 0);
    EXPECT_EQ(insert(v.vol, d, dref, u"N0123", f), NTFS_EEXIST);
    EXPECT_EQ(insert(v.vol, d, dref, u"ReadMe.Txt", f), NTFS_EEXIST);
    Tree t = walk(v.vol, d);
    EXPECT_EQ(t.error, "");
    EXPECT_EQ(t.entries.size(), 202u);
}

TEST(IndexInsert, ArgumentsAndGuards)
{
    Volume v;
    REQUIRE_VOLUME(v);
    uint64_t d = make_node(v.vol, NTFS_ROOT_RECORD, u"args", true) & NTFS_REF_MASK;
    uint64_t dref = ref_of(v.vol, d);
    uint64_t f = make_node(v.vol, d, u"f", false);
    Bytes good = fn_key(dref, u"ok", NTFS_NS_WIN32);
    struct Case {
        const char *what;
        Bytes key;
        uint64_t length;
    };
    Bytes zero_name = good;
    zero_name[64] = 0;
    Bytes long_name = good;
    long_name[64] = 3; /* claims 3 units: needs 72 bytes */
    Bytes big(600, 0);
    big[64] = 1;
    std::vector<Case> cases = {
        {"short key", good, 67},
        {"no name", zero_name, zero_name.size()},
        {"name beyond the key", long_name, long_name.size()},
        {"key above 576 bytes", big, 577},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ntfs_dir_insert(v.vol, d, c.key.data(), c.length, f), NTFS_EINVAL) << c.what;
    EXPECT_EQ(ntfs_dir_insert(v.vol, d, nullptr, 70, f), NTFS_EINVAL);
    EXPECT_EQ(ntfs_dir_insert(v.vol, f & NTFS_REF_MASK, good.data(), good.size(), f), NTFS_ENOTDIR);
    EXPECT_EQ(ntfs_dir_insert(nullptr, d, good.data(), good.size(), f), NTFS_EINVAL);
    EXPECT_EQ(ntfs_dir_remove(v.vol, d, units(u"absent"), 6), NTFS_ENOENT);
    EXPECT_EQ(ntfs_dir_remove(v.vol, f & NTFS_REF_MASK, units(u"f"), 1), NTFS_ENOTDIR);
    EXPECT_EQ(ntfs_dir_is_empty(v.vol, f & NTFS_REF_MASK), NTFS_ENOTDIR);
    EXPECT_EQ(ntfs_dir_insert(v.vol, d, good.data(), good.size(), f), 0);
    ASSERT_TRUE(v.remount(NTFS_MOUNT_READONLY));
    EXPECT_EQ(ntfs_dir_insert(v.vol, d, fn_key(dref, u"ro").data(), 70, f), NTFS_EROFS);
    EXPECT_EQ(ntfs_dir_remove(v.vol, d, units(u"ok"), 2), NTFS_EROFS);
    EXPECT_EQ(ntfs_dir_shrink_root(v.vol, d), NTFS_EROFS);
}

TEST(IndexEmpty, NewDirectoryAndAfterOneInsertAndRemoval)
{
    Volume v;
    REQUIRE_VOLUME(v);
    uint64_t d = make_node(v.vol, NTFS_ROOT_RECORD, u"empty", true) & NTFS_REF_MASK;
    uint64_t dref = ref_of(v.vol, d);
    EXPECT_EQ(ntfs_dir_is_empty(v.vol, d), 1);
    EXPECT_EQ(ntfs_dir_is_empty(v.vol, NTFS_ROOT_RECORD), 0);
    uint64_t f = make_node(v.vol, d, u"one", false);
    EXPECT_EQ(ntfs_dir_is_empty(v.vol, d), 0);
    EXPECT_EQ(remove(v.vol, d, u"one"), 0);
    EXPECT_EQ(ntfs_dir_is_empty(v.vol, d), 1);
    /* A large index emptied again (its root keeps a last entry with a sub-node). */
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(insert(v.vol, d, dref, numbered("x", i), f), 0);
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(remove(v.vol, d, numbered("x", i)), 0) << i;
    EXPECT_EQ(walk(v.vol, d).error, "");
    EXPECT_TRUE(walk(v.vol, d).entries.empty());
    EXPECT_EQ(listing(v.vol, d).size(), 0u);
}

/* ---- layouts, byte for byte ------------------------------------------------ */

/* The INDX numbers of each block size, written out. */
struct BlockGeometry {
    uint32_t block_size;
    uint16_t usa_count;
    uint32_t entries_offset; /* from the node header */
    uint32_t usable;
    uint32_t target;
};

const BlockGeometry kGeometries[] = {
    {512, 2, 24, 464, 0},
    {1024, 3, 24, 976, 312},
    {2048, 5, 32, 1992, 1328},
    {4096, 9, 40, 4032, 3024},
};

TEST(IndexLayout, UsableBytesAndFillTargets)
{
    for (const BlockGeometry &g : kGeometries) {
        EXPECT_EQ(ntfs_ix_usable(g.block_size), g.usable) << g.block_size;
        EXPECT_EQ(ntfs_ix_fill_target(g.block_size), g.target) << g.block_size;
    }
    EXPECT_EQ(ntfs_ix_usable(65536), 65536u - 256 - 48);
}

TEST(IndexLayout, NewBlockHeader)
{
    for (const BlockGeometry &g : kGeometries) {
        Bytes b(g.block_size, 0xEE);
        ntfs_index_init_block(b.data(), g.block_size, 0x1234, g.entries_offset + 16, 1);
        Bytes want(g.block_size, 0);
        std::memcpy(&want[0], "INDX", 4);
        put16(&want[4], 40);
        put16(&want[6], g.usa_count);
        put64(&want[16], 0x1234);
        put32(&want[24], g.entries_offset);
        put32(&want[28], g.entries_offset + 16);
        put32(&want[32], g.block_size - 24);
        want[36] = 1;
        put16(&want[40], 1);
        EXPECT_EQ(b, want) << g.block_size;
    }
}

/* Reads the INDX block at vcn as the device holds it and removes its fixups. */
Bytes disk_block(ntfs_volume *vol, uint64_t dir, uint64_t vcn, uint32_t block_size, uint32_t shift)
{
    ntfs_attr *h = nullptr;
    if (ntfs_attr_get_named(vol, dir, NTFS_AT_INDEX_ALLOCATION, NTFS_NAME_I30, 4, &h) < 0)
        return {};
    Bytes b(block_size);
    int64_t n = ntfs_attr_pread(vol, h, vcn << shift, b.data(), block_size);
    ntfs_attr_put(vol, h);
    if (n != static_cast<int64_t>(block_size))
        return {};
    uint16_t usn = le16(&b[le16(&b[4])]);
    for (uint32_t i = 1; i <= block_size / 512; i++) {
        if (le16(&b[i * 512 - 2]) != usn)
            return {};
        std::memcpy(&b[i * 512 - 2], &b[le16(&b[4]) + 2 * i], 2);
    }
    return b;
}

Bytes entry_bytes(const Bytes &key, uint64_t ref, bool sub, uint64_t vcn)
{
    uint32_t size = ((16 + static_cast<uint32_t>(key.size()) + 7) & ~7u) + (sub ? 8 : 0);
    Bytes e(size, 0);
    put64(&e[0], ref);
    put16(&e[8], static_cast<uint16_t>(size));
    put16(&e[10], static_cast<uint16_t>(key.size()));
    put16(&e[12], sub ? 1 : 0);
    std::memcpy(&e[16], key.data(), key.size());
    if (sub)
        put64(&e[size - 8], vcn);
    return e;
}

Bytes last_bytes(bool sub, uint64_t vcn)
{
    Bytes e(sub ? 24 : 16, 0);
    put16(&e[8], static_cast<uint16_t>(e.size()));
    put16(&e[12], sub ? 3 : 2);
    if (sub)
        put64(&e[16], vcn);
    return e;
}

/*
 * A rewrite of 60 equal-sized entries (names of 10 units: 104 bytes each)
 * into blocks of 512 bytes to 4 KiB. The expected blocks are laid out here
 * from the written-out fill targets: a block is closed before an entry
 * (not the last) when it already holds one and the bytes so far, the
 * entry and the last entry would pass the target; that entry rises.
 */
TEST(IndexLayout, RewriteBlocksByteForByte)
{
    for (const BlockGeometry &g : kGeometries) {
        SCOPED_TRACE(g.block_size);
        Volume v;
        REQUIRE_VOLUME(v);
        uint64_t d = make_node(v.vol, NTFS_ROOT_RECORD, ascii("lay" + std::to_string(g.block_size)), true,
                               g.block_size) & NTFS_REF_MASK;
        ASSERT_NE(d, 0u);
        uint64_t dref = ref_of(v.vol, d);
        uint64_t f = make_node(v.vol, d, u"0-file", false);
        ASSERT_EQ(remove(v.vol, d, u"0-file"), 0);
        const int n = 60;
        std::vector<Bytes> keys;
        std::vector<ntfs_ix_expected> want;
        for (int i = 0; i < n; i++)
            keys.push_back(fn_key(dref, numbered("entry", i, 5)));
        for (const Bytes &k : keys)
            want.push_back({k.data(), static_cast<uint32_t>(k.size()), f});
        int changed = 0;
        ASSERT_EQ(ntfs_dir_reconcile(v.vol, d, want.data(), want.size(), 1, &changed), 0);
        EXPECT_EQ(changed, 1);
        /* The root keeps only a last entry: every level down to one top block. */
        ASSERT_EQ(ntfs_dir_shrink_root(v.vol, d), 0);
        ASSERT_EQ(ntfs_flush_all(v.vol), 0);

        /* Lay the levels out independently. */
        uint32_t shift = g.block_size < v.vol->cluster_size ? 9 : v.vol->cluster_shift;
        uint64_t per = g.block_size >> shift;
        struct Item {
            int key;
            bool sub;
            uint64_t vcn;
        };
        std::vector<Bytes> blocks;
        std::vector<Item> items;
        for (int i = 0; i < n; i++)
            items.push_back({i, false, 0});
        uint64_t rightmost = 0;
        Bytes root_entries;
        for (int level = 0; level < 10; level++) {
            bool leaf = level == 0;
            uint32_t last = leaf ? 16 : 24;
            std::vector<Item> risen;
            size_t first = 0;
            uint32_t bytes = 0;
            auto pack = [&](size_t from, size_t to, uint64_t last_vcn) {
                Bytes body;
                for (size_t k = from; k < to; k++) {
                    Bytes e = entry_bytes(keys[items[k].key], f, items[k].sub, items[k].vcn);
                    body.insert(body.end(), e.begin(), e.end());
                }
                Bytes l = last_bytes(!leaf, last_vcn);
                body.insert(body.end(), l.begin(), l.end());
                Bytes b(g.block_size, 0);
                std::memcpy(&b[0], "INDX", 4);
                put16(&b[4], 40);
                put16(&b[6], g.usa_count);
                put64(&b[16], blocks.size() * per);
                put32(&b[24], g.entries_offset);
                put32(&b[28], g.entries_offset + static_cast<uint32_t>(body.size()));
                put32(&b[32], g.block_size - 24);
                b[36] = leaf ? 0 : 1;
                std::memcpy(&b[24 + g.entries_offset], body.data(), body.size());
                blocks.push_back(b);
                return (blocks.size() - 1) * per;
            };
            for (size_t i = 0; i < items.size(); i++) {
                uint32_t size = 104 + (items[i].sub ? 8 : 0);
                if (i > first && i != items.size() - 1 && bytes + size + last > g.target) {
                    uint64_t vcn = pack(first, i, items[i].vcn);
                    risen.push_back({items[i].key, true, vcn});
                    first = i + 1;
                    bytes = 0;
                    continue;
                }
                bytes += size;
            }
            rightmost = pack(first, items.size(), rightmost);
            if (risen.empty()) {
                root_entries = last_bytes(true, rightmost);
                break;
            }
            items = risen;
        }
        Tree t = walk(v.vol, d);
        ASSERT_EQ(t.error, "");
        ASSERT_EQ(t.entries.size(), static_cast<size_t>(n));
        ASSERT_EQ(t.vcns.size(), blocks.size());
        for (size_t b = 0; b < blocks.size(); b++) {
            Bytes got = disk_block(v.vol, d, b * per, g.block_size, shift);
            ASSERT_FALSE(got.empty()) << "block " << b;
            EXPECT_EQ(le16(&got[40]), 2) << "update sequence number after one write";
            /* Compare all but the update sequence array. */
            Bytes w = blocks[b];
            std::memcpy(&w[40], &got[40], 2 * g.usa_count);
            EXPECT_EQ(got, w) << "block " << b;
        }
        /* The root: the header of an $INDEX_ROOT, then its node. */
        ntfs_dir dd;
        ASSERT_EQ(ntfs_dir_open(v.vol, d, &dd), 0);
        Bytes root(dd.root->value, dd.root->value + dd.root->data_size);
        ntfs_dir_close(&dd);
        Bytes want_root(32, 0);
        put32(&want_root[0], NTFS_AT_FILE_NAME);
        put32(&want_root[4], 1);
        put32(&want_root[8], g.block_size);
        want_root[12] = empty_root(v.vol, g.block_size)[12];
        put32(&want_root[16], 16);
        put32(&want_root[20], 16 + static_cast<uint32_t>(root_entries.size()));
        put32(&want_root[24], 16 + static_cast<uint32_t>(root_entries.size()));
        want_root[28] = 1;
        want_root.insert(want_root.end(), root_entries.begin(), root_entries.end());
        EXPECT_EQ(root, want_root);
        EXPECT_TRUE(judge(v, {{"/lay" + std::to_string(g.block_size), d, range("entry", 0, n)}}));
    }
}

/* ---- in-place changes ------------------------------------------------------- */

/* A directory whose index is rewritten from the given names (all pointing
 * at one file of it): the layout of a rewrite, known in advance. */
struct Built {
    uint64_t dir = 0;
    uint64_t dir_ref = 0;
    uint64_t file = 0;
};

Built build_dir(Volume &v, const std::u16string &name, uint32_t block_size, const std::vector<std::u16string> &names,
                uint8_t ns = NTFS_NS_WIN32)
{
    Built b;
    b.dir = make_node(v.vol, NTFS_ROOT_RECORD, name, true, block_size) & NTFS_REF_MASK;
    if (!b.dir)
        return b;
    b.dir_ref = ref_of(v.vol, b.dir);
    b.file = make_node(v.vol, b.dir, u"~file", false);
    std::vector<Bytes> keys;
    std::vector<ntfs_ix_expected> want;
    for (const std::u16string &n : names)
        keys.push_back(fn_key(b.dir_ref, n, ns));
    for (const Bytes &k : keys)
        want.push_back({k.data(), static_cast<uint32_t>(k.size()), b.file});
    int changed = 0;
    if (ntfs_dir_reconcile(v.vol, b.dir, want.data(), want.size(), 1, &changed) != 0 || !changed)
        b.dir = 0;
    return b;
}

TEST(IndexInsert, FullLeafSplitsAndTheSeparatorRises)
{
    Volume v;
    REQUIRE_VOLUME(v);
    /* Even numbers: leaves of 28 (names of 10 units, 104-byte entries). */
    Built b = build_dir(v, u"split", 4096, range("entry", 0, 200, 2));
    ASSERT_NE(b.dir, 0u);
    Tree before = walk(v.vol, b.dir);
    ASSERT_EQ(before.error, "");
    ASSERT_EQ(before.nodes[0].size(), 28u);
    size_t root_before = before.nodes[kRootNode].size();
    ntfs_ix_stats s0 = stats();
    /* Odd names go into leaf 0 until it splits: 4032 usable bytes take 38. */
    int added = 0;
    for (int i = 1; stats().splits == s0.splits; i += 2, added++) {
        ASSERT_LT(i, 200);
        ASSERT_EQ(insert(v.vol, b.dir, b.dir_ref, numbered("entry", i, 5), b.file), 0);
    }
    EXPECT_EQ(added, 38 - 28 + 1);
    ntfs_ix_stats s1 = stats();
    EXPECT_EQ(s1.splits, s0.splits + 1);
    EXPECT_EQ(s1.rewrites, s0.rewrites);
    Tree t = walk(v.vol, b.dir);
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(t.entries.size(), 100u + added);
    /* The separator rose into the root, between the two halves. */
    ASSERT_EQ(t.nodes[kRootNode].size(), root_before + 1);
    const std::u16string &sep = t.nodes[kRootNode][0];
    uint64_t fresh = t.vcns.size() > before.vcns.size() ? *std::max_element(t.vcns.begin(), t.vcns.end()) : 0;
    ASSERT_EQ(t.vcns.size(), before.vcns.size() + 1);
    const std::vector<std::u16string> &left = t.nodes[0], &right = t.nodes[fresh];
    ASSERT_FALSE(left.empty());
    ASSERT_FALSE(right.empty());
    EXPECT_LT(left.back(), sep);
    EXPECT_LT(sep, right.front());
    EXPECT_EQ(left.front(), numbered("entry", 0, 5));
    /* 39 entries of 104 bytes: the first whose follower starts at half of
     * their 4056 bytes or beyond is the 20th, so 19 stay and 19 move. */
    EXPECT_EQ(left.size(), 19u);
    EXPECT_EQ(right.size(), 19u);
    EXPECT_EQ(sep, numbered("entry", 19, 5)); /* 0 to 22 all present by now */
    ASSERT_EQ(ntfs_flush_all(v.vol), 0);
    EXPECT_TRUE(judge(v, {{"/split", b.dir, names_of(t)}}));
}

TEST(IndexRemove, EmptiedLeafCollapsesIntoItsParent)
{
    Volume v;
    REQUIRE_VOLUME(v);
    /* 30 names: a leaf of 28, the 29th in the root, the 30th alone in a leaf. */
    Built b = build_dir(v, u"collapse", 4096, range("entry", 0, 30));
    ASSERT_NE(b.dir, 0u);
    Tree before = walk(v.vol, b.dir);
    ASSERT_EQ(before.error, "");
    ASSERT_EQ(before.nodes[kRootNode], std::vector<std::u16string>{numbered("entry", 28, 5)});
    ASSERT_EQ(before.nodes[1], std::vector<std::u16string>{numbered("entry", 29, 5)});
    ntfs_ix_stats s0 = stats();
    ASSERT_EQ(remove(v.vol, b.dir, numbered("entry", 29, 5)), 0);
    ntfs_ix_stats s1 = stats();
    EXPECT_EQ(s1.collapses, s0.collapses + 1);
    EXPECT_EQ(s1.rewrites, s0.rewrites);
    Tree t = walk(v.vol, b.dir);
    ASSERT_EQ(t.error, ""); /* includes: block 1's bitmap bit is clear */
    EXPECT_TRUE(t.nodes[kRootNode].empty());
    EXPECT_EQ(t.vcns, std::vector<uint64_t>{0});
    EXPECT_EQ(names_of(t), range("entry", 0, 29));
    /* The freed block is the next one a split takes. */
    ASSERT_EQ(ntfs_flush_all(v.vol), 0);
    EXPECT_TRUE(judge(v, {{"/collapse", b.dir, range("entry", 0, 29)}}));
}

TEST(IndexRemove, EntryWithSubnodeIsReplacedByItsPredecessor)
{
    Volume v;
    REQUIRE_VOLUME(v);
    /* 1 KiB blocks fill to 312 bytes: leaves of two, every third name rises. */
    Built b = build_dir(v, u"pred", 1024, range("entry", 0, 8));
    ASSERT_NE(b.dir, 0u);
    Tree before = walk(v.vol, b.dir);
    ASSERT_EQ(before.error, "");
    ASSERT_EQ(before.nodes[kRootNode], (std::vector<std::u16string>{numbered("entry", 2, 5), numbered("entry", 5, 5)}));
    ntfs_ix_stats s0 = stats();
    ASSERT_EQ(remove(v.vol, b.dir, numbered("entry", 5, 5)), 0);
    ntfs_ix_stats s1 = stats();
    EXPECT_EQ(s1.replacements, s0.replacements + 1);
    EXPECT_EQ(s1.rewrites, s0.rewrites);
    Tree t = walk(v.vol, b.dir);
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(t.nodes[kRootNode], (std::vector<std::u16string>{numbered("entry", 2, 5), numbered("entry", 4, 5)}));
    ASSERT_EQ(t.vcns.size(), 3u);
    EXPECT_EQ(t.nodes[t.vcns[1]], std::vector<std::u16string>{numbered("entry", 3, 5)});
    /* Now the predecessor's leaf holds one entry: the index is rewritten. */
    ASSERT_EQ(remove(v.vol, b.dir, numbered("entry", 4, 5)), 0);
    EXPECT_EQ(stats().rewrites, s1.rewrites + 1);
    EXPECT_EQ(stats().replacements, s1.replacements);
    t = walk(v.vol, b.dir);
    ASSERT_EQ(t.error, "");
    std::vector<std::u16string> want = {numbered("entry", 0, 5), numbered("entry", 1, 5), numbered("entry", 2, 5),
                                        numbered("entry", 3, 5), numbered("entry", 6, 5), numbered("entry", 7, 5)};
    EXPECT_EQ(names_of(t), want);
    EXPECT_TRUE(judge(v, {{"/pred", b.dir, want}}));
}

/* 400 names of 200 units: about six 488-byte entries per 4 KiB block, so
 * a rewrite lays them out four levels deep (the root and three of blocks). */
std::vector<std::u16string> deep_names()
{
    std::vector<std::u16string> names;
    for (int i = 0; i < 400; i++)
        names.push_back(numbered("n", i, 4) + std::u16string(195, u'x'));
    return names;
}

/*
 * Draining an index four levels deep, in ascending, descending and
 * shuffled order: leaves that empty under a block holding one entry take
 * an entry from a sibling or merge with it, emptied blocks merge on the
 * way up and the root ends up leading past an emptied child. None of this
 * rewrites the whole index until it is down to its last name, and after
 * every removal the tree is whole: leaves at one depth, every block
 * reached once, the bitmap holding exactly the blocks in use.
 */
TEST(IndexRemove, DrainingADeepIndexStaysLocal)
{
    Volume v;
    REQUIRE_VOLUME(v);
    std::vector<std::u16string> names = deep_names();
    struct Order {
        std::u16string folder;
        std::vector<std::u16string> removals;
        size_t keep; /* names left for ntfsls to list */
    };
    std::vector<std::u16string> down(names.rbegin(), names.rend()), shuffled = names;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(42));
    std::vector<Order> orders = {
        {u"up", names, 0}, {u"down", down, 0}, {u"shuffled", shuffled, 0}, {u"half", shuffled, 200}};
    std::vector<Judged> judged;
    for (const Order &o : orders) {
        SCOPED_TRACE(utf8(o.folder));
        Built b = build_dir(v, o.folder, 4096, names);
        ASSERT_NE(b.dir, 0u);
        Tree t = walk(v.vol, b.dir);
        ASSERT_EQ(t.error, "");
        ASSERT_EQ(t.leaf_depths[0], 3u); /* the root and three levels of blocks */
        std::set<std::u16string> left(names.begin(), names.end());
        ntfs_ix_stats s0 = stats();
        for (size_t i = 0; i + o.keep < o.removals.size(); i++) {
            ntfs_ix_stats before = stats();
            ASSERT_EQ(remove(v.vol, b.dir, o.removals[i]), 0) << i;
            left.erase(o.removals[i]);
            if (stats().rewrites != before.rewrites) {
                ASSERT_EQ(left.size(), 0u) << "a rewrite with " << left.size() << " names left";
            }
            t = walk(v.vol, b.dir);
            ASSERT_EQ(t.error, "") << "after " << i + 1 << " removals";
            ASSERT_EQ(names_of(t), std::vector<std::u16string>(left.begin(), left.end())) << i;
        }
        ntfs_ix_stats s1 = stats();
        EXPECT_GT(s1.collapses, s0.collapses);
        if (o.folder == u"shuffled") {
            EXPECT_GT(s1.replacements, s0.replacements);
        }
        if (o.keep == 0) {
            EXPECT_EQ(ntfs_dir_is_empty(v.vol, b.dir), 1);
        }
        judged.push_back({"/" + utf8(o.folder), b.dir, std::vector<std::u16string>(left.begin(), left.end())});
    }
    ASSERT_EQ(ntfs_flush_all(v.vol), 0);
    EXPECT_TRUE(judge(v, judged));
}

/* A name alone in its leaf, under a block other than the root that holds
 * one entry too: removing it makes the leaf borrow from or merge with its
 * sibling. Empty when the tree has no such leaf. */
std::u16string lone_under_lone(const Tree &t)
{
    for (const auto &[vcn, names] : t.nodes) {
        if (vcn == kRootNode || names.size() != 1)
            continue;
        bool leaf = true;
        for (const auto &[child, up] : t.parent)
            leaf = leaf && up != vcn;
        auto up = t.parent.find(vcn);
        if (leaf && up != t.parent.end() && up->second != kRootNode && t.nodes.at(up->second).size() == 1)
            return names[0];
    }
    return {};
}

/* Such a removal on a cold cache, with the device failing from its k-th
 * read on, for every k: the error is answered and the index is as it was. */
TEST(IndexRemove, FailedReadWhileMendingFromASiblingChangesNothing)
{
    Volume v;
    REQUIRE_VOLUME(v);
    std::vector<std::u16string> names = deep_names();
    Built b = build_dir(v, u"cold", 4096, names);
    ASSERT_NE(b.dir, 0u);
    /* Drain from the front until a leaf and its parent hold one entry each. */
    std::u16string victim;
    for (size_t i = 0; victim.empty(); i++) {
        ASSERT_LT(i, names.size());
        ASSERT_EQ(remove(v.vol, b.dir, names[i]), 0);
        victim = lone_under_lone(walk(v.vol, b.dir));
    }
    Tree before = walk(v.vol, b.dir);
    ASSERT_EQ(before.error, "");
    ASSERT_EQ(ntfs_flush_all(v.vol), 0);
    int failed = 0;
    for (uint64_t k = 1;; k++) {
        ASSERT_LT(k, 200u);
        ASSERT_TRUE(v.remount());
        ntfs_ix_stats s0 = stats();
        v.m->mem->fail_reads_after(k);
        int rc = remove(v.vol, b.dir, victim);
        v.m->mem->fail_reads_after(0);
        Tree t = walk(v.vol, b.dir);
        ASSERT_EQ(t.error, "") << "failing from read " << k;
        if (rc == 0) {
            EXPECT_EQ(stats().rewrites, s0.rewrites);
            EXPECT_EQ(stats().collapses, s0.collapses + 1);
            std::vector<std::u16string> want = names_of(before);
            want.erase(std::find(want.begin(), want.end(), victim));
            EXPECT_EQ(names_of(t), want);
            break;
        }
        EXPECT_EQ(rc, NTFS_EIO) << "failing from read " << k;
        EXPECT_EQ(names_of(t), names_of(before)) << "failing from read " << k;
        failed++;
    }
    EXPECT_GT(failed, 0);
}

TEST(IndexRemove, ExactNameIsPreferredOverACaseVariant)
{
    Volume v;
    REQUIRE_VOLUME(v);
    /* POSIX names that differ only in case, among others. */
    std::vector<std::u16string> names = range("m", 0, 40);
    names.push_back(u"\u0391\u03b2"); /* Αβ */
    names.push_back(u"\u03b1\u03b2"); /* αβ */
    names.push_back(u"ZZ");
    names.push_back(u"zz");
    std::stable_sort(names.begin(), names.end(), [&](const std::u16string &a, const std::u16string &c) {
        return ntfs_name_cmp(v.vol, units(a), a.size(), c.data(), c.size()) < 0;
    });
    Built b = build_dir(v, u"posix", 4096, names, NTFS_NS_POSIX);
    ASSERT_NE(b.dir, 0u);
    ASSERT_EQ(walk(v.vol, b.dir).entries.size(), 44u);
    EXPECT_EQ(remove(v.vol, b.dir, u"\u03b1\u03b2"), 0);
    EXPECT_EQ(remove(v.vol, b.dir, u"ZZ"), 0);
    Tree t = walk(v.vol, b.dir);
    ASSERT_EQ(t.error, "");
    std::vector<std::u16string> left = names_of(t);
    EXPECT_NE(std::find(left.begin(), left.end(), u"\u0391\u03b2"), left.end());
    EXPECT_NE(std::find(left.begin(), left.end(), u"zz"), left.end());
    EXPECT_EQ(left.size(), 42u);
    /* Only a case variant left: that is what a lookup of the name finds. */
    EXPECT_EQ(insert(v.vol, b.dir, b.dir_ref, u"ZZ", b.file), NTFS_EEXIST);
    EXPECT_EQ(remove(v.vol, b.dir, u"ZZ"), 0);
    EXPECT_EQ(walk(v.vol, b.dir).entries.size(), 41u);
    EXPECT_EQ(remove(v.vol, b.dir, u"ZZ"), NTFS_ENOENT);
}

TEST(IndexUpdateDup, RootAndBlockEntriesTakeTheNewInformation)
{
    Volume v;
    REQUIRE_VOLUME(v);
    uint64_t small = make_node(v.vol, NTFS_ROOT_RECORD, u"dupsmall", true) & NTFS_REF_MASK;
    uint64_t f1 = make_node(v.vol, small, u"in-root", false);
    Built b = build_dir(v, u"duplarge", 4096, range("entry", 0, 120));
    ASSERT_NE(b.dir, 0u);
    ASSERT_NE(f1, 0u);
    struct Case {
        uint64_t dir;
        std::u16string name;
    };
    Case cases[] = {{small, u"in-root"}, {b.dir, numbered("entry", 3, 5)}, {b.dir, numbered("entry", 119, 5)}};
    uint64_t size = 12345;
    for (const Case &c : cases) {
        Bytes key = fn_key(0, c.name, NTFS_NS_WIN32, size);
        ASSERT_EQ(ntfs_dir_update_dup(v.vol, c.dir, units(c.name), static_cast<uint32_t>(c.name.size()), &key[8]), 0);
        Tree t = walk(v.vol, c.dir);
        ASSERT_EQ(t.error, "");
        auto it = std::find_if(t.entries.begin(), t.entries.end(), [&](const Entry &e) { return e.name == c.name; });
        ASSERT_NE(it, t.entries.end());
        EXPECT_EQ(it->size, size);
        size++;
    }
    uint8_t dup[56] = {};
    EXPECT_EQ(ntfs_dir_update_dup(v.vol, b.dir, units(u"nothere"), 7, dup), NTFS_ENOENT);
    EXPECT_EQ(ntfs_dir_update_dup(v.vol, f1 & NTFS_REF_MASK, units(u"x"), 1, dup), NTFS_ENOTDIR);
    /* The sizes reach the device. */
    ASSERT_TRUE(v.remount());
    size = 12345;
    for (const Case &c : cases) {
        Tree t = walk(v.vol, c.dir);
        auto it = std::find_if(t.entries.begin(), t.entries.end(), [&](const Entry &e) { return e.name == c.name; });
        ASSERT_NE(it, t.entries.end());
        EXPECT_EQ(it->size, size++);
    }
    EXPECT_TRUE(judge(v, {{"/dupsmall", small, {u"in-root"}}, {"/duplarge", b.dir, names_of(walk(v.vol, b.dir))}}));
}

TEST(IndexShrinkRoot, SmallDirectoryMovesIntoOneBlock)
{
    Volume v;
    REQUIRE_VOLUME(v);
    uint64_t d = make_node(v.vol, NTFS_ROOT_RECORD, u"shrink", true) & NTFS_REF_MASK;
    uint64_t dref = ref_of(v.vol, d);
    uint64_t f = make_node(v.vol, d, u"a", false);
    ASSERT_EQ(insert(v.vol, d, dref, u"b", f), 0);
    ASSERT_EQ(insert(v.vol, d, dref, u"\u65e5\u672c", f), 0); /* 日本 */
    ASSERT_FALSE(has_attr(v.vol, d, NTFS_AT_INDEX_ALLOCATION));
    int64_t room = ntfs_record_room(v.vol, d);
    ASSERT_EQ(ntfs_dir_shrink_root(v.vol, d), 0);
    Tree t = walk(v.vol, d);
    ASSERT_EQ(t.error, "");
    EXPECT_TRUE(t.root_large);
    EXPECT_TRUE(t.nodes[kRootNode].empty());
    EXPECT_EQ(t.vcns, std::vector<uint64_t>{0});
    EXPECT_EQ(names_of(t), (std::vector<std::u16string>{u"a", u"b", u"\u65e5\u672c"}));
    /* The root's entries left the record (less the new attributes' headers). */
    EXPECT_GT(ntfs_record_room(v.vol, d), room - 152 + 3 * 80 - 24);
    /* Later inserts go into the block. */
    ASSERT_EQ(insert(v.vol, d, dref, u"c", f), 0);
    EXPECT_EQ(walk(v.vol, d).nodes[0].size(), 4u);
    EXPECT_TRUE(judge(v, {{"/shrink", d, {u"a", u"b", u"c", u"\u65e5\u672c"}}}));
}

/* ---- repair --------------------------------------------------------------- */

TEST(IndexReconcile, StaleEntryIsReportedAndThenRemoved)
{
    Volume v;
    REQUIRE_VOLUME(v);
    std::vector<std::u16string> names = range("entry", 0, 80);
    Built b = build_dir(v, u"stale", 4096, names);
    ASSERT_NE(b.dir, 0u);
    ASSERT_EQ(insert(v.vol, b.dir, b.dir_ref, u"stale-one", b.file), 0);
    ASSERT_EQ(ntfs_flush_all(v.vol), 0);
    std::vector<Bytes> keys;
    std::vector<ntfs_ix_expected> want;
    for (const std::u16string &n : names)
        keys.push_back(fn_key(b.dir_ref, n));
    for (const Bytes &k : keys)
        want.push_back({k.data(), static_cast<uint32_t>(k.size()), b.file});
    ntfs_ix_stats s0 = stats();
    uint64_t dirty = v.vol->cache_dirty;
    v.m->mem->clear_calls();
    int changed = 0;
    ASSERT_EQ(ntfs_dir_reconcile(v.vol, b.dir, want.data(), want.size(), 0, &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(v.vol->cache_dirty, dirty);
    EXPECT_EQ(v.m->mem->count('w'), 0u);
    EXPECT_EQ(stats().rewrites, s0.rewrites);
    EXPECT_EQ(walk(v.vol, b.dir).entries.size(), 81u);
    ASSERT_EQ(ntfs_dir_reconcile(v.vol, b.dir, want.data(), want.size(), 1, &changed), 0);
    EXPECT_EQ(changed, 1);
    Tree t = walk(v.vol, b.dir);
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(names_of(t), names);
    ASSERT_EQ(ntfs_dir_reconcile(v.vol, b.dir, want.data(), want.size(), 1, &changed), 0);
    EXPECT_EQ(changed, 0);
    /* A wrong file reference or namespace differs too. */
    want[5].ref ^= 1ull << 48;
    ASSERT_EQ(ntfs_dir_reconcile(v.vol, b.dir, want.data(), want.size(), 0, &changed), 0);
    EXPECT_EQ(changed, 1);
    want[5].ref ^= 1ull << 48;
    keys[6][65] = NTFS_NS_POSIX;
    ASSERT_EQ(ntfs_dir_reconcile(v.vol, b.dir, want.data(), want.size(), 0, &changed), 0);
    EXPECT_EQ(changed, 1);
    keys[6][65] = NTFS_NS_WIN32;
    /* Expected entries out of order are refused. */
    std::swap(want[10], want[11]);
    EXPECT_EQ(ntfs_dir_reconcile(v.vol, b.dir, want.data(), want.size(), 1, &changed), NTFS_EINVAL);
    std::swap(want[10], want[11]);
    EXPECT_TRUE(judge(v, {{"/stale", b.dir, names}}));
}

TEST(IndexReconcile, BitmapOutOfStepIsAChange)
{
    Volume v;
    REQUIRE_VOLUME(v);
    std::vector<std::u16string> names = range("entry", 0, 100);
    Built b = build_dir(v, u"bits", 4096, names);
    ASSERT_NE(b.dir, 0u);
    std::vector<Bytes> keys;
    std::vector<ntfs_ix_expected> want;
    for (const std::u16string &n : names)
        keys.push_back(fn_key(b.dir_ref, n));
    for (const Bytes &k : keys)
        want.push_back({k.data(), static_cast<uint32_t>(k.size()), b.file});
    int changed = 0;
    ASSERT_EQ(ntfs_dir_reconcile(v.vol, b.dir, want.data(), want.size(), 0, &changed), 0);
    EXPECT_EQ(changed, 0);
    uint8_t byte = 0xFF; /* bits of blocks nobody uses */
    ASSERT_EQ(ntfs_stream_write(v.vol, b.dir, NTFS_AT_BITMAP, NTFS_NAME_I30, 4, 0, &byte, 1), 1);
    ASSERT_EQ(ntfs_dir_reconcile(v.vol, b.dir, want.data(), want.size(), 0, &changed), 0);
    EXPECT_EQ(changed, 1);
    ASSERT_EQ(ntfs_dir_reconcile(v.vol, b.dir, want.data(), want.size(), 1, &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(walk(v.vol, b.dir).error, "");
    ASSERT_EQ(ntfs_dir_reconcile(v.vol, b.dir, want.data(), want.size(), 0, &changed), 0);
    EXPECT_EQ(changed, 0);
}

TEST(IndexReconcile, DamagedBlockIsRefusedAndRepairedFromTheExpectedEntries)
{
    Volume v;
    REQUIRE_VOLUME(v);
    std::vector<std::u16string> names = range("entry", 0, 200, 2);
    Built b = build_dir(v, u"damaged", 4096, names);
    ASSERT_NE(b.dir, 0u);
    /* The first entry of block 1 gets a length no entry can have. */
    {
        ntfs_dir d;
        ASSERT_EQ(ntfs_dir_open(v.vol, b.dir, &d), 0);
        ntfs_cache_entry *blk = nullptr;
        ASSERT_EQ(ntfs_dir_block(&d, 1, &blk), 0);
        put16(blk->data + 24 + le32(blk->data + 24) + 8, 7);
        ntfs_cache_dirty(v.vol, blk);
        ntfs_cache_put(v.vol, blk);
        ntfs_dir_close(&d);
    }
    ASSERT_TRUE(v.remount());
    /* Names that lead into the damaged block. */
    std::u16string inside = numbered("entry", 59, 5), present = numbered("entry", 60, 5);
    EXPECT_EQ(insert(v.vol, b.dir, b.dir_ref, inside, b.file), NTFS_EIO);
    EXPECT_EQ(remove(v.vol, b.dir, present), NTFS_EIO);
    EXPECT_EQ(v.vol->failed, 0);
    std::vector<Bytes> keys;
    std::vector<ntfs_ix_expected> want;
    for (const std::u16string &n : names)
        keys.push_back(fn_key(b.dir_ref, n));
    for (const Bytes &k : keys)
        want.push_back({k.data(), static_cast<uint32_t>(k.size()), b.file});
    int changed = 0;
    ASSERT_EQ(ntfs_dir_reconcile(v.vol, b.dir, want.data(), want.size(), 0, &changed), 0);
    EXPECT_EQ(changed, 1);
    ASSERT_EQ(ntfs_dir_reconcile(v.vol, b.dir, want.data(), want.size(), 1, &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(insert(v.vol, b.dir, b.dir_ref, inside, b.file), 0);
    EXPECT_EQ(remove(v.vol, b.dir, present), 0);
    names.insert(std::find(names.begin(), names.end(), present), inside);
    names.erase(std::find(names.begin(), names.end(), present));
    EXPECT_TRUE(judge(v, {{"/damaged", b.dir, names}}));
}

/* ---- nothing lost when space runs out part-way -------------------------------- */

TEST(IndexNoSpace, FailedSplitGrowthLeavesTheIndexAsItWas)
{
    Volume v;
    REQUIRE_VOLUME(v);
    Built b = build_dir(v, u"nospace", 4096, range("entry", 0, 200, 2));
    ASSERT_NE(b.dir, 0u);
    ASSERT_EQ(ntfs_flush_all(v.vol), 0);
    v.vol->alloc_limit = 1; /* no cluster can be taken */
    ntfs_ix_stats s0 = stats();
    int rc = 0, i = 1;
    std::vector<std::u16string> before;
    for (; i < 200; i += 2) {
        before = names_of(walk(v.vol, b.dir));
        if ((rc = insert(v.vol, b.dir, b.dir_ref, numbered("entry", i, 5), b.file)) != 0)
            break;
    }
    EXPECT_EQ(rc, NTFS_ENOSPC);
    EXPECT_EQ(stats().splits, s0.splits);
    Tree t = walk(v.vol, b.dir);
    EXPECT_EQ(t.error, "");
    EXPECT_EQ(names_of(t), before);
    EXPECT_EQ(v.vol->failed, 0);
    v.vol->alloc_limit = 0;
    ASSERT_EQ(insert(v.vol, b.dir, b.dir_ref, numbered("entry", i, 5), b.file), 0);
    EXPECT_EQ(stats().splits, s0.splits + 1);
    t = walk(v.vol, b.dir);
    EXPECT_EQ(t.error, "");
    EXPECT_EQ(t.entries.size(), before.size() + 1);
    EXPECT_TRUE(judge(v, {{"/nospace", b.dir, names_of(t)}}));
}

TEST(IndexNoSpace, FailedRootOverflowKeepsTheSmallIndex)
{
    Volume v;
    REQUIRE_VOLUME(v);
    uint64_t d = make_node(v.vol, NTFS_ROOT_RECORD, u"nospace-root", true) & NTFS_REF_MASK;
    uint64_t dref = ref_of(v.vol, d);
    uint64_t f = make_node(v.vol, d, u"file", false);
    v.vol->alloc_limit = 1;
    int rc = 0, i = 0;
    std::vector<std::u16string> before;
    for (; i < 100; i++) {
        before = names_of(walk(v.vol, d));
        if ((rc = insert(v.vol, d, dref, numbered("entry", i, 5), f)) != 0)
            break;
    }
    EXPECT_EQ(rc, NTFS_ENOSPC);
    EXPECT_EQ(names_of(walk(v.vol, d)), before);
    EXPECT_FALSE(has_attr(v.vol, d, NTFS_AT_INDEX_ALLOCATION));
    EXPECT_FALSE(has_attr(v.vol, d, NTFS_AT_BITMAP));
    EXPECT_EQ(v.vol->failed, 0);
    v.vol->alloc_limit = 0;
    ASSERT_EQ(insert(v.vol, d, dref, numbered("entry", i, 5), f), 0);
    Tree t = walk(v.vol, d);
    EXPECT_EQ(t.error, "");
    EXPECT_EQ(t.entries.size(), before.size() + 1);
    EXPECT_TRUE(judge(v, {{"/nospace-root", d, names_of(t)}}));
}

/*
 * A collapse whose taken entry finds no place (its leaf is full, 1 KiB
 * blocks do not split, and the rewrite cannot grow the allocation) is
 * undone: the removal fails and every name is still there.
 */
TEST(IndexNoSpace, CollapseThatCannotPlaceItsEntryIsUndone)
{
    Volume v;
    REQUIRE_VOLUME(v);
    Built b = build_dir(v, u"undo", 1024, range("entry", 0, 80, 10));
    ASSERT_NE(b.dir, 0u);
    Tree t0 = walk(v.vol, b.dir);
    ASSERT_EQ(t0.error, "");
    /* Root [20, 50]; leaves [0, 10] [30, 40] [60, 70]. */
    ASSERT_EQ(t0.nodes[kRootNode], (std::vector<std::u16string>{numbered("entry", 20, 5), numbered("entry", 50, 5)}));
    ASSERT_EQ(remove(v.vol, b.dir, numbered("entry", 10, 5)), 0);
    for (int i = 31; i < 38; i++) /* fills the middle leaf: 9 entries */
        ASSERT_EQ(insert(v.vol, b.dir, b.dir_ref, numbered("entry", i, 5), b.file), 0);
    Tree t1 = walk(v.vol, b.dir);
    ASSERT_EQ(t1.error, "");
    ASSERT_EQ(t1.vcns.size(), 3u);
    ASSERT_EQ(t1.nodes[t1.vcns[1]].size(), 9u);
    ASSERT_EQ(t1.nodes[t1.vcns[0]], std::vector<std::u16string>{numbered("entry", 0, 5)});
    ASSERT_EQ(ntfs_flush_all(v.vol), 0);
    v.vol->alloc_limit = 1;
    ntfs_ix_stats s0 = stats();
    EXPECT_EQ(remove(v.vol, b.dir, numbered("entry", 0, 5)), NTFS_ENOSPC);
    EXPECT_EQ(stats().collapses, s0.collapses + 1);
    EXPECT_EQ(v.vol->failed, 0);
    Tree t2 = walk(v.vol, b.dir);
    EXPECT_EQ(t2.error, "");
    EXPECT_EQ(names_of(t2), names_of(t1));
    v.vol->alloc_limit = 0;
    ASSERT_EQ(remove(v.vol, b.dir, numbered("entry", 0, 5)), 0);
    Tree t3 = walk(v.vol, b.dir);
    EXPECT_EQ(t3.error, "");
    std::vector<std::u16string> want = names_of(t1);
    want.erase(want.begin());
    EXPECT_EQ(names_of(t3), want);
    EXPECT_TRUE(judge(v, {{"/undo", b.dir, want}}));
}

/* ---- a long random sequence against a model ---------------------------------- */

/* A name of mixed scripts, 1 to max_units UTF-16 units. */
std::u16string random_name(std::mt19937_64 &rng, size_t max_units)
{
    static const struct {
        char16_t lo, hi;
    } scripts[] = {
        {u'a', u'z'},         {u'A', u'Z'},         {u'0', u'9'},         {0x00C0, 0x017F}, /* Latin */
        {0x0391, 0x03C9},     {0x0410, 0x044F},     {0x05D0, 0x05EA},     {0x3041, 0x3096},
        {0x4E00, 0x9FA5},     {0xAC00, 0xD7A3},
    };
    const size_t n_scripts = sizeof scripts / sizeof scripts[0];
    size_t r = rng() % 100, length;
    if (r < 70)
        length = 1 + rng() % 16;
    else if (r < 95)
        length = 17 + rng() % 48;
    else
        length = 65 + rng() % 191;
    if (length > max_units)
        length = max_units;
    size_t a = rng() % n_scripts, b = rng() % n_scripts;
    std::u16string name;
    while (name.size() < length) {
        size_t left = length - name.size();
        uint64_t pick = rng() % 100;
        if (pick < 3 && left >= 2) {
            uint32_t cp = 0x1F600 + static_cast<uint32_t>(rng() % 80); /* a surrogate pair */
            name.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            name.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            continue;
        }
        if (pick < 8 && !name.empty() && left > 1) {
            name.push_back(u" -._"[rng() % 4]);
            continue;
        }
        const auto &sc = scripts[pick < 55 ? a : b];
        name.push_back(static_cast<char16_t>(sc.lo + rng() % (sc.hi - sc.lo + 1)));
    }
    if (name == u"." || name == u"..")
        name = u"dot";
    return name;
}

struct RandomDir {
    std::string folder;
    uint32_t block_size;
    size_t max_units;
    std::vector<size_t> targets; /* population aimed at, per phase */
    unsigned weight;
    uint64_t dir = 0, dir_ref = 0;
    std::vector<uint64_t> files = {};
    std::map<std::u16string, Entry> model = {}; /* by upcased name: the index's order */
    std::vector<std::u16string> keys = {};      /* the model's keys, for picking one */
};

void model_add(RandomDir &d, const std::u16string &up, const Entry &e)
{
    d.model[up] = e;
    d.keys.push_back(up);
}

void model_remove(RandomDir &d, size_t slot)
{
    d.model.erase(d.keys[slot]);
    d.keys[slot] = d.keys.back();
    d.keys.pop_back();
}

/* Checks one directory against its model: the tree, the public listing and
 * the repair comparison (which also counts the bitmap's bits). */
::testing::AssertionResult matches_model(ntfs_volume *vol, RandomDir &d)
{
    Tree t = walk(vol, d.dir);
    if (!t.error.empty())
        return ::testing::AssertionFailure() << d.folder << ": " << t.error;
    if (t.entries.size() != d.model.size())
        return ::testing::AssertionFailure() << d.folder << ": " << t.entries.size() << " entries for "
                                             << d.model.size();
    size_t k = 0;
    std::vector<Bytes> keys;
    std::vector<ntfs_ix_expected> want;
    keys.reserve(d.model.size());
    for (const auto &[up, e] : d.model) {
        const Entry &got = t.entries[k++];
        if (got.name != e.name || got.ref != e.ref || got.size != e.size || got.ns != e.ns)
            return ::testing::AssertionFailure() << d.folder << ": entry " << k - 1 << " is " << utf8(got.name)
                                                 << ", expected " << utf8(e.name);
        keys.push_back(fn_key(d.dir_ref, e.name, e.ns, e.size));
        want.push_back({keys.back().data(), static_cast<uint32_t>(keys.back().size()), e.ref});
    }
    std::vector<std::string> list = listing(vol, d.dir);
    k = 0;
    if (list.size() != d.model.size())
        return ::testing::AssertionFailure() << d.folder << ": the listing has " << list.size() << " names";
    for (const auto &[up, e] : d.model)
        if (list[k++] != utf8(e.name))
            return ::testing::AssertionFailure() << d.folder << ": listing " << list[k - 1];
    int changed = -1;
    int rc = ntfs_dir_reconcile(vol, d.dir, want.data(), want.size(), 0, &changed);
    if (rc != 0 || changed != 0)
        return ::testing::AssertionFailure() << d.folder << ": reconcile answered " << rc << ", changed " << changed;
    return ::testing::AssertionSuccess();
}

/*
 * Tens of thousands of inserts, removals, refused duplicates, absent
 * removals and refreshes of duplicated information, spread over four
 * directories with 4 KiB, 2 KiB, 1 KiB and 512-byte index blocks whose
 * populations grow and shrink by phases. After every flush each index is
 * walked and compared with the model; the volume is remounted now and
 * then, and the final image is judged by the ntfs-3g tools.
 */
void run_random(Volume &v, std::vector<RandomDir> &dirs, uint64_t seed, int steps, bool expect_every_change)
{
    std::mt19937_64 rng(seed);
    for (RandomDir &d : dirs) {
        d.dir = make_node(v.vol, NTFS_ROOT_RECORD, ascii(d.folder.substr(1)), true, d.block_size) & NTFS_REF_MASK;
        ASSERT_NE(d.dir, 0u);
        d.dir_ref = ref_of(v.vol, d.dir);
        for (int i = 0; i < 4; i++) {
            std::u16string fname = ascii("~file" + std::to_string(i));
            uint64_t f = make_node(v.vol, d.dir, fname, false);
            ASSERT_NE(f, 0u);
            d.files.push_back(f);
            Entry e{fname, f, 0, NTFS_NS_WIN32};
            model_add(d, upper(v.vol, fname), e);
        }
    }
    ntfs_ix_stats s0 = stats();
    const int phases = static_cast<int>(dirs[0].targets.size()), check_every = 400, remount_every = steps / 4;
    unsigned total_weight = 0;
    for (const RandomDir &d : dirs)
        total_weight += d.weight;
    int refused = 0, absent = 0, refreshed = 0;
    for (int step = 1; step <= steps; step++) {
        unsigned w = static_cast<unsigned>(rng() % total_weight);
        size_t which = 0;
        while (w >= dirs[which].weight)
            w -= dirs[which++].weight;
        RandomDir &d = dirs[which];
        size_t target = d.targets[static_cast<size_t>((step - 1) * phases / steps)];
        uint64_t r = rng() % 100;
        std::string what;
        if (r < 4 && !d.keys.empty()) {
            /* The same name in another case: refused. */
            const Entry &e = d.model[d.keys[rng() % d.keys.size()]];
            std::u16string variant = upper(v.vol, e.name);
            if (variant == e.name)
                for (char16_t &c : variant)
                    if (c >= u'A' && c <= u'Z')
                        c = static_cast<char16_t>(c + 32);
            int rc = insert(v.vol, d.dir, d.dir_ref, variant, d.files[0], NTFS_NS_POSIX);
            ASSERT_EQ(rc, NTFS_EEXIST) << "step " << step << " " << d.folder << " " << utf8(variant);
            refused++;
        } else if (r < 7) {
            std::u16string name = random_name(rng, d.max_units);
            int rc = remove(v.vol, d.dir, name);
            bool present = d.model.count(upper(v.vol, name)) != 0;
            ASSERT_EQ(rc, present ? 0 : NTFS_ENOENT) << "step " << step << " " << d.folder << " " << utf8(name);
            if (present)
                for (size_t k = 0; k < d.keys.size(); k++)
                    if (d.keys[k] == upper(v.vol, name)) {
                        model_remove(d, k);
                        break;
                    }
            absent += !present;
        } else if (r < 12 && !d.keys.empty()) {
            Entry &e = d.model[d.keys[rng() % d.keys.size()]];
            e.size = rng() % 1000000;
            Bytes key = fn_key(d.dir_ref, e.name, e.ns, e.size);
            ASSERT_EQ(ntfs_dir_update_dup(v.vol, d.dir, units(e.name), static_cast<uint32_t>(e.name.size()), &key[8]),
                      0)
                << "step " << step << " " << d.folder << " " << utf8(e.name);
            refreshed++;
        } else if (d.keys.empty() || rng() % 100 < (d.model.size() < target ? 75u : 25u)) {
            Entry e;
            e.name = random_name(rng, d.max_units);
            e.ref = d.files[rng() % d.files.size()];
            e.ns = rng() % 4 == 0 ? NTFS_NS_POSIX : NTFS_NS_WIN32;
            e.size = rng() % 5000;
            std::u16string up = upper(v.vol, e.name);
            bool present = d.model.count(up) != 0;
            int rc = insert(v.vol, d.dir, d.dir_ref, e.name, e.ref, e.ns, e.size);
            ASSERT_EQ(rc, present ? NTFS_EEXIST : 0) << "step " << step << " " << d.folder << " " << utf8(e.name);
            if (!present)
                model_add(d, up, e);
        } else {
            size_t slot = rng() % d.keys.size();
            std::u16string name = d.model[d.keys[slot]].name;
            ASSERT_EQ(remove(v.vol, d.dir, name), 0) << "step " << step << " " << d.folder << " " << utf8(name);
            model_remove(d, slot);
        }
        ntfs_op_end(v.vol);
        if (step % check_every == 0) {
            ASSERT_EQ(ntfs_flush_all(v.vol), 0) << "step " << step;
            v.m->mem->clear_calls();
            if (step % remount_every == 0) {
                ASSERT_TRUE(v.remount()) << "step " << step;
            }
            for (RandomDir &dd : dirs)
                ASSERT_TRUE(matches_model(v.vol, dd)) << "step " << step;
        }
    }
    ntfs_ix_stats s1 = stats();
    if (expect_every_change) {
        EXPECT_GT(s1.splits, s0.splits);
        EXPECT_GT(s1.rewrites, s0.rewrites);
        EXPECT_GT(s1.collapses, s0.collapses);
        EXPECT_GT(s1.replacements, s0.replacements);
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(absent, 0);
    EXPECT_GT(refreshed, 0);
    printf("index changes: %llu splits, %llu rewrites, %llu collapses, %llu replacements\n",
           static_cast<unsigned long long>(s1.splits - s0.splits),
           static_cast<unsigned long long>(s1.rewrites - s0.rewrites),
           static_cast<unsigned long long>(s1.collapses - s0.collapses),
           static_cast<unsigned long long>(s1.replacements - s0.replacements));
    std::vector<Judged> judged;
    for (RandomDir &d : dirs) {
        printf("%s: %zu names\n", d.folder.c_str(), d.model.size());
        judged.push_back({d.folder, d.dir, {}});
        for (const auto &[up, e] : d.model)
            judged.back().names.push_back(e.name);
    }
    EXPECT_TRUE(judge(v, judged));
}

TEST(IndexRandom, SeededSequenceAgainstAModel)
{
    Volume v;
    REQUIRE_VOLUME(v, wt::Geometry{48ull << 20, 4096});
    std::vector<RandomDir> dirs = {
        {"/r4096", 4096, 255, {1600, 150, 1800, 10, 1200, 700}, 45},
        {"/r2048", 2048, 255, {700, 60, 800, 5, 500, 300}, 25},
        {"/r1024", 1024, 120, {260, 20, 300, 3, 200, 120}, 18},
        {"/r512", 512, 60, {110, 8, 120, 2, 80, 50}, 12},
    };
    run_random(v, dirs, 20240611, 36000, true);
}

/* Blocks numbered in clusters (512-byte clusters: VCN 8 per block) and
 * blocks smaller than a cluster (16 KiB clusters: 512-byte units). */
TEST(IndexRandom, OtherClusterSizes)
{
    for (uint32_t cluster : {512u, 16384u}) {
        SCOPED_TRACE(cluster);
        Volume v;
        REQUIRE_VOLUME(v, wt::Geometry{24ull << 20, cluster});
        std::vector<RandomDir> dirs = {
            {"/c4096", 4096, 255, {500, 20, 300}, 70},
            {"/c1024", 1024, 120, {120, 5, 80}, 30},
        };
        run_random(v, dirs, 7 + cluster, 6000, false);
    }
}

}  // namespace
