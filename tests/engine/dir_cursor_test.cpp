/*
 * dir_cursor_test.cpp -- listings resumed from a cursor while the folder
 * changes between batches: names are added before and after the cursor,
 * removed before and after it (the cursor's own entry too), and enough are
 * added to split index blocks under it. Every name that stays is listed
 * exactly once; removed names not listed yet never show up.
 */
#include "write_support.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

std::string name_of(int i)
{
    char buf[16];
    snprintf(buf, sizeof buf, "n%05d", i);
    return buf;
}

struct Batch {
    std::vector<std::string> names;
    size_t limit = 0;
};

/* One batch of at most `limit` names from the cursor. */
int next_batch(ntfs_volume *vol, uint64_t dir, ntfs_dir_cursor *cursor, size_t limit, std::vector<std::string> *out)
{
    Batch b;
    b.limit = limit;
    int rc = ntfs_readdir_resume(
        vol, dir, cursor->next, cursor,
        [](void *user, const ntfs_dirent *e, char *, uint64_t) -> int {
            Batch *b = static_cast<Batch *>(user);
            b->names.emplace_back(e->name, e->name_length);
            return b->names.size() >= b->limit ? 1 : 0;
        },
        &b);
    *out = std::move(b.names);
    return rc;
}

TEST(ReaddirCursor, ChangesBetweenBatchesNeitherRepeatNorHideNames)
{
    if (!wt::tools_present())
        GTEST_SKIP() << "mkntfs and the ntfs-3g tools are needed";
    std::string img = wt::new_image();
    ASSERT_FALSE(img.empty()) << "mkntfs failed";
    wt::Mounted m(img, 0);
    ASSERT_EQ(m.rc, 0);
    uint64_t dir = 0;
    ASSERT_EQ(ntfs_create(m.vol, NTFS_ROOT_RECORD, "d", 1, &dir), 0);
    /* Even numbers first, so odd names can go in between later. */
    std::set<std::string> present;
    for (int i = 0; i < 1600; i += 2) {
        ASSERT_EQ(ntfs_create(m.vol, dir, name_of(i).c_str(), 0, nullptr), 0) << i;
        present.insert(name_of(i));
    }
    std::map<std::string, int> seen;
    std::set<std::string> removed_unlisted, added_after;
    ntfs_dir_cursor cursor{};
    std::vector<std::string> batch;
    auto listed_through = [&]() -> std::string { return batch.back(); };
    for (int round = 0; round < 1000; round++) {
        ASSERT_EQ(next_batch(m.vol, dir, &cursor, 97, &batch), 0);
        if (batch.empty())
            break;
        for (const std::string &n : batch)
            seen[n]++;
        std::string last = listed_through();
        int at = std::stoi(last.substr(1));
        if (round == 2) {
            /* The cursor's own entry, names before it and the very next one. */
            for (const std::string &n : {last, name_of(at - 10), name_of(at - 40)}) {
                ASSERT_EQ(ntfs_unlink(m.vol, dir, n.c_str()), 0) << n;
                present.erase(n);
            }
            for (int i : {at + 2, at + 4, at + 100}) {
                ASSERT_EQ(ntfs_unlink(m.vol, dir, name_of(i).c_str()), 0) << i;
                present.erase(name_of(i));
                removed_unlisted.insert(name_of(i));
            }
            ASSERT_EQ(ntfs_create(m.vol, dir, name_of(at - 7).c_str(), 0, nullptr), 0);
        }
        if (round == 4 || round == 5) {
            /* Enough names right after the cursor to split the blocks under it. */
            for (int i = at + 1; i < at + 400 && i < 1600; i++) {
                std::string n = name_of(i);
                uint64_t existing = 0;
                if (ntfs_lookup(m.vol, dir, n.c_str(), &existing) == 0 || removed_unlisted.count(n))
                    continue;
                ASSERT_EQ(ntfs_create(m.vol, dir, n.c_str(), 0, nullptr), 0) << n;
                added_after.insert(n);
            }
        }
        if (round == 6) {
            /* Drain everything listed so far: blocks before the cursor empty and merge. */
            for (const auto &[n, count] : seen)
                if (present.count(n)) {
                    ASSERT_EQ(ntfs_unlink(m.vol, dir, n.c_str()), 0) << n;
                    present.erase(n);
                }
        }
    }
    for (const auto &[n, count] : seen)
        EXPECT_EQ(count, 1) << n << " listed more than once";
    for (const std::string &n : present)
        EXPECT_EQ(seen.count(n), 1u) << n << " stayed but was never listed";
    for (const std::string &n : removed_unlisted)
        EXPECT_EQ(seen.count(n), 0u) << n << " was removed before its turn";
    for (const std::string &n : added_after)
        EXPECT_EQ(seen.count(n), 1u) << n << " was added after the cursor";
    EXPECT_EQ(m.unmount(), 0);
    EXPECT_TRUE(wt::volume_ok(img));
}

} // namespace
