/*
 * The two-way sync between a folder on an NTFS volume, served by our own
 * host (corvanefs) from a loop device, and a local folder. The same passes
 * as on temporary trees; afterwards the volume is unmounted and read back
 * through ntfs-3g as an independent reader.
 */
#include "corvanefs_volume.h"
#include "sync_test_support.h"

#include "image.h"
#include "ntfs_image.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace synctest;

namespace {

TEST(SyncNtfs, PassesAgainstALocalFolder)
{
    std::string why = corvanefs_test::missingTools();
    if (!why.empty())
        GTEST_SKIP() << why;
    TempDir data, local;
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path()));
    corvanefs_test::Volume volume("SyncTest", "mnt", "synctest1");
    ASSERT_EQ("", volume.problem);
    const std::string &vol = volume.mountpoint;

    struct Case {
        const char *name;
        bool volumeIsA;
        void (*pass)(const std::string &, const std::string &, const std::string &);
    } cases[] = {
        {"edits", true, editsOnBothSidesConverge},
        {"conflict", false, conflictKeepsBothVersions},
        {"stop", true, stopMidRunLeavesBothSidesWhole},
        {"replace", false, failedReplaceKeepsTheOldVersion},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string onVolume = vol + "/" + c.name, here = local.file(c.name);
        makeDirs(onVolume);
        makeDirs(here);
        std::string key = std::string("pair-ntfs-") + c.name;
        if (c.volumeIsA)
            c.pass(onVolume, here, key);
        else
            c.pass(here, onVolume, key);
    }
    /* Nested roots are told by identity: on this case-insensitive volume
     * another spelling of a folder is the same folder. */
    struct stat st;
    ASSERT_EQ(0, stat((vol + "/EDITS/Docs").c_str(), &st)) << "the volume looks names up without case";
    EXPECT_TRUE(syncRootsNested(vol + "/edits", vol + "/EDITS/Docs"));
    EXPECT_TRUE(syncRootsNested(vol + "/Edits", vol + "/eDITS"));
    EXPECT_FALSE(syncRootsNested(vol + "/edits", vol + "/conflict"));
    const auto edits = tree(vol + "/edits", true), replace = tree(vol + "/replace", true);
    ASSERT_TRUE(volume.unmount()) << "the host did not end cleanly";

    /* What ntfs-3g reads from the volume is what the local side holds. */
    NtfsMount oracle(volume.image, volume.dir.file("oracle"), "ro");
    ASSERT_TRUE(oracle.ok());
    for (const Case &c : cases)
        EXPECT_EQ(tree(local.file(c.name)), tree(oracle.path() + "/" + c.name)) << c.name;
    EXPECT_EQ(edits, tree(oracle.path() + "/edits", true));
    EXPECT_EQ(replace, tree(oracle.path() + "/replace", true));
    EXPECT_EQ("notes", get(oracle.path() + "/edits/Corvane Sync Trash/2026-03-01/notes.md"));
    EXPECT_EQ("old version", get(oracle.path() + "/replace/Corvane Sync Trash/2026-03-01/r.txt"));
}

} // namespace
