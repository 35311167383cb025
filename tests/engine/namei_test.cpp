/*
 * Namespace operations on a volume the ntfs-3g mount filled: create,
 * unlink, rename, link, data, times, attributes, label and the soft
 * read-only switch. Every test ends by unmounting and judging the image
 * with the ntfs-3g tools against the model of what it must hold.
 */
#include "namei_support.h"

#include <cctype>
#include <ctime>
#include <functional>

using namespace nt;

namespace {

using Namei = NameiVolume;

/* Moves a path and everything below it in the model. */
void model_move(Tree &t, const std::string &from, const std::string &to)
{
    // The matching entries go into a second map first and are inserted after the walk. Inserting
    // them into the tree being walked could make the loop meet an entry it has just moved, for
    // instance when a folder is renamed to a name that sorts later.
    Tree moved;
    for (auto it = t.begin(); it != t.end();) {
        const std::string &p = it->first;
        // The slash added to the prefix keeps a sibling such as /docs/sub2 out of a move of
        // /docs/sub; the path itself is matched by the equality test.
        if (p == from || p.rfind(from + "/", 0) == 0) {
            // Only the front of the path is replaced. Moving /docs/sub to /empty/sub2 turns
            // /docs/sub/inner into /empty/sub2 plus the part from character 9 on, "/inner".
            moved[to + p.substr(from.size())] = it->second;
            // The reference to the key dies with the entry, so the new path has to be built before
            // this line. The erase returns the next position, which is why this branch does not
            // advance the iterator itself.
            it = t.erase(it);
        } else {
            ++it;
        }
    }
    // An entry already stored under a target path is overwritten, but other entries below the
    // target stay. A rename that replaces something therefore erases the target itself in its
    // model function.
    for (auto &[p, n] : moved)
        t[p] = n;
}

int64_t now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // The seconds are widened before the multiplication, so the product is computed in 64 bits,
    // the same signed nanoseconds since 1970 that ntfs_stat carries.
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

/* A time long past (2019-04-19), on disk and as ntfs_getattr gives it. */
constexpr uint64_t OLD_TIME = 132000000000000000ull;
// NTFS counts 100 ns steps from 1601, while the tests compare nanoseconds from 1970. Subtracting
// the distance between the two epochs leaves 15555264000000000 steps, and times 100 that is
// 1555526400000000000 ns.
constexpr int64_t OLD_NS = (static_cast<int64_t>(OLD_TIME) - 116444736000000000ll) * 100;

/* Sets all four times of a record's $STANDARD_INFORMATION to OLD_TIME, so
 * that a test tells a time that moved whenever the image was made. */
bool set_old_times(ntfs_volume *vol, uint64_t record)
{
    ntfs_cache_entry *e = nullptr;
    if (ntfs_mft_open(vol, record, &e) != 0)
        return false;
    // The finder answers an offset into the record, and anything not above 0 is taken as absent.
    // The function then returns false without having touched the record.
    int off = ntfs_rec_find(vol, e->data, NTFS_AT_STANDARD_INFORMATION, nullptr, 0);
    if (off > 0) {
        uint8_t *v = ntfs_attr_value_of(e->data + off);
        // Each time is a 64-bit little-endian field, so the loop stores the lowest byte first and
        // gives the same result on a host of either byte order.
        for (uint32_t at : {NTFS_SI_CREATION, NTFS_SI_MODIFICATION, NTFS_SI_CHANGE, NTFS_SI_ACCESS})
            for (int i = 0; i < 8; i++)
                v[at + i] = static_cast<uint8_t>(OLD_TIME >> (8 * i));
        // The entry is marked dirty before it is put back, and only when it was changed. The put
        // below runs on both paths, so the entry is released even when the attribute is missing.
        ntfs_cache_dirty(vol, e);
    }
    ntfs_cache_put(vol, e);
    return off > 0;
}

} // namespace

/* ---- create ------------------------------------------------------------------ */

struct NameCase {
    // Holds UTF-8 bytes that may be malformed on purpose. An rc of 0 means the create must succeed
    // and the name then joins the model.
    std::string name;
    int rc;
};

TEST_F(Namei, CreateAcceptsAndRefusesNamesByTheRules)
{
    // Length is limited in UTF-16 units, not in bytes or characters. 253 letters plus this pair
    // make 255 units and fit; 254 plus the pair make 256 and are refused.
    const std::string smile = "\xF0\x9F\x98\x80"; /* U+1F600: two UTF-16 units */
    // In the table, the literal with \x01 is split before its "b" because a hex escape takes every
    // hex digit that follows: unsplit, it would be the single character 0x1B.
    const std::vector<NameCase> cases = {
        {"plain.txt", 0},
        {" leading space", 0},
        {".hidden", 0},
        {"\xCE\xA9mega \xE6\x97\xA5\xE6\x9C\xAC.txt", 0},
        {std::string(255, 'x'), 0},
        {std::string(253, 'e') + smile, 0},
        {"ends.", NTFS_EINVAL},
        {"ends ", NTFS_EINVAL},
        {"a:b", NTFS_EINVAL},
        {"a\"b", NTFS_EINVAL},
        {"a*b", NTFS_EINVAL},
        {"a/b", NTFS_EINVAL},
        {"a<b", NTFS_EINVAL},
        {"a>b", NTFS_EINVAL},
        {"a?b", NTFS_EINVAL},
        {"a\\b", NTFS_EINVAL},
        {"a|b", NTFS_EINVAL},
        {"a\x01" "b", NTFS_EINVAL},
        {"a\x1f", NTFS_EINVAL},
        {".", NTFS_EINVAL},
        {"..", NTFS_EINVAL},
        {"", NTFS_ENOENT},
        {std::string(256, 'y'), NTFS_ENAMETOOLONG},
        {std::string(254, 'e') + smile, NTFS_ENAMETOOLONG},
        {"bad\xC3", NTFS_EILSEQ},
        {"bad\xFF" "x", NTFS_EILSEQ},
        {"A.TXT", NTFS_EEXIST},      /* a.txt is there: same name through $UpCase */
        {"NOTES.txt", NTFS_EEXIST},
        {"sub", NTFS_EEXIST},
    };
    uint64_t docs = rec("/docs");
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.name.size() > 40 ? c.name.substr(0, 20) + "... (" + std::to_string(c.name.size()) + " bytes)"
                                        : c.name);
        // A value no real record has. If it is still there after a refusal, the engine did not
        // write to the output; after a success it must have been replaced.
        uint64_t made = ~0ull;
        EXPECT_EQ(c.rc, ntfs_create(vol, docs, c.name.c_str(), 0, &made));
        if (c.rc == 0) {
            // The first 16 MFT records belong to the system files, so a lower number would mean
            // that one of them had been handed out.
            EXPECT_GE(made, 16u);
            uint64_t found = 0;
            // The lookup shows that the name went into the folder's index as well as into the new
            // record, and that the two agree.
            EXPECT_EQ(0, ntfs_lookup(vol, docs, c.name.c_str(), &found));
            EXPECT_EQ(made, found);
            // Accepted names pile up in the same folder, so later rows run against a fuller index,
            // and the final check of the image expects all of them.
            tree["/docs/" + c.name] = file_node("");
        } else {
            EXPECT_EQ(~0ull, made) << "a refused create stored a record number";
        }
    }
    EXPECT_EQ(NTFS_EINVAL, ntfs_create(vol, docs, nullptr, 0, nullptr));
    EXPECT_EQ(NTFS_EINVAL, ntfs_create(nullptr, docs, "x", 0, nullptr));
    /* The parent must be a folder. */
    EXPECT_EQ(NTFS_ENOTDIR, ntfs_create(vol, rec("/docs/a.txt"), "inside", 0, nullptr));
    EXPECT_EQ(NTFS_ENOTDIR, ntfs_create(vol, rec("/docs/a.txt"), "inside", 1, nullptr));
}

TEST_F(Namei, NewFileAndFolderRecordsSayWhatTheyAre)
{
    uint64_t docs = rec("/docs");
    // The folder's times are pushed far back first, because creating the test image may have
    // touched it moments ago. Without that, the later check that the parent's times moved could
    // pass although the create left them alone.
    ASSERT_TRUE(set_old_times(vol, docs));
    remount();
    ntfs_stat before;
    ASSERT_EQ(0, ntfs_getattr(vol, docs, &before));
    ASSERT_EQ(OLD_NS, before.modification_ns);
    ASSERT_EQ(OLD_NS, before.change_ns);
    // Two seconds of slack allow for a time taken from a coarser clock or rounded down. OLD_NS
    // lies far below this bound, so a time that did not move still fails.
    int64_t t0 = now_ns() - 2000000000;
    uint64_t file = 0, dir = 0;
    ASSERT_EQ(0, ntfs_create(vol, docs, "new file.txt", 0, &file));
    ASSERT_EQ(0, ntfs_create(vol, docs, "new folder", 1, &dir));

    RecordNames f, d;
    ASSERT_TRUE(record_names(vol, file, &f));
    ASSERT_TRUE(record_names(vol, dir, &d));
    EXPECT_EQ(1, f.links);
    EXPECT_EQ(1, d.links);
    // Compared for equality, not masked, so a stray extra flag on the new file fails too.
    EXPECT_EQ(NTFS_RECORD_IN_USE, f.flags);
    EXPECT_EQ(NTFS_RECORD_IN_USE | NTFS_RECORD_IS_DIRECTORY, d.flags);
    ASSERT_EQ(1u, f.names.size());
    ASSERT_EQ(1u, d.names.size());
    EXPECT_EQ(NTFS_NS_POSIX, f.names[0].name_space);
    EXPECT_EQ(NTFS_NS_POSIX, d.names[0].name_space);
    EXPECT_EQ(docs, f.names[0].parent);
    EXPECT_EQ(u"new file.txt", f.names[0].name);
    EXPECT_EQ(0x20u, f.names[0].attributes);
    EXPECT_EQ(0x10000000u, d.names[0].attributes);

    ntfs_stat fs, ds, after;
    ASSERT_EQ(0, ntfs_getattr(vol, file, &fs));
    ASSERT_EQ(0, ntfs_getattr(vol, dir, &ds));
    EXPECT_EQ(NTFS_KIND_FILE, fs.kind);
    EXPECT_EQ(NTFS_KIND_DIR, ds.kind);
    EXPECT_EQ(0x20u, fs.dos_attributes & 0xFFFF);
    // The low 16 bits are compared with 0x10 masked out, so the check holds whether or not
    // ntfs_getattr adds the directory bit to what the record stores.
    EXPECT_EQ(0u, ds.dos_attributes & 0xFFFF & ~0x10u) << "a new folder's $STANDARD_INFORMATION attributes are 0";
    EXPECT_EQ(0u, fs.size);
    for (const ntfs_stat *s : {&fs, &ds}) {
        EXPECT_GE(s->creation_ns, t0);
        // All four times have to be equal, which holds when one clock reading is used for the
        // whole create; separate readings could differ by some 100 ns steps.
        EXPECT_EQ(s->creation_ns, s->modification_ns);
        EXPECT_EQ(s->creation_ns, s->change_ns);
        EXPECT_EQ(s->creation_ns, s->access_ns);
    }
    /* The parent's modification and change times moved. */
    ASSERT_EQ(0, ntfs_getattr(vol, docs, &after));
    EXPECT_GE(after.modification_ns, t0);
    EXPECT_GE(after.change_ns, t0);

    /* The new folder is a working folder; the new file takes data. */
    uint64_t inner = 0;
    // The folder's record number is used straight from the create, with no lookup between, so its
    // index has to be usable at once.
    ASSERT_EQ(0, ntfs_create(vol, dir, "inner.txt", 0, &inner));
    const std::string data = rnd(40, 9000);
    ASSERT_EQ(static_cast<int64_t>(data.size()), ntfs_write(vol, inner, 0, data.data(), data.size()));
    ASSERT_EQ(0, ntfs_sync(vol));

    /* Security id: copied from the parent's $STANDARD_INFORMATION. */
    {
        // Both records are held at the same time, since the values are compared in place and not
        // copied. The two puts at the end of the block release them.
        ntfs_cache_entry *p = nullptr, *c = nullptr;
        ASSERT_EQ(0, ntfs_mft_open(vol, docs, &p));
        ASSERT_EQ(0, ntfs_mft_open(vol, file, &c));
        int po = ntfs_rec_find(vol, p->data, NTFS_AT_STANDARD_INFORMATION, nullptr, 0);
        int co = ntfs_rec_find(vol, c->data, NTFS_AT_STANDARD_INFORMATION, nullptr, 0);
        ASSERT_GT(po, 0);
        ASSERT_GT(co, 0);
        // The long form of $STANDARD_INFORMATION is 72 bytes and has the security id at offset 52.
        // The older 48-byte form ends before that field, so the ids are compared only when the
        // parent's value is long enough.
        EXPECT_EQ(72u, ntfs_attr_value_length_of(c->data + co));
        if (ntfs_attr_value_length_of(p->data + po) >= 72) {
            EXPECT_EQ(le32(ntfs_attr_value_of(p->data + po) + 52), le32(ntfs_attr_value_of(c->data + co) + 52));
        }
        ntfs_cache_put(vol, p);
        ntfs_cache_put(vol, c);
    }
    tree["/docs/new file.txt"] = file_node("");
    tree["/docs/new folder"] = dir_node();
    tree["/docs/new folder/inner.txt"] = file_node(data);

    /* ntfsinfo reads the same. */
    ASSERT_EQ(0, m->unmount());
    // The tool reads the image file and not the engine's cache, so it can be asked only after the
    // unmount. The whole dump serves as the failure message.
    std::string dump = wt::info_file(img, "/docs/new file.txt");
    EXPECT_NE(std::string::npos, wt::info_attr(dump, "$FILE_NAME").find("POSIX")) << dump;
    dump = wt::info_file(img, "/docs/new folder");
    EXPECT_NE(std::string::npos, dump.find("$INDEX_ROOT")) << dump;
}

TEST_F(Namei, CreateManyNamesInOneFolder)
{
    uint64_t empty = rec("/empty");
    // The numbers arrive out of order but never repeat, since 7919 shares no factor with 1000: i =
    // 1, 2, 3 give 919, 838, 757. Entries are thus inserted all over the index and not just at its
    // end, and no create can meet an existing name.
    for (int i = 0; i < 200; i++) {
        std::string name = "entry_" + std::to_string(i * 7919 % 1000) + "_with_some_length.txt";
        uint64_t r = 0;
        ASSERT_EQ(0, ntfs_create(vol, empty, name.c_str(), 0, &r)) << name;
        std::string data = name + "\n";
        ASSERT_EQ(static_cast<int64_t>(data.size()), ntfs_write(vol, r, 0, data.data(), data.size()));
        tree["/empty/" + name] = file_node(data);
    }
    // Nearly 12000 bytes of name text cannot stay in an index root inside a file record of 1 or 4
    // KiB, so this listing also walks index blocks that the creates had to add and split.
    EXPECT_EQ(200u, names_of(vol, empty).size());
}

/* ---- unlink --------------------------------------------------------------------- */

TEST_F(Namei, UnlinkRefusesAndChangesNothing)
{
    struct Case {
        std::string parent;
        const char *name;
        int rc;
    };
    const Case cases[] = {
        {"/docs", nullptr, NTFS_EINVAL}, {"/docs", "", NTFS_ENOENT},        {"/docs", ".", NTFS_EINVAL},
        {"/docs", "..", NTFS_EINVAL},    {"/docs", "missing", NTFS_ENOENT}, {"", "$MFT", NTFS_EPERM},
        {"", "$Volume", NTFS_EPERM},     {"/docs", "sub", NTFS_ENOTEMPTY},  {"", "docs", NTFS_ENOTEMPTY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.parent + "/" + (c.name ? c.name : "(null)"));
        // An empty parent in the table stands for the root, which is addressed by its fixed record
        // number and not looked up by path.
        uint64_t parent = c.parent.empty() ? NTFS_ROOT_RECORD : rec(c.parent);
        EXPECT_EQ(c.rc, ntfs_unlink(vol, parent, c.name));
    }
    EXPECT_EQ(NTFS_EINVAL, ntfs_unlink(nullptr, NTFS_ROOT_RECORD, "data.bin"));
}

TEST_F(Namei, UnlinkLastNameRetiresTheRecordAndFreesItsClusters)
{
    // The record number is taken while the path still resolves; after the unlink it is the only
    // way back to the retired record.
    uint64_t data = rec("/data.bin");
    ntfs_statfs_info st;
    ASSERT_EQ(0, ntfs_statfs(vol, &st));
    uint64_t free_before = st.free_clusters;
    RecordNames before;
    ASSERT_TRUE(record_names(vol, data, &before));
    ASSERT_EQ(0, ntfs_unlink(vol, NTFS_ROOT_RECORD, "data.bin"));
    tree.erase("/data.bin");
    uint64_t r = 0;
    EXPECT_EQ(NTFS_ENOENT, ntfs_lookup(vol, NTFS_ROOT_RECORD, "data.bin", &r));
    ASSERT_EQ(0, ntfs_sync(vol));
    ASSERT_EQ(0, ntfs_statfs(vol, &st));
    // 40000 / 4096 is 9.77, so the file held 10 whole clusters. The comparison is exact: a cluster
    // leaked, or one freed beyond the file's own, fails it.
    EXPECT_EQ(free_before + 10, st.free_clusters) << "40000 bytes in 4 KiB clusters";

    /* The retired record: not in use, the next sequence number, its name and
     * data still readable for the deleted-file scan. */
    Bytes raw(vol->record_size);
    // The raw read returns the record although it is no longer in use, and it comes after the
    // sync, so it shows what the unlink stored.
    ASSERT_EQ(0, ntfs_mft_read_raw(vol, data, raw.data()));
    EXPECT_EQ(0, le16(&raw[NTFS_REC_FLAGS]) & NTFS_RECORD_IN_USE);
    // The old number plus 1 is an int, and the cast brings it back to the 16 bits of the field.
    // The change of sequence makes references that still carry the old number recognisably stale.
    EXPECT_EQ(static_cast<uint16_t>(before.sequence + 1), le16(&raw[NTFS_REC_SEQUENCE]));
    EXPECT_GT(ntfs_rec_find(vol, raw.data(), NTFS_AT_FILE_NAME, nullptr, 0), 0);
    EXPECT_GT(ntfs_rec_find(vol, raw.data(), NTFS_AT_DATA, nullptr, 0), 0);
    // The callback captures nothing, so it can be passed as a plain function pointer; what it
    // looks for and what it finds travel through the user pointer in this struct.
    struct Found {
        uint64_t record;
        bool seen;
        std::string name;
    } found{data, false, ""};
    ASSERT_EQ(0, ntfs_deleted_scan(
                     vol,
                     [](void *user, const ntfs_deleted *d) -> int {
                         Found *f = static_cast<Found *>(user);
                         if (d->record == f->record) {
                             f->seen = true;
                             // The name is copied into a string, so the check after the scan does
                             // not depend on how long the entry passed to the callback lives.
                             f->name = d->name;
                         }
                         return 0;
                     },
                     &found, nullptr, nullptr));
    EXPECT_TRUE(found.seen);
    EXPECT_EQ("data.bin", found.name);
}

TEST_F(Namei, UnlinkEmptyFolderAndOneOfTwoLinks)
{
    uint64_t inner = rec("/docs/sub/inner");
    ASSERT_EQ(0, ntfs_unlink(vol, rec("/docs/sub"), "inner"));
    tree.erase("/docs/sub/inner");
    RecordNames r;
    ASSERT_TRUE(record_names(vol, inner, &r));
    // The record is reached by its number, taken before the unlink, because the path is gone. A
    // folder has one link, so removing its name has to retire the record at once.
    EXPECT_EQ(0, r.flags & NTFS_RECORD_IN_USE);

    uint64_t t = rec("/links/t.bin");
    ASSERT_EQ(0, ntfs_unlink(vol, rec("/links"), "u.bin"));
    tree.erase("/links/u.bin");
    ASSERT_TRUE(record_names(vol, t, &r));
    // The file was opened by its other name, t.bin. The record has to survive with that name
    // alone, which tells dropping a link from deleting the file.
    EXPECT_EQ(1, r.links);
    ASSERT_EQ(1u, r.names.size());
    EXPECT_EQ(u"t.bin", r.names[0].name);
    EXPECT_EQ(NTFS_RECORD_IN_USE, r.flags);
}

/* Win32 and DOS names come in pairs: removing either removes both. */
TEST_F(Namei, UnlinkTakesTheDosPartnerAlong)
{
    uint64_t dos = rec("/dos");
    uint64_t lf = rec("/dos/LongFileName.txt");
    uint64_t r = 0;
    ASSERT_EQ(0, ntfs_lookup(vol, dos, "LONGFI~1.TXT", &r)) << "the image has no DOS name";
    EXPECT_EQ(lf, r);
    RecordNames names;
    ASSERT_TRUE(record_names(vol, lf, &names));
    // The three links are the Win32 name, its DOS partner and the separate name link.txt. The last
    // one keeps the record alive below, so what the unlink did to the names can be read from it.
    ASSERT_EQ(3, names.links);

    ASSERT_EQ(0, ntfs_unlink(vol, dos, "LongFileName.txt"));
    EXPECT_EQ(NTFS_ENOENT, ntfs_lookup(vol, dos, "LONGFI~1.TXT", &r));
    EXPECT_EQ(NTFS_ENOENT, ntfs_lookup(vol, dos, "LongFileName.txt", &r));
    ASSERT_TRUE(record_names(vol, lf, &names));
    EXPECT_EQ(1, names.links) << "a Win32 name and its DOS partner count 2";
    ASSERT_EQ(1u, names.names.size());
    EXPECT_EQ(u"link.txt", names.names[0].name);
    tree.erase("/dos/LongFileName.txt");

    /* Through the DOS name: the Win32 one goes too, and the file with it. */
    uint64_t another = rec("/dos/Another File.txt");
    // This file has no name besides the pair. Removing both brings the link count to 0, and the
    // record has to be retired although the caller named the DOS half.
    ASSERT_EQ(0, ntfs_unlink(vol, dos, "ANOTHE~1.TXT"));
    EXPECT_EQ(NTFS_ENOENT, ntfs_lookup(vol, dos, "Another File.txt", &r));
    ASSERT_TRUE(record_names(vol, another, &names));
    EXPECT_EQ(0, names.flags & NTFS_RECORD_IN_USE);
    tree.erase("/dos/Another File.txt");
}

/* When the partner's entry cannot be removed, the unlink fails and the
 * name stays: the index never lists half a pair. */
TEST_F(Namei, UnlinkFailsWholeWhenTheDosPartnerCannotBeRemoved)
{
    uint64_t dos = rec("/dos");
    uint64_t lf = rec("/dos/LongFileName.txt");
    /* Take the DOS entry out of the index behind the engine's back. */
    const std::u16string short_name = u"LONGFI~1.TXT";
    // The engine takes names as uint16_t units, and char16_t is a distinct type, so the characters
    // are copied over instead of the pointer being cast.
    std::vector<uint16_t> units(short_name.begin(), short_name.end());
    Bytes dos_value;
    {
        ntfs_cache_entry *e = nullptr;
        ASSERT_EQ(0, ntfs_mft_open(vol, lf, &e));
        int off = ntfs_find_name_attr(vol, e->data, dos, units.data(), static_cast<uint32_t>(units.size()));
        ASSERT_GT(off, 0);
        const uint8_t *v = ntfs_attr_value_of(e->data + off);
        // The complete $FILE_NAME value is copied before the entry is released, because the index
        // entry taken out below is rebuilt from exactly these bytes at the end of the test.
        dos_value.assign(v, v + ntfs_attr_value_length_of(e->data + off));
        ntfs_cache_put(vol, e);
    }
    RecordNames names;
    ASSERT_TRUE(record_names(vol, lf, &names));
    // A file reference holds the record number in its low 48 bits and the sequence number in the
    // top 16: record 70 with sequence 2 gives 0x0002000000000046. The cast comes before the shift,
    // which would otherwise run past the width of an int.
    uint64_t ref = lf | (static_cast<uint64_t>(names.sequence) << 48);
    // Only the index entry goes; the record keeps its three $FILE_NAME attributes. The unlink will
    // therefore find a DOS partner in the record that it cannot find in the folder.
    ASSERT_EQ(0, ntfs_dir_remove(vol, dos, units.data(), static_cast<uint32_t>(units.size())));

    int rc = ntfs_unlink(vol, dos, "LongFileName.txt");
    // Any error code will do. What counts is the state afterwards: the Win32 name still resolves,
    // and the record still has three names and a matching count.
    EXPECT_LT(rc, 0) << "a DOS partner that could not be removed was ignored";
    uint64_t r = 0;
    EXPECT_EQ(0, ntfs_lookup(vol, dos, "LongFileName.txt", &r));
    EXPECT_EQ(lf, r);
    ASSERT_TRUE(record_names(vol, lf, &names));
    EXPECT_EQ(3, names.links);
    EXPECT_EQ(3u, names.names.size());
    // The error must be one the engine recovered from. A volume marked as failed would also refuse
    // the insert that repairs the index.
    EXPECT_EQ(0, vol->failed);

    /* Put the DOS entry back: the volume is then exactly as before. */
    ASSERT_EQ(0, ntfs_dir_insert(vol, dos, dos_value.data(), dos_value.size(), ref));
}

/* "a" and "A" are two files: each name reaches its own. */
TEST_F(Namei, CaseTwinsKeepTheirOwnFilesThroughUnlink)
{
    uint64_t cs = rec("/case");
    uint64_t lower = 0, upper = 0;
    ASSERT_EQ(0, ntfs_lookup(vol, cs, "a", &lower));
    ASSERT_EQ(0, ntfs_lookup(vol, cs, "A", &upper));
    // The rest of the test means nothing unless an exact spelling wins over a match through case
    // folding, so this is asserted before anything is removed.
    ASSERT_NE(lower, upper);
    ASSERT_EQ(0, ntfs_unlink(vol, cs, "A"));
    tree.erase("/case/A");
    uint64_t r = 0;
    ASSERT_EQ(0, ntfs_lookup(vol, cs, "a", &r));
    EXPECT_EQ(lower, r);
    Bytes got;
    ASSERT_TRUE(wt::engine_read(vol, r, &got));
    // The content is compared as well as the record number, so damage to the surviving twin's data
    // would show.
    EXPECT_EQ("lower\n", wt::as_string(got));
}

/* An unlink bound to a record removes the name only when it leads there:
 * the case twin's name is refused as stale and both files stay. */
TEST_F(Namei, UnlinkOfARecordRefusesANameThatLeadsElsewhere)
{
    uint64_t cs = rec("/case");
    uint64_t lower = 0, upper = 0;
    ASSERT_EQ(0, ntfs_lookup(vol, cs, "a", &lower));
    ASSERT_EQ(0, ntfs_lookup(vol, cs, "A", &upper));
    // "a" leads to the lower-case file, so binding it to the upper one must fail, and the next
    // line tries the reverse. A missing name answers ENOENT whatever record is given.
    EXPECT_EQ(NTFS_ESTALE, ntfs_unlink_record(vol, cs, "a", upper));
    EXPECT_EQ(NTFS_ESTALE, ntfs_unlink_record(vol, cs, "A", lower));
    EXPECT_EQ(NTFS_ENOENT, ntfs_unlink_record(vol, cs, "missing", lower));
    uint64_t r = 0;
    ASSERT_EQ(0, ntfs_lookup(vol, cs, "A", &r));
    EXPECT_EQ(upper, r);
    // With the right record the same call succeeds, which shows that the refusals above came from
    // the mismatch and not from the twins as such.
    ASSERT_EQ(0, ntfs_unlink_record(vol, cs, "a", lower));
    tree.erase("/case/a");
    ASSERT_EQ(0, ntfs_lookup(vol, cs, "a", &r));
    EXPECT_EQ(upper, r) << "\"a\" now finds its twin through case folding";
}

/* ---- rename ------------------------------------------------------------------------ */

TEST_F(Namei, RenameRefusesAndChangesNothing)
{
    // The parents are paths, with "" for the root. When two things are wrong at once the expected
    // code also fixes the order of the checks: an empty old name with a null new name has to
    // report the old name's ENOENT.
    struct Case {
        const char *what;
        std::string old_parent;
        const char *old_name;
        std::string new_parent;
        const char *new_name;
        int rc;
    };
    const Case cases[] = {
        {"NULL old name", "/docs", nullptr, "/docs", "x", NTFS_EINVAL},
        {"NULL new name", "/docs", "a.txt", "/docs", nullptr, NTFS_EINVAL},
        {"empty old name", "/docs", "", "/docs", "x", NTFS_ENOENT},
        {"empty new name", "/docs", "a.txt", "/docs", "", NTFS_ENOENT},
        {"old name's error first", "/docs", "", "/docs", nullptr, NTFS_ENOENT},
        {"invalid new name", "/docs", "a.txt", "/docs", "x:y", NTFS_EINVAL},
        {"new name ends in a dot", "/docs", "a.txt", "/docs", "x.", NTFS_EINVAL},
        {"new name too long", "/docs", "a.txt", "/docs", nullptr, NTFS_ENAMETOOLONG},
        {"old name missing", "/docs", "missing.txt", "/docs", "x", NTFS_ENOENT},
        {"system record", "", "$MFT", "/docs", "x", NTFS_EPERM},
        {"system record as target", "/docs", "a.txt", "", "$Bitmap", NTFS_EPERM},
        {"file onto folder", "/docs", "a.txt", "/docs", "sub", NTFS_EISDIR},
        {"folder onto file", "/docs", "sub", "/docs", "a.txt", NTFS_ENOTDIR},
        {"onto a folder that is not empty", "", "empty", "", "docs", NTFS_ENOTEMPTY},
        {"folder into its own child", "", "docs", "/docs/sub", "x", NTFS_EINVAL},
        {"folder into its grandchild", "", "docs", "/docs/sub/inner", "docs", NTFS_EINVAL},
        {"new parent is a file", "/docs", "a.txt", "/data.bin", "x", NTFS_ENOTDIR},
    };
    const std::string too_long(256, 'z');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t op = c.old_parent.empty() ? NTFS_ROOT_RECORD : rec(c.old_parent);
        uint64_t np = c.new_parent.empty() ? NTFS_ROOT_RECORD : rec(c.new_parent);
        // The row for the overlong name holds null in the table, and the expected code selects the
        // 256-unit string here. The other null rows expect different codes and pass null on to the
        // engine.
        const char *new_name = c.rc == NTFS_ENAMETOOLONG ? too_long.c_str() : c.new_name;
        EXPECT_EQ(c.rc, ntfs_rename(vol, op, c.old_name, np, new_name));
    }
    EXPECT_EQ(NTFS_EINVAL, ntfs_rename(nullptr, 5, "a", 5, "b"));
    // A refusal is an ordinary answer. It must not put the volume into the failed state, in which
    // later changes are refused with EIO.
    EXPECT_EQ(0, vol->failed);
}

// One successful rename and what it does to the model. Here "/" stands for the root, unlike in the
// table of refusals, and the label also becomes the test's name.
struct RenameCase {
    const char *what;
    std::string old_parent, old_name, new_parent, new_name;
    std::function<void(Tree &)> model;
};

// GoogleTest finds this overload by argument type and shows the label when a case fails; without
// it the struct would be printed as raw bytes.
void PrintTo(const RenameCase &c, std::ostream *os) { *os << c.what; }

// Combines the mounted-volume fixture with the parameter, so every case gets a freshly set up
// volume and starts from the same tree.
class RenameMoves : public Namei, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenameMoves, AsTheModelSays)
{
    const RenameCase &c = GetParam();
    uint64_t op = c.old_parent == "/" ? NTFS_ROOT_RECORD : rec(c.old_parent);
    uint64_t np = c.new_parent == "/" ? NTFS_ROOT_RECORD : rec(c.new_parent);
    // The record number is noted before the rename. Finding the same number under the new name
    // shows that the file was moved and not copied, and that a replaced target's record is no
    // longer the one reached.
    uint64_t src = 0;
    ASSERT_EQ(0, ntfs_lookup(vol, op, c.old_name.c_str(), &src));
    ASSERT_EQ(0, ntfs_rename(vol, op, c.old_name.c_str(), np, c.new_name.c_str()));
    uint64_t r = 0;
    ASSERT_EQ(0, ntfs_lookup(vol, np, c.new_name.c_str(), &r));
    EXPECT_EQ(src, r);
    /* The file's own $FILE_NAME says the new name and parent. */
    RecordNames names;
    ASSERT_TRUE(record_names(vol, src, &names));
    // UTF-8 never needs fewer bytes than UTF-16 needs units: three bytes make one unit and four
    // bytes make two. The byte length plus one is therefore always room enough.
    std::vector<uint16_t> want(c.new_name.size() + 1);
    int n = ntfs_utf8_to_utf16(c.new_name.c_str(), want.data(), want.size());
    ASSERT_GT(n, 0);
    bool seen = false;
    // All names are searched, because a file with several links keeps the others next to the
    // renamed one. Parent and spelling must match in the same attribute.
    for (const FileName &fn : names.names)
        seen = seen || (fn.parent == np && fn.name == std::u16string(want.begin(), want.begin() + n));
    EXPECT_TRUE(seen);
    EXPECT_EQ(0, vol->failed);
    c.model(tree);
}

// 251 letters and the 4 of ".txt" make 255 units, the longest name allowed. As a variable of
// static storage it can be used in the model function without a capture.
const std::string kLong255 = std::string(251, 'n') + ".txt";

INSTANTIATE_TEST_SUITE_P(
    Namei, RenameMoves,
    ::testing::Values(
        RenameCase{"same folder", "/docs", "a.txt", "/docs", "alpha.txt",
                   [](Tree &t) { model_move(t, "/docs/a.txt", "/docs/alpha.txt"); }},
        RenameCase{"other folder", "/docs", "a.txt", "/empty", "a.txt",
                   [](Tree &t) { model_move(t, "/docs/a.txt", "/empty/a.txt"); }},
        RenameCase{"folder with its tree", "/docs", "sub", "/empty", "sub2",
                   [](Tree &t) { model_move(t, "/docs/sub", "/empty/sub2"); }},
        RenameCase{"folder up to the root", "/docs/sub", "inner", "/", "inner",
                   [](Tree &t) { model_move(t, "/docs/sub/inner", "/inner"); }},
        RenameCase{"onto a file, whose clusters go", "/docs", "a.txt", "/", "data.bin",
                   [](Tree &t) {
                       // The replaced file has to leave the model before the move: erasing
                       // afterwards would take away the file that was just put under this path.
                       t.erase("/data.bin");
                       model_move(t, "/docs/a.txt", "/data.bin");
                   }},
        RenameCase{"onto an empty folder", "/docs/sub", "inner", "/", "empty",
                   [](Tree &t) {
                       // As with a replaced file, the erase comes first. The old folder is empty,
                       // so there are no entries below it to remove.
                       t.erase("/empty");
                       model_move(t, "/docs/sub/inner", "/empty");
                   }},
        RenameCase{"spelling only", "/docs", "a.txt", "/docs", "A.TXT",
                   [](Tree &t) { model_move(t, "/docs/a.txt", "/docs/A.TXT"); }},
        RenameCase{"into a folder over INDX blocks", "/docs", "notes.txt", "/big", "f075.txt.notes",
                   [](Tree &t) { model_move(t, "/docs/notes.txt", "/big/f075.txt.notes"); }},
        RenameCase{"a longest name", "/big", "f000.txt", "/big", kLong255,
                   [](Tree &t) { model_move(t, "/big/f000.txt", "/big/" + kLong255); }},
        RenameCase{"a Win32 name drops its DOS partner", "/dos", "Another File.txt", "/docs", "renamed.txt",
                   [](Tree &t) { model_move(t, "/dos/Another File.txt", "/docs/renamed.txt"); }},
        RenameCase{"through the DOS name", "/dos", "LONGFI~1.TXT", "/dos", "via dos.txt",
                   [](Tree &t) { model_move(t, "/dos/LongFileName.txt", "/dos/via dos.txt"); }},
        RenameCase{"onto a Win32 name with a DOS partner", "/docs", "a.txt", "/dos", "Another File.txt",
                   [](Tree &t) {
                       // Only the long name is erased and set again. The DOS partner of the
                       // replaced file goes along with it and has no path of its own in these
                       // model changes.
                       t.erase("/dos/Another File.txt");
                       model_move(t, "/docs/a.txt", "/dos/Another File.txt");
                   }},
        RenameCase{"lower-case twin away", "/case", "a", "/case", "b",
                   [](Tree &t) { model_move(t, "/case/a", "/case/b"); }},
        RenameCase{"upper-case twin to another folder", "/case", "A", "/empty", "A",
                   [](Tree &t) { model_move(t, "/case/A", "/empty/A"); }},
        RenameCase{"one twin onto the other", "/case", "A", "/case", "a",
                   [](Tree &t) {
                       // The name "a" stays and now leads to the upper-case file's content. The
                       // copy has to come before the erase, or there would be nothing left to
                       // copy.
                       t["/case/a"] = t["/case/A"];
                       t.erase("/case/A");
                   }},
        RenameCase{"one of two links onto a third name", "/links", "u.bin", "/docs", "u.bin",
                   [](Tree &t) { model_move(t, "/links/u.bin", "/docs/u.bin"); }}),
    [](const ::testing::TestParamInfo<RenameCase> &info) {
        std::string s;
        // GoogleTest allows only letters, digits and underscores in a test name, so "lower-case
        // twin away" becomes lower_case_twin_away. Labels must stay distinct after this. The cast
        // is needed because isalnum is undefined for negative char values.
        for (const char *p = info.param.what; *p; p++)
            s += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return s;
    });

/* The DOS partner of a renamed pair is gone from the record and the index;
 * the link count drops by one. */
TEST_F(Namei, RenameOfAPairKeepsOnePosixName)
{
    uint64_t dos = rec("/dos"), lf = rec("/dos/LongFileName.txt");
    // The rename is asked for through the DOS half and must still treat both halves as one name:
    // three names become plain.txt and link.txt, hence the count of 2.
    ASSERT_EQ(0, ntfs_rename(vol, dos, "LONGFI~1.TXT", dos, "plain.txt"));
    model_move(tree, "/dos/LongFileName.txt", "/dos/plain.txt");
    RecordNames names;
    ASSERT_TRUE(record_names(vol, lf, &names));
    EXPECT_EQ(2, names.links);
    ASSERT_EQ(2u, names.names.size());
    for (const FileName &fn : names.names)
        EXPECT_NE(NTFS_NS_DOS, fn.name_space);
    uint64_t r = 0;
    EXPECT_EQ(NTFS_ENOENT, ntfs_lookup(vol, dos, "LONGFI~1.TXT", &r));
    EXPECT_EQ(NTFS_ENOENT, ntfs_lookup(vol, dos, "LongFileName.txt", &r));
}

/* Renaming a name onto another name of the same file changes nothing. */
TEST_F(Namei, RenameOntoAnotherLinkOfTheSameFileDoesNothing)
{
    uint64_t links = rec("/links");
    uint64_t t = rec("/links/t.bin");
    // Success without any change is what POSIX asks of a rename between two links of one file. The
    // model is left alone, so the check of the image expects both names to be there still.
    ASSERT_EQ(0, ntfs_rename(vol, links, "t.bin", links, "u.bin"));
    ASSERT_EQ(0, ntfs_rename(vol, links, "t.bin", links, "t.bin"));
    // The same with a source that is one half of a Win32 and DOS pair: the pair has to survive,
    // since this rename must not turn it into a single name either.
    ASSERT_EQ(0, ntfs_rename(vol, rec("/dos"), "LongFileName.txt", rec("/dos"), "link.txt"));
    RecordNames names;
    ASSERT_TRUE(record_names(vol, t, &names));
    EXPECT_EQ(2, names.links);
    EXPECT_EQ(2u, names.names.size());
}

/* Names of a file spread over extension records change wherever they are
 * held: removed (from the base record and from extension records alike),
 * renamed and added; the volume stays whole for the ntfs-3g tools. */
TEST_F(Namei, NamesUnderAnAttributeListChangeWhereverTheyAreHeld)
{
    uint64_t many = rec("/many");
    uint64_t base = rec("/many/base.bin");
    ntfs_cache_entry *e = nullptr;
    ASSERT_EQ(0, ntfs_mft_open(vol, base, &e));
    // The answer is kept in a variable and the entry released before the assertion, so that a
    // failing assertion, which leaves the function, does not leave the record held.
    bool listed = ntfs_rec_has_attr_list(vol, e->data);
    ntfs_cache_put(vol, e);
    ASSERT_TRUE(listed) << "the image's /many/base.bin has no attribute list";
    std::vector<std::string> links = many_links();
    // Every third link goes, beginning with the first, which spreads the removals over the records
    // that hold the names. The links hold full paths, and substr(6) cuts off "/many/".
    for (size_t i = 0; i < links.size(); i += 3) {
        EXPECT_EQ(0, ntfs_unlink(vol, many, links[i].substr(6).c_str())) << links[i];
        tree.erase(links[i]);
    }
    EXPECT_EQ(0, ntfs_unlink(vol, many, "base.bin"));
    // The file's model node is copied before its entry is erased, because the name added further
    // down has to carry the same content. The file itself lives on under its remaining links.
    Node file = tree["/many/base.bin"];
    tree.erase("/many/base.bin");
    // The last link and links[1] are used for the renames; neither may be among those the loop
    // removed, so a change to the number of links or the step has to respect this.
    std::string far_name = links.back().substr(6);
    EXPECT_EQ(0, ntfs_rename(vol, many, far_name.c_str(), many, "short.bin"));
    model_move(tree, "/many/" + far_name, "/many/short.bin");
    // A rename into another folder with a name of 206 units: the new $FILE_NAME is far larger than
    // a short one, so room has to be found for it again.
    EXPECT_EQ(0, ntfs_rename(vol, many, links[1].substr(6).c_str(), NTFS_ROOT_RECORD, ("moved " + std::string(200, 'm')).c_str()));
    model_move(tree, links[1], "/moved " + std::string(200, 'm'));
    EXPECT_EQ(0, ntfs_link(vol, base, many, "one more"));
    tree["/many/one more"] = file;
    ntfs_stat st;
    ASSERT_EQ(0, ntfs_getattr(vol, base, &st));
    // The links and base.bin make size + 1 names. Four links and base.bin go, one name is added
    // and the renames change nothing, which leaves size - 3.
    EXPECT_EQ(links.size() - 4 + 1, st.links); /* 4 of the links and base.bin gone, one added */
    EXPECT_EQ(0, vol->failed);
}

/* The cycle check refuses a folder move when it cannot follow the new
 * parent's ancestry: a parent that does not read, or a loop. */
TEST_F(Namei, RenameCycleCheckRefusesWhenTheWayUpIsBroken)
{
    uint64_t sub = rec("/docs/sub"), inner = rec("/docs/sub/inner");
    /* Points the $FILE_NAME parent of `dir` at `parent`; answers the old value. */
    auto set_parent = [&](uint64_t dir, uint64_t parent_ref) -> uint64_t {
        // The parent reference is changed in the cached copy and the entry is not marked dirty.
        // The engine sees the broken ancestry as long as that copy is in use, and the original
        // values are put back before the test goes on.
        ntfs_cache_entry *e = nullptr;
        EXPECT_EQ(0, ntfs_mft_open(vol, dir, &e));
        int off = ntfs_rec_find(vol, e->data, NTFS_AT_FILE_NAME, nullptr, 0);
        EXPECT_GT(off, 0);
        uint8_t *fn = ntfs_attr_value_of(e->data + off);
        uint64_t old = le64(fn + NTFS_FN_PARENT);
        put64(fn + NTFS_FN_PARENT, parent_ref);
        ntfs_cache_put(vol, e);
        return old;
    };
    /* A record that is not in use. */
    uint64_t unused = 0;
    // The MFT bitmap has one bit per record: record 27 is bit 3 of byte 3. The search begins at 24
    // to stay clear of the reserved records, and 0 can mean "none yet" because that is the $MFT
    // itself.
    for (uint64_t n = 24; n < vol->record_count && !unused; n++)
        if (!((vol->mft_bitmap[n >> 3] >> (n & 7)) & 1))
            unused = n;
    ASSERT_NE(0u, unused);
    // The full old reference is kept, sequence number included, because the values written here
    // are bare record numbers and would not do as a repair.
    uint64_t old_inner = set_parent(inner, unused);
    EXPECT_EQ(NTFS_EINVAL, ntfs_rename(vol, NTFS_ROOT_RECORD, "empty", inner, "moved"))
        << "a move below a folder whose ancestry does not read was allowed";
    /* A loop: sub's parent is inner, inner's is sub. */
    set_parent(inner, sub);
    // What set_parent answered for inner just above is dropped on purpose: it is the unused record
    // from the first half, and the real parent is already in old_inner. Without a bound on the
    // climb, the rename below would never return.
    uint64_t old_sub = set_parent(sub, inner);
    EXPECT_EQ(NTFS_EINVAL, ntfs_rename(vol, NTFS_ROOT_RECORD, "empty", inner, "moved"))
        << "a move below a folder whose ancestry loops was allowed";
    // Both references are restored before anything else is done, or the move below would be
    // refused and the names would no longer match the index.
    set_parent(sub, old_sub);
    set_parent(inner, old_inner);
    /* Mended, the same move works. */
    ASSERT_EQ(0, ntfs_rename(vol, NTFS_ROOT_RECORD, "empty", inner, "moved"));
    model_move(tree, "/empty", "/docs/sub/inner/moved");
    EXPECT_EQ(0, vol->failed);
}

/* ---- link ------------------------------------------------------------------------- */

TEST_F(Namei, LinkRefusesAndChangesNothing)
{
    uint64_t a = rec("/docs/a.txt"), docs = rec("/docs");
    EXPECT_EQ(NTFS_EINVAL, ntfs_link(vol, a, docs, nullptr));
    EXPECT_EQ(NTFS_ENOENT, ntfs_link(vol, a, docs, ""));
    EXPECT_EQ(NTFS_EINVAL, ntfs_link(vol, a, docs, "x|y"));
    EXPECT_EQ(NTFS_ENAMETOOLONG, ntfs_link(vol, a, docs, std::string(256, 'q').c_str()));
    // Two cases share EPERM: a system record, and in the next line a folder, which may have just
    // one name so that the tree stays free of loops.
    EXPECT_EQ(NTFS_EPERM, ntfs_link(vol, NTFS_REC_VOLUME, docs, "vol"));
    EXPECT_EQ(NTFS_EPERM, ntfs_link(vol, rec("/docs/sub"), docs, "folder link"));
    EXPECT_EQ(NTFS_EEXIST, ntfs_link(vol, a, docs, "notes.txt"));
    // The name is taken in another spelling too, as with create: NOTES.TXT and notes.txt are equal
    // through $UpCase.
    EXPECT_EQ(NTFS_EEXIST, ntfs_link(vol, a, docs, "NOTES.TXT"));
    EXPECT_EQ(NTFS_ENOTDIR, ntfs_link(vol, a, rec("/data.bin"), "x"));
    EXPECT_EQ(NTFS_EINVAL, ntfs_link(nullptr, a, docs, "x"));
    RecordNames names;
    ASSERT_TRUE(record_names(vol, a, &names));
    // A refused link must not leave half its work behind, such as a raised count or a $FILE_NAME
    // without an index entry.
    EXPECT_EQ(1, names.links);
    EXPECT_EQ(1u, names.names.size());
}

TEST_F(Namei, LinkAddsANameThatOutlivesTheFirst)
{
    uint64_t b = rec("/docs/b.bin");
    ASSERT_EQ(0, ntfs_link(vol, b, rec("/empty"), "b link.bin"));
    ASSERT_EQ(0, ntfs_link(vol, b, rec("/docs"), "B2.bin"));
    RecordNames names;
    ASSERT_TRUE(record_names(vol, b, &names));
    EXPECT_EQ(3, names.links);
    EXPECT_EQ(3u, names.names.size());
    for (const FileName &fn : names.names)
        EXPECT_EQ(NTFS_NS_POSIX, fn.name_space);
    // The name the file was created with has no special standing. Taking it away lowers the count
    // from 3 to 2, and the two added names keep the record and its data.
    ASSERT_EQ(0, ntfs_unlink(vol, rec("/docs"), "b.bin"));
    // Both new paths take their content from the old entry, so these copies have to be made before
    // it is erased.
    tree["/empty/b link.bin"] = tree["/docs/b.bin"];
    tree["/docs/B2.bin"] = tree["/docs/b.bin"];
    tree.erase("/docs/b.bin");
    ASSERT_TRUE(record_names(vol, b, &names));
    EXPECT_EQ(2, names.links);
}

/* ---- data ---------------------------------------------------------------------------- */

TEST_F(Namei, WriteAndTruncateFollowTheModel)
{
    uint64_t f = 0;
    ASSERT_EQ(0, ntfs_create(vol, rec("/docs"), "grown.bin", 0, &f));
    // Receives the same writes and truncations in memory. After every step the whole file is
    // compared with it, so a fault is pinned to the step that caused it.
    wt::Model model;
    struct Step {
        bool truncate;
        uint64_t at; /* offset, or the new size */
        size_t length;
    };
    // The size runs 100, 50010, 30000, 60000, 100777, 12, 12288. The write at 100000 leaves 40000
    // bytes to be read as zeros, and the last one leaves a gap from 12 to 4096. Old content must
    // not reappear in these gaps, although the file once had data there.
    const Step steps[] = {
        {false, 0, 100},      /* resident */
        {false, 10, 50000},   /* becomes non-resident */
        {true, 30000, 0},     /* shrinks */
        {true, 60000, 0},     /* grows with zeros */
        {false, 100000, 777}, /* past the end: a zero gap */
        {true, 12, 0},        /* back to a few bytes */
        {false, 4096, 8192},  /* cluster-aligned */
    };
    int seed = 50;
    for (const Step &s : steps) {
        SCOPED_TRACE(std::to_string(s.at) + (s.truncate ? " truncate" : " write"));
        if (s.truncate) {
            ASSERT_EQ(0, ntfs_truncate(vol, f, s.at));
            model.truncate(s.at);
        } else {
            // Every write gets a new seed and thus different bytes, so data left over from an
            // earlier step cannot pass for the right content.
            Bytes b = wt::random_bytes(seed++, s.length);
            ASSERT_EQ(static_cast<int64_t>(b.size()), ntfs_write(vol, f, s.at, b.data(), b.size()));
            model.write(s.at, b);
        }
        Bytes got;
        ASSERT_TRUE(wt::engine_read(vol, f, &got));
        ASSERT_EQ(wt::first_difference(model.data, got), "equal");
    }
    tree["/docs/grown.bin"] = file_node(wt::as_string(model.data));
    /* A write of 0 bytes changes nothing, also with no buffer. */
    EXPECT_EQ(0, ntfs_write(vol, f, 5, nullptr, 0));
}

TEST_F(Namei, WriteAndTruncateRefuse)
{
    uint8_t b = 1;
    uint64_t docs = rec("/docs"), a = rec("/docs/a.txt");
    EXPECT_EQ(NTFS_EISDIR, ntfs_write(vol, docs, 0, &b, 1));
    EXPECT_EQ(NTFS_EISDIR, ntfs_truncate(vol, docs, 0));
    EXPECT_EQ(NTFS_EPERM, ntfs_write(vol, NTFS_REC_VOLUME, 0, &b, 1));
    // The root is both a folder and a system record, and EPERM shows that the system check comes
    // first; /docs above, which is just a folder, gets EISDIR.
    EXPECT_EQ(NTFS_EPERM, ntfs_truncate(vol, NTFS_ROOT_RECORD, 0));
    // A null buffer is refused as soon as there is a byte to write. With length 0 it is accepted,
    // as the end of the previous test shows.
    EXPECT_EQ(NTFS_EINVAL, ntfs_write(vol, a, 0, nullptr, 1));
    EXPECT_EQ(NTFS_EINVAL, ntfs_write(nullptr, a, 0, &b, 1));
    EXPECT_EQ(NTFS_EINVAL, ntfs_truncate(nullptr, a, 0));
}

/* ---- times, attributes, label ------------------------------------------------------------ */

TEST_F(Namei, SetTimesWritesWhatIsAskedAndAlwaysTheChangeTime)
{
    uint64_t a = rec("/docs/a.txt");
    // Old times make the checks below sharp: the change time has to move, while the other three
    // must be seen to stay where they were.
    ASSERT_TRUE(set_old_times(vol, a));
    remount();
    ntfs_stat before, after;
    ASSERT_EQ(0, ntfs_getattr(vol, a, &before));
    ASSERT_EQ(OLD_NS, before.change_ns);
    ASSERT_EQ(OLD_NS, before.access_ns);
    int64_t t0 = now_ns() - 2000000000;

    ntfs_times keep = {NTFS_TIME_KEEP, NTFS_TIME_KEEP, NTFS_TIME_KEEP};
    ASSERT_EQ(0, ntfs_settimes(vol, a, &keep));
    ASSERT_EQ(0, ntfs_getattr(vol, a, &after));
    EXPECT_EQ(before.creation_ns, after.creation_ns);
    EXPECT_EQ(before.modification_ns, after.modification_ns);
    EXPECT_EQ(before.access_ns, after.access_ns);
    EXPECT_GE(after.change_ns, t0) << "the change time did not move";

    /* Whole 100 ns steps survive exactly; before 1970 too. */
    ntfs_times t = {1000000000000000000ll, -86400ll * 1000000000ll, NTFS_TIME_KEEP};
    // The values are creation, modification and access in that order. One day before 1970 is
    // negative in nanoseconds but still a positive count on disk, where time starts in 1601. Both
    // values are multiples of 100, so the conversion loses nothing.
    ASSERT_EQ(0, ntfs_settimes(vol, a, &t));
    ASSERT_EQ(0, ntfs_getattr(vol, a, &after));
    EXPECT_EQ(t.creation_ns, after.creation_ns);
    EXPECT_EQ(t.modification_ns, after.modification_ns);
    EXPECT_EQ(before.access_ns, after.access_ns);

    /* System records are accepted. */
    ntfs_times root = {NTFS_TIME_KEEP, 1500000000ll * 1000000000ll, NTFS_TIME_KEEP};
    EXPECT_EQ(0, ntfs_settimes(vol, NTFS_ROOT_RECORD, &root));
    ASSERT_EQ(0, ntfs_getattr(vol, NTFS_ROOT_RECORD, &after));
    EXPECT_EQ(root.modification_ns, after.modification_ns);
    EXPECT_EQ(0, ntfs_settimes(vol, NTFS_REC_VOLUME, &keep));
    EXPECT_EQ(NTFS_EINVAL, ntfs_settimes(vol, a, nullptr));
    EXPECT_EQ(NTFS_EINVAL, ntfs_settimes(nullptr, a, &keep));

    /* The times are on disk: ntfsinfo reads the modification time. */
    ASSERT_EQ(0, m->unmount());
    // A second, read-only mount of the image through a new device shows that the times were really
    // stored and were not just answered from the first mount's cache. From the unmount on, ro is
    // the volume to use and no longer vol.
    FileDevice dev(img, false);
    ntfs_volume *ro = nullptr;
    ASSERT_EQ(0, ntfs_mount(dev.dev(), NTFS_MOUNT_READONLY, &ro));
    ASSERT_EQ(0, ntfs_getattr(ro, a, &after));
    EXPECT_EQ(t.creation_ns, after.creation_ns);
    EXPECT_EQ(t.modification_ns, after.modification_ns);
    ntfs_unmount(ro);
}

TEST_F(Namei, SetAttrsChangesOnlyTheFourBits)
{
    uint64_t a = rec("/docs/a.txt"), sub = rec("/docs/sub");
    // Reads the stored field straight from the record, so nothing ntfs_getattr may add gets into
    // the comparison. A missing attribute gives all bits set, which no check below is likely to
    // take for a good value.
    auto si_attributes = [&](uint64_t r) -> uint32_t {
        ntfs_cache_entry *e = nullptr;
        EXPECT_EQ(0, ntfs_mft_open(vol, r, &e));
        int off = ntfs_rec_find(vol, e->data, NTFS_AT_STANDARD_INFORMATION, nullptr, 0);
        uint32_t v = off > 0 ? le32(ntfs_attr_value_of(e->data + off) + NTFS_SI_ATTRIBUTES) : ~0u;
        ntfs_cache_put(vol, e);
        return v;
    };
    uint32_t old = si_attributes(a);
    // The request is 0x10137, of which 0x27 may pass. The bits 0x10, 0x100 and 0x10000 have to be
    // dropped silently, without an error.
    ASSERT_EQ(0, ntfs_setattrs(vol, a, 0x27 | 0x100 | 0x10000 | 0x10, 0));
    EXPECT_EQ(old | 0x27u, si_attributes(a)) << "only read-only, hidden, system and archive may be set";
    ASSERT_EQ(0, ntfs_setattrs(vol, a, 0, 0x3));
    EXPECT_EQ((old | 0x27u) & ~0x3u, si_attributes(a));
    /* Set and clear together: clear wins. */
    ASSERT_EQ(0, ntfs_setattrs(vol, a, 0x1, 0x1));
    // Bit 0 is in both masks and has to end up clear, which fixes the order: set first, then
    // clear.
    EXPECT_EQ(0u, si_attributes(a) & 0x1);

    uint32_t dir_old = si_attributes(sub);
    ASSERT_EQ(0, ntfs_setattrs(vol, sub, 0, 0xFFFFFFFF));
    // The clear mask is limited in the same way as the set mask. If it were not, clearing
    // everything could wipe other stored attributes of the folder.
    EXPECT_EQ(dir_old & ~0x27u, si_attributes(sub)) << "clearing everything touched more than the four bits";
    ntfs_stat st;
    ASSERT_EQ(0, ntfs_getattr(vol, sub, &st));
    EXPECT_EQ(NTFS_KIND_DIR, st.kind);
    EXPECT_EQ(0, ntfs_setattrs(vol, NTFS_ROOT_RECORD, 0x2, 0));
    EXPECT_EQ(0, ntfs_setattrs(vol, NTFS_ROOT_RECORD, 0, 0x2));
    EXPECT_EQ(NTFS_EINVAL, ntfs_setattrs(nullptr, a, 1, 0));

    /* ntfsinfo reads the same bits. */
    uint32_t want = si_attributes(a);
    ASSERT_EQ(0, m->unmount());
    std::string si = wt::info_attr(wt::info_file(img, "/docs/a.txt"), "$STANDARD_INFORMATION");
    char hex[16];
    // Formatted the way the tool prints the field, for example (0x00000024). That takes 12
    // characters and the terminator, so 16 bytes are enough.
    snprintf(hex, sizeof hex, "(0x%08x)", want);
    EXPECT_NE(std::string::npos, si.find(hex)) << si;
}

TEST_F(Namei, LabelIsWrittenWithinThirtyTwoUnits)
{
    ntfs_statfs_info st;
    EXPECT_EQ(NTFS_EINVAL, ntfs_set_label(vol, std::string(33, 'L').c_str()));
    EXPECT_EQ(NTFS_EINVAL, ntfs_set_label(vol, nullptr));
    EXPECT_EQ(NTFS_EILSEQ, ntfs_set_label(vol, "bad\xC3"));
    // None of the three refusals may have touched the label, so the one the image was made with is
    // still reported.
    ASSERT_EQ(0, ntfs_statfs(vol, &st));
    EXPECT_STREQ("Namei", st.label);

    // The limit counts UTF-16 units: these 33 bytes are accepted, while the 33 plain letters
    // above, also 33 bytes, are refused.
    const std::string longest = std::string(31, 'L') + "\xC3\xA9"; /* 32 units, 33 bytes */
    // The empty label has to stay last, because the check after the loop looks at the $VOLUME_NAME
    // it left behind.
    for (const std::string &label : {longest, std::string("\xC3\x89tiquette \xE6\x97\xA5"), std::string("")}) {
        SCOPED_TRACE(label);
        ASSERT_EQ(0, ntfs_set_label(vol, label.c_str()));
        ASSERT_EQ(0, ntfs_statfs(vol, &st));
        EXPECT_EQ(label, st.label);
        // ntfslabel reads the image file, so the volume is unmounted for it in every round and
        // mounted again afterwards.
        ASSERT_EQ(0, m->unmount());
        std::string out;
        ASSERT_EQ(0, wt::run_tool("ntfslabel", "-f " + shell_quote(img), &out));
        EXPECT_EQ(label + "\n", out);
        m.reset(new wt::Mounted(img, 0));
        ASSERT_EQ(0, m->rc);
        // The fixture's pointer still refers to the volume that was unmounted and has to be set to
        // the new one before any further call, including those made after the test body.
        vol = m->vol;
        ASSERT_EQ(0, ntfs_statfs(vol, &st));
        EXPECT_EQ(label, st.label);
    }
    /* An empty label is an empty $VOLUME_NAME, not a missing one. */
    ntfs_cache_entry *e = nullptr;
    ASSERT_EQ(0, ntfs_mft_open(vol, NTFS_REC_VOLUME, &e));
    int off = ntfs_rec_find(vol, e->data, NTFS_AT_VOLUME_NAME, nullptr, 0);
    EXPECT_GT(off, 0);
    // EXPECT lets the test go on after a failure, so without this guard a missing attribute would
    // have the length read from a wrong place.
    if (off > 0) {
        EXPECT_EQ(0u, ntfs_attr_value_length_of(e->data + off));
    }
    ntfs_cache_put(vol, e);
}

/* ---- the soft read-only switch and the guards ---------------------------------------------- */

TEST_F(Namei, SoftReadOnlyRefusesEveryChangeAndKeepsReads)
{
    uint64_t a = rec("/docs/a.txt"), docs = rec("/docs"), host = rec("/host.txt");
    ASSERT_EQ(0, ntfs_is_readonly(vol));
    ntfs_set_soft_readonly(vol, 1);
    EXPECT_EQ(0, ntfs_is_readonly(vol)) << "the soft switch does not count";
    uint8_t b = 1;
    ntfs_times keep = {NTFS_TIME_KEEP, NTFS_TIME_KEEP, NTFS_TIME_KEEP};
    // One call of each kind of change. The arguments would be good without the switch, apart from
    // the bad name in the next line, which shows that the guard answers before they are looked at.
    EXPECT_EQ(NTFS_EROFS, ntfs_create(vol, docs, "x", 0, nullptr));
    EXPECT_EQ(NTFS_EROFS, ntfs_create(vol, docs, "bad:name", 0, nullptr)) << "the guard comes before the name";
    EXPECT_EQ(NTFS_EROFS, ntfs_unlink(vol, docs, "a.txt"));
    EXPECT_EQ(NTFS_EROFS, ntfs_rename(vol, docs, "a.txt", docs, "b"));
    EXPECT_EQ(NTFS_EROFS, ntfs_link(vol, a, docs, "c"));
    EXPECT_EQ(NTFS_EROFS, ntfs_write(vol, a, 0, &b, 1));
    EXPECT_EQ(NTFS_EROFS, ntfs_truncate(vol, a, 0));
    EXPECT_EQ(NTFS_EROFS, ntfs_settimes(vol, a, &keep));
    EXPECT_EQ(NTFS_EROFS, ntfs_setattrs(vol, a, 1, 0));
    EXPECT_EQ(NTFS_EROFS, ntfs_set_label(vol, "x"));
    EXPECT_EQ(NTFS_EROFS, ntfs_stream_set(vol, a, "s", &b, 1));
    EXPECT_EQ(NTFS_EROFS, ntfs_stream_delete(vol, host, "small"));
    /* Reads go on. */
    uint64_t r = 0;
    EXPECT_EQ(0, ntfs_lookup(vol, docs, "a.txt", &r));
    Bytes got;
    ASSERT_TRUE(wt::engine_read(vol, a, &got));
    EXPECT_EQ("alpha\n", wt::as_string(got));
    EXPECT_EQ(20, ntfs_stream_size(vol, host, "small"));
    /* The failed state comes after the switch. */
    vol->failed = 1;
    // Both reasons to refuse are present and EROFS wins. Once the switch is off the same call
    // gives EIO, so the failed state had been hidden and not cleared by it.
    EXPECT_EQ(NTFS_EROFS, ntfs_create(vol, docs, "x", 0, nullptr));
    ntfs_set_soft_readonly(vol, 0);
    EXPECT_EQ(NTFS_EIO, ntfs_create(vol, docs, "x", 0, nullptr));
    EXPECT_EQ(NTFS_EIO, ntfs_unlink(vol, docs, "a.txt"));
    EXPECT_EQ(NTFS_EIO, ntfs_stream_set(vol, a, "s", &b, 1));
    // The flag was set by hand and nothing is really wrong with the volume, so it is cleared
    // again; otherwise the create below would be refused as well.
    vol->failed = 0;
    /* Off again: changes work. */
    ASSERT_EQ(0, ntfs_create(vol, docs, "after.txt", 0, nullptr));
    tree["/docs/after.txt"] = file_node("");
    // Switching a null volume must simply do nothing, and asking about one answers read-only, so a
    // caller without a volume is told not to write.
    ntfs_set_soft_readonly(nullptr, 1);
    EXPECT_EQ(1, ntfs_is_readonly(nullptr));
}

TEST(NameiReadOnly, ReadOnlyMountRefusesChanges)
{
    NT_REQUIRE_IMAGE();
    // This test opens the shared image itself instead of using the fixture. It can do so because
    // nothing may be written, which the last line checks against the unchanged base tree.
    FileDevice dev(namei_image(), false);
    ntfs_volume *vol = nullptr;
    ASSERT_EQ(0, ntfs_mount(dev.dev(), NTFS_MOUNT_READONLY, &vol));
    // A read-only mount is reported here, unlike the soft switch, although both refuse changes
    // with the same EROFS.
    EXPECT_EQ(1, ntfs_is_readonly(vol));
    uint64_t docs = wt::record_of(vol, "/docs"), a = wt::record_of(vol, "/docs/a.txt");
    uint8_t b = 0;
    EXPECT_EQ(NTFS_EROFS, ntfs_create(vol, docs, "x", 0, nullptr));
    EXPECT_EQ(NTFS_EROFS, ntfs_unlink(vol, docs, "a.txt"));
    EXPECT_EQ(NTFS_EROFS, ntfs_rename(vol, docs, "a.txt", docs, "b"));
    EXPECT_EQ(NTFS_EROFS, ntfs_write(vol, a, 0, &b, 1));
    EXPECT_EQ(NTFS_EROFS, ntfs_set_label(vol, "x"));
    EXPECT_EQ(NTFS_EROFS, ntfs_stream_set(vol, a, "s", &b, 1));
    ntfs_unmount(vol);
    // Runs after the unmount, so a write held back until then would be noticed too.
    EXPECT_TRUE(volume_as(namei_image(), base_tree()));
}
