/*
 * namei_support.h -- the volume and the judges shared by the namespace,
 * named-stream, defragmentation and namespace-fault tests.
 *
 * The volume is made by mkntfs and filled through the ntfs-3g mount (DOS
 * names, hard links, POSIX names differing only in case, named streams),
 * then changed through the engine and judged by the ntfs-3g tools against
 * a model of what it must hold: ntfsfix -n, ntfsresize's cluster
 * accounting, ntfsls (every name and kind) and ntfscat (every byte, named
 * streams included), plus a clean ntfs_check.
 */
#ifndef CORVANE_TEST_NAMEI_SUPPORT_H
#define CORVANE_TEST_NAMEI_SUPPORT_H

#include "read_images.h"
#include "write_support.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace nt {

using wt::Bytes;

/* What one path must hold: a folder, or a file with its data and named streams. */
struct Node {
    bool dir = false;
    std::string data;
    std::map<std::string, std::string> streams;
};
using Tree = std::map<std::string, Node>; /* path ("/a/b") -> node; the root is not listed */

inline std::string rnd(uint64_t seed, size_t n)
{
    return wt::as_string(wt::random_bytes(seed, n));
}

/* The twelve long extra names of /many/base.bin: too many for one record. */
inline std::vector<std::string> many_links()
{
    std::vector<std::string> out;
    for (int i = 0; i < 12; i++) {
        char head[32];
        snprintf(head, sizeof head, "/many/link_%02d_", i);
        out.push_back(head + std::string(90, 'L'));
    }
    return out;
}

inline Node dir_node()
{
    Node n;
    n.dir = true;
    return n;
}

inline Node file_node(const std::string &data)
{
    Node n;
    n.data = data;
    return n;
}

/*
 * The namespace volume (8 MiB, 4 KiB clusters):
 *   /docs/a.txt "alpha\n", /docs/b.bin 3000 random bytes, /docs/notes.txt
 *   /docs/sub/deep.txt, /docs/sub/inner/ (empty)
 *   /empty/
 *   /case/a "lower\n" and /case/A "upper\n": two files, POSIX names
 *   /dos/LongFileName.txt (Win32 name with DOS partner LONGFI~1.TXT, and
 *        the POSIX hard link /dos/link.txt), /dos/Another File.txt (Win32
 *        with DOS partner ANOTHE~1.TXT, no other name)
 *   /links/t.bin 5000 random bytes, also named /links/u.bin
 *   /big/f000.txt .. f149.txt: an index over INDX blocks
 *   /many/base.bin 3000 random bytes with twelve more names of 100 units
 *        (/many/link_00_LLL..): its names spill into extension records
 *        under an attribute list
 *   /data.bin 40000 random bytes
 *   /host.txt "host\n" with streams "small" (20 bytes) and "big" (20000)
 */
inline Tree base_tree()
{
    Tree t;
    t["/docs"] = dir_node();
    t["/docs/a.txt"] = file_node("alpha\n");
    t["/docs/b.bin"] = file_node(rnd(1, 3000));
    t["/docs/notes.txt"] = file_node("notes\n");
    t["/docs/sub"] = dir_node();
    t["/docs/sub/deep.txt"] = file_node("deep\n");
    t["/docs/sub/inner"] = dir_node();
    t["/empty"] = dir_node();
    t["/case"] = dir_node();
    t["/case/a"] = file_node("lower\n");
    t["/case/A"] = file_node("upper\n");
    t["/dos"] = dir_node();
    t["/dos/LongFileName.txt"] = file_node("long name\n");
    t["/dos/link.txt"] = file_node("long name\n");
    t["/dos/Another File.txt"] = file_node("another\n");
    t["/links"] = dir_node();
    t["/links/t.bin"] = file_node(rnd(2, 5000));
    t["/links/u.bin"] = file_node(rnd(2, 5000));
    t["/big"] = dir_node();
    for (int i = 0; i < 150; i++) {
        char name[32];
        snprintf(name, sizeof name, "/big/f%03d.txt", i);
        t[name] = file_node(std::string(name + 5) + "\n");
    }
    t["/many"] = dir_node();
    t["/many/base.bin"] = file_node(rnd(6, 3000));
    for (const std::string &l : many_links())
        t[l] = file_node(rnd(6, 3000));
    t["/data.bin"] = file_node(rnd(3, 40000));
    Node host = file_node("host\n");
    host.streams["small"] = rnd(4, 20);
    host.streams["big"] = rnd(5, 20000);
    t["/host.txt"] = host;
    return t;
}

/* Hard links of the base tree: (new name, existing name). */
inline std::vector<std::pair<std::string, std::string>> base_links()
{
    std::vector<std::pair<std::string, std::string>> l = {{"/dos/link.txt", "/dos/LongFileName.txt"},
                                                          {"/links/u.bin", "/links/t.bin"}};
    for (const std::string &name : many_links())
        l.emplace_back(name, "/many/base.bin");
    return l;
}

inline bool write_all(const std::string &path, const std::string &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = data.empty() || fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

/* Writes a tree into a mounted volume (folders before their contents); the
 * links are made last, unless make_links is false. */
inline bool fill_tree(const std::string &root, const Tree &t,
                      const std::vector<std::pair<std::string, std::string>> &links = {}, bool make_links = true)
{
    std::set<std::string> linked;
    for (const auto &l : links)
        linked.insert(l.first);
    for (const auto &[path, node] : t) {
        if (linked.count(path))
            continue;
        std::string full = root + path;
        if (node.dir) {
            if (mkdir(full.c_str(), 0755) != 0)
                return false;
            continue;
        }
        if (!write_all(full, node.data))
            return false;
        for (const auto &[name, value] : node.streams)
            if (setxattr(full.c_str(), ("user." + name).c_str(), value.data(), value.size(), 0) != 0)
                return false;
    }
    for (size_t i = 0; make_links && i < links.size(); i++)
        if (link((root + links[i].second).c_str(), (root + links[i].first).c_str()) != 0)
            return false;
    return true;
}

inline bool set_dos_name(const std::string &path, const std::string &dos)
{
    return setxattr(path.c_str(), "system.ntfs_dos_name", dos.data(), dos.size(), 0) == 0;
}

inline std::vector<std::string> my_sources()
{
    std::vector<std::string> s = readtest::fill_sources();
    s.push_back(std::string(CORVANE_SOURCE_DIR) + "/tests/engine/namei_support.h");
    return s;
}

/* The namespace volume, made once and kept in the shared image folder
 * (open it read-only, work on copies); "" when it cannot be made. */
inline const std::string &namei_image()
{
    static std::string path;
    static bool tried = false;
    if (tried)
        return path;
    tried = true;
    path = readtest::cached_image("namei.img", my_sources(), [](const std::string &tmp) {
        MkntfsOptions o;
        o.size = 8ull << 20;
        o.label = "Namei";
        if (!make_ntfs_image(tmp, o))
            return false;
        NtfsMount m(tmp, readtest::scratch().file("mnt-namei"));
        /* DOS names first: ntfs-3g gives none to a file with several links. */
        std::vector<std::pair<std::string, std::string>> links = base_links();
        bool ok = m.ok() && fill_tree(m.path(), base_tree(), links, false) &&
                  set_dos_name(m.path() + "/dos/LongFileName.txt", "LONGFI~1.TXT") &&
                  set_dos_name(m.path() + "/dos/Another File.txt", "ANOTHE~1.TXT");
        for (size_t i = 0; ok && i < links.size(); i++)
            ok = link((m.path() + links[i].second).c_str(), (m.path() + links[i].first).c_str()) == 0;
        return m.unmount() && ok;
    });
    return path;
}

#define NT_REQUIRE_IMAGE()                                                                     \
    do {                                                                                       \
        WT_REQUIRE_FUSE();                                                                     \
        if (::nt::namei_image().empty())                                                       \
            FAIL() << "the namespace volume could not be made through the ntfs-3g mount";       \
    } while (0)

/* A private copy of the namespace volume. */
inline std::string namei_copy()
{
    std::string img = wt::fresh_path("namei");
    return wt::copy_file(namei_image(), img) ? img : "";
}

/* ---- judges ---------------------------------------------------------------- */

/*
 * ntfscat of many files (path, stream name or "") in one shell, four at a
 * time: answers each one's output, and whether ntfscat succeeded for it.
 */
inline void cat_many(const std::string &img, const std::vector<std::pair<std::string, std::string>> &items,
                     std::vector<std::string> *data, std::vector<bool> *ok)
{
    data->assign(items.size(), "");
    ok->assign(items.size(), false);
    std::string tool = find_tool("ntfscat");
    if (tool.empty() || items.empty())
        return;
    static unsigned batch = 0;
    std::string dir = readtest::scratch().file("cat-" + std::to_string(getpid()) + "-" + std::to_string(++batch));
    if (mkdir(dir.c_str(), 0755) != 0)
        return;
    std::string script;
    for (size_t i = 0; i < items.size(); i++) {
        std::string out = dir + "/" + std::to_string(i);
        script += "(LC_ALL=C " + shell_quote(tool) + " -f";
        if (!items[i].second.empty())
            script += " -a 0x80 -n " + shell_quote(items[i].second);
        script += " " + shell_quote(img) + " " + shell_quote(items[i].first) + " > " + shell_quote(out) +
                  " 2>/dev/null && touch " + shell_quote(out + ".ok") + ") &\n";
        if (i % 4 == 3)
            script += "wait\n";
    }
    script += "wait\n";
    std::string script_path = dir + "/cat.sh";
    if (!write_all(script_path, script))
        return;
    run_command("sh " + shell_quote(script_path));
    for (size_t i = 0; i < items.size(); i++) {
        std::string out = dir + "/" + std::to_string(i);
        Bytes b;
        (*ok)[i] = access((out + ".ok").c_str(), F_OK) == 0 && wt::read_file(out, &b);
        (*data)[i] = wt::as_string(b);
        unlink(out.c_str());
        unlink((out + ".ok").c_str());
    }
    unlink(script_path.c_str());
    rmdir(dir.c_str());
}

/* ntfsls lists exactly the tree's paths with their kinds and sizes, and
 * ntfscat reads every file and every expected stream byte for byte. */
inline ::testing::AssertionResult tree_matches(const std::string &img, const Tree &want,
                                               const std::function<bool(const std::string &)> &read_this = {})
{
    std::vector<OracleEntry> listed;
    if (!oracle_list(img, &listed))
        return ::testing::AssertionFailure() << "ntfsls failed";
    std::map<std::string, const OracleEntry *> got;
    std::ostringstream bad;
    for (const OracleEntry &e : listed) {
        if (!got.emplace(e.path, &e).second)
            bad << "listed twice: " << e.path << "\n";
    }
    for (const auto &[path, e] : got) {
        auto it = want.find(path);
        if (it == want.end())
            bad << "listed but not expected: " << path << "\n";
        else if (it->second.dir != e->dir)
            bad << "wrong kind: " << path << "\n";
        else if (!e->dir && e->size != it->second.data.size())
            bad << "size of " << path << ": " << e->size << ", want " << it->second.data.size() << "\n";
    }
    std::vector<std::pair<std::string, std::string>> items;
    std::vector<const std::string *> wanted;
    for (const auto &[path, node] : want) {
        if (!got.count(path)) {
            bad << "missing: " << path << "\n";
            continue;
        }
        if (node.dir || (read_this && !read_this(path)))
            continue;
        items.emplace_back(path, "");
        wanted.push_back(&node.data);
        for (const auto &[name, value] : node.streams) {
            items.emplace_back(path, name);
            wanted.push_back(&value);
        }
    }
    std::vector<std::string> data;
    std::vector<bool> ok;
    cat_many(img, items, &data, &ok);
    for (size_t i = 0; i < items.size(); i++) {
        std::string what = items[i].first + (items[i].second.empty() ? "" : ":" + items[i].second);
        if (!ok[i])
            bad << "ntfscat failed: " << what << "\n";
        else if (data[i] != *wanted[i])
            bad << "content of " << what << ": "
                << wt::first_difference(Bytes(wanted[i]->begin(), wanted[i]->end()), Bytes(data[i].begin(), data[i].end()))
                << "\n";
    }
    std::string s = bad.str();
    if (!s.empty())
        return ::testing::AssertionFailure() << s;
    return ::testing::AssertionSuccess();
}

/* ntfs_check on a read-only engine mount finds nothing to mend. */
inline ::testing::AssertionResult engine_check_clean(const std::string &img)
{
    FileDevice dev(img, false);
    ntfs_volume *vol = nullptr;
    int rc = dev.ok() ? ntfs_mount(dev.dev(), NTFS_MOUNT_READONLY, &vol) : NTFS_EIO;
    if (rc != 0)
        return ::testing::AssertionFailure() << "read-only mount answered " << rc;
    ntfs_repair_report r;
    rc = ntfs_check(vol, &r);
    ntfs_unmount(vol);
    if (rc != 0 || ntfs_repair_changes(&r) != 0)
        return ::testing::AssertionFailure()
               << "ntfs_check answered " << rc << ": released " << r.clusters_released << " claimed "
               << r.clusters_claimed << " bits " << r.record_bits_fixed << " stray " << r.stray_extents
               << " orphans " << r.orphans_adopted << " duplicates " << r.duplicates_renamed << " indexes "
               << r.directories_rebuilt << " problem \"" << r.problem << "\"";
    return ::testing::AssertionSuccess();
}

/* Everything a test leaves behind must pass (read_this: which files
 * ntfscat reads; all when empty). */
inline ::testing::AssertionResult volume_as(const std::string &img, const Tree &want,
                                            const std::function<bool(const std::string &)> &read_this = {})
{
    ::testing::AssertionResult a = wt::ntfsfix_ok(img);
    if (a)
        a = wt::accounting_ok(img);
    if (a)
        a = tree_matches(img, want, read_this);
    if (a)
        a = engine_check_clean(img);
    return a;
}

/* A private copy of the namespace volume mounted writable, judged when the
 * test ends: ntfsfix -n, cluster accounting, ntfsls and ntfscat against
 * `tree`, and a clean ntfs_check. */
class NameiVolume : public ::testing::Test {
protected:
    void SetUp() override
    {
        NT_REQUIRE_IMAGE();
        img = namei_copy();
        ASSERT_FALSE(img.empty());
        tree = base_tree();
        m.reset(new wt::Mounted(img, 0));
        ASSERT_EQ(0, m->rc);
        vol = m->vol;
    }
    void TearDown() override
    {
        if (!m || !m->vol)
            return;
        EXPECT_EQ(0, m->unmount());
        if (!HasFatalFailure() && !IsSkipped()) {
            EXPECT_TRUE(volume_as(img, tree, [this](const std::string &p) { return worth_reading(p); }));
        }
    }
    /* ntfscat reads every file the test changed, and of the many files
     * alike (/big, the names of /many/base.bin) a sample. */
    bool worth_reading(const std::string &path) const
    {
        static const Tree base = base_tree();
        auto b = base.find(path);
        auto t = tree.find(path);
        if (b == base.end() || t == tree.end() || b->second.data != t->second.data ||
            b->second.streams != t->second.streams)
            return true;
        if (path.rfind("/many/link_", 0) == 0)
            return false;
        if (path.rfind("/big/f", 0) == 0)
            return std::strtoul(path.c_str() + 6, nullptr, 10) % 25 == 0;
        return true;
    }
    uint64_t rec(const std::string &path) { return wt::record_of(vol, path); }
    /* Unmounts and mounts the copy again (writable). */
    void remount()
    {
        ASSERT_EQ(0, m->unmount());
        m.reset(new wt::Mounted(img, 0));
        ASSERT_EQ(0, m->rc);
        vol = m->vol;
    }

    std::string img;
    Tree tree;
    std::unique_ptr<wt::Mounted> m;
    ntfs_volume *vol = nullptr;
};

/* ---- the engine's view -------------------------------------------------------- */

inline uint64_t rec_of(ntfs_volume *vol, const std::string &path)
{
    return wt::record_of(vol, path);
}

/* The names of a folder as the engine lists them: name -> record. */
inline std::map<std::string, uint64_t> names_of(ntfs_volume *vol, uint64_t dir)
{
    std::vector<readtest::ListedEntry> entries;
    std::map<std::string, uint64_t> out;
    if (readtest::list_dir(vol, dir, &entries) < 0)
        return out;
    for (const auto &e : entries)
        if (e.name != "." && e.name != "..")
            out[e.name] = e.record;
    return out;
}

/* One decoded $FILE_NAME of a record. */
struct FileName {
    uint64_t parent;
    uint32_t attributes;
    uint8_t name_space;
    std::u16string name;
};

/* The resident $FILE_NAMEs of a base record, and its link count and flags. */
struct RecordNames {
    uint16_t links = 0;
    uint16_t flags = 0;
    uint16_t sequence = 0;
    std::vector<FileName> names;
};

inline bool record_names(ntfs_volume *vol, uint64_t record, RecordNames *out)
{
    ntfs_cache_entry *e = nullptr;
    if (ntfs_mft_get(vol, record, &e) < 0)
        return false;
    const uint8_t *r = e->data;
    out->links = le16(r + NTFS_REC_LINKS);
    out->flags = le16(r + NTFS_REC_FLAGS);
    out->sequence = le16(r + NTFS_REC_SEQUENCE);
    out->names.clear();
    for (int off = ntfs_rec_attr_first(vol, r); off > 0; off = ntfs_rec_attr_next(vol, r, static_cast<uint32_t>(off))) {
        const uint8_t *a = r + off;
        if (ntfs_attr_type_of(a) != NTFS_AT_FILE_NAME || a[NTFS_ATTR_NONRESIDENT])
            continue;
        const uint8_t *fn = ntfs_attr_value_of(a);
        FileName n;
        n.parent = le64(fn + NTFS_FN_PARENT) & NTFS_REF_MASK;
        n.attributes = le32(fn + NTFS_FN_ATTRIBUTES);
        n.name_space = fn[NTFS_FN_NAMESPACE];
        for (uint32_t i = 0; i < fn[NTFS_FN_NAME_LENGTH]; i++)
            n.name.push_back(static_cast<char16_t>(le16(fn + NTFS_FN_NAME + 2 * i)));
        out->names.push_back(n);
    }
    ntfs_cache_put(vol, e);
    return true;
}

} // namespace nt

#endif
