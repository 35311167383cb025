/*
 * check_test.cpp -- check and repair of whole volumes.
 *
 * Clean volumes made by others (Windows, mkntfs, the ntfs-3g mount) must
 * check clean. Damage cases start from a small mkntfs volume filled by
 * ntfs-3g, break one thing by hand in the image bytes (or through the
 * index layer), then: check counts the damage, repair mends it with the
 * same counts, a second check is clean, ntfsfix -n and ntfsresize -i -f
 * accept the volume and the files read as before.
 */
#include "read_images.h"
#include "write_support.h"

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::string describe(const ntfs_repair_report &r)
{
    char buf[512];
    snprintf(buf, sizeof buf,
             "ran %d records %llu files %llu dirs %llu released %llu claimed %llu bits %u unreadable %u stray %u "
             "orphans %u duplicates %u indexes %u problem \"%s\"",
             r.ran, (unsigned long long)r.records, (unsigned long long)r.files, (unsigned long long)r.directories,
             (unsigned long long)r.clusters_released, (unsigned long long)r.clusters_claimed, r.record_bits_fixed,
             r.unreadable_records, r.stray_extents, r.orphans_adopted, r.duplicates_renamed, r.directories_rebuilt,
             r.problem);
    return buf;
}

/* ntfs_check of an image file mounted read-only. */
int check_file(const std::string &img, ntfs_repair_report *out)
{
    FileDevice dev(img, false);
    ntfs_volume *vol = nullptr;
    int rc = dev.ok() ? ntfs_mount(dev.dev(), NTFS_MOUNT_READONLY, &vol) : NTFS_EIO;
    if (rc < 0)
        return rc;
    rc = ntfs_check(vol, out);
    ntfs_unmount(vol, 0);
    return rc;
}

/* ---- clean volumes ------------------------------------------------------------ */

void expect_clean(const std::string &img)
{
    ntfs_repair_report r;
    int rc = check_file(img, &r);
    EXPECT_EQ(rc, 0) << describe(r);
    EXPECT_EQ(r.ran, 1);
    EXPECT_EQ(ntfs_repair_changes(&r), 0u) << describe(r);
    EXPECT_STREQ(r.problem, "");
    EXPECT_GT(r.records, 16u);
    EXPECT_GE(r.directories, 2u);
}

TEST(CheckClean, FreshMkntfsVolumes)
{
    WT_REQUIRE_TOOLS();
    for (uint32_t cluster : {512u, 4096u, 65536u}) {
        SCOPED_TRACE(cluster);
        std::string img = wt::new_image({32ull << 20, cluster});
        ASSERT_FALSE(img.empty());
        expect_clean(img);
    }
}

TEST(CheckClean, VolumesFilledThroughNtfs3g)
{
    WT_REQUIRE_FUSE();
    for (uint32_t cluster : {512u, 4096u}) {
        SCOPED_TRACE(cluster);
        const readtest::FilledImage &f = readtest::filled_image(cluster);
        ASSERT_FALSE(f.path.empty());
        expect_clean(f.path);
    }
}

TEST(CheckClean, WindowsMadeVolumes)
{
    for (const char *name : {"ntfs-lastaccess", "ntfs-ptrn"}) {
        SCOPED_TRACE(name);
        const readtest::WindowsVolume &v = readtest::windows_volume(name);
        if (v.path.empty())
            GTEST_SKIP() << "the Windows-made fixtures are not available (../shared/fixtures)";
        expect_clean(v.path);
    }
}

} // namespace
