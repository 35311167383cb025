/*
 * Side files: whole replacement through "<path>.tmp" and a rename, links
 * planted at either name never followed, the progress line and its
 * stages, the cancel file and its polling rate, and the map writers with
 * their ".info" companion.
 */
#include "harness.h"

#include "image.h"
#include "veskal_sidefiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

bool is_link(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

/* The stop flag is process-wide: each test that may set it clears it. */
struct StopFlagReset {
    ~StopFlagReset() { veskal_stop = 0; }
};

veskal_settings settings_with(const char *progress, const char *cancel, const char *map, uint32_t cells = 16)
{
    veskal_settings s{};
    s.progress = progress;
    s.cancel = cancel;
    s.map = map;
    s.map_cells = cells;
    return s;
}

TEST(VeskalSideFiles, ReplacementIsWholeAndByRename)
{
    TempDir tmp;
    std::string path = tmp.file("progress");
    ASSERT_EQ(0, veskal_side_replace(path.c_str(), "old\n", 4));
    int reader = open(path.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(0, veskal_side_replace(path.c_str(), "new content\n", 12));
    /* A reader that had the old file open keeps reading the old file whole:
     * the new one is another file renamed into place, never rewritten in it. */
    char buf[32] = {};
    EXPECT_EQ(4, pread(reader, buf, sizeof buf, 0));
    EXPECT_EQ("old\n", std::string(buf, 4));
    close(reader);
    EXPECT_EQ("new content\n", read_file(path));
    EXPECT_FALSE(exists(path + ".tmp"));
}

TEST(VeskalSideFiles, PlantedLinksAreNeverFollowed)
{
    TempDir tmp;
    std::string victim = tmp.file("victim");
    put_file(victim, "precious\n");
    struct Case {
        const char *what;
        std::string link_at; /* where the link is planted */
    };
    std::string path = tmp.file("map");
    for (const Case &c : {Case{"at the path", path}, Case{"at the companion", path + ".tmp"}}) {
        SCOPED_TRACE(c.what);
        unlink(path.c_str());
        unlink((path + ".tmp").c_str());
        ASSERT_EQ(0, symlink(victim.c_str(), c.link_at.c_str()));
        EXPECT_EQ(0, veskal_side_replace(path.c_str(), "cells", 5));
        EXPECT_EQ("precious\n", read_file(victim));
        EXPECT_FALSE(is_link(path));
        EXPECT_EQ("cells", read_file(path));
        EXPECT_FALSE(exists(path + ".tmp"));
    }
    /* A dangling link at the companion is not followed to create its target. */
    unlink(path.c_str());
    std::string nowhere = tmp.file("created-through-link");
    ASSERT_EQ(0, symlink(nowhere.c_str(), (path + ".tmp").c_str()));
    EXPECT_EQ(0, veskal_side_replace(path.c_str(), "x", 1));
    EXPECT_FALSE(exists(nowhere));
    EXPECT_EQ("x", read_file(path));
}

TEST(VeskalSideFiles, FailedReplacementsLeaveNothingBehind)
{
    TempDir tmp;
    /* A folder where the file should go: the rename fails, the companion goes. */
    std::string dir = tmp.file("folder");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    EXPECT_LT(veskal_side_replace(dir.c_str(), "x", 1), 0);
    EXPECT_FALSE(exists(dir + ".tmp"));
    /* A folder at the companion's name is not removed. */
    std::string path = tmp.file("p");
    ASSERT_EQ(0, mkdir((path + ".tmp").c_str(), 0755));
    EXPECT_LT(veskal_side_replace(path.c_str(), "x", 1), 0);
    EXPECT_FALSE(exists(path));
    /* A path too long for the companion is not cut short into another name. */
    std::string long_path = tmp.path() + "/" + std::string(VESKAL_SIDE_PATH_MAX - tmp.path().size() - 4, 'a');
    EXPECT_EQ(NTFS_ENAMETOOLONG, veskal_side_replace(long_path.c_str(), "x", 1));
    EXPECT_FALSE(exists(long_path));
    /* A missing folder. */
    EXPECT_EQ(NTFS_ENOENT, veskal_side_replace(tmp.file("none/p").c_str(), "x", 1));
}

TEST(VeskalSideFiles, ProgressLinesAndStages)
{
    TempDir tmp;
    std::string path = tmp.file("progress");
    veskal_settings s = settings_with(path.c_str(), nullptr, nullptr);
    veskal_progress p;
    veskal_progress_init(&p, &s);
    struct Case {
        uint32_t stage, stages;
        uint64_t done, total;
        const char *line; /* nullptr: the file keeps its last line */
    };
    const Case cases[] = {
        {0, 1, 0, 10, "0.0000\n"},
        {0, 1, 1, 2, "0.5000\n"},
        {0, 1, 5, 0, nullptr}, /* no total: nothing written */
        {0, 1, 1, 3, "0.3333\n"},
        {0, 1, 7, 7, "1.0000\n"},
        {0, 1, 9, 7, "1.0000\n"},
        {0, 2, 1, 2, "0.2500\n"}, /* a copy pass, the first half */
        {1, 2, 0, 2, "0.5000\n"}, /* the read-back pass, the second half */
        {1, 2, 1, 2, "0.7500\n"},
        {1, 2, 2, 2, "1.0000\n"},
    };
    std::string last;
    for (const Case &c : cases) {
        veskal_progress_set_stage(&p, c.stage, c.stages);
        EXPECT_EQ(0, veskal_progress_callback(&p, c.done, c.total));
        if (c.line)
            last = c.line;
        EXPECT_EQ(last, read_file(path)) << c.done << "/" << c.total;
    }
    EXPECT_FALSE(exists(path + ".tmp"));

    /* Without a progress file nothing is written anywhere. */
    veskal_settings none = settings_with(nullptr, nullptr, nullptr);
    veskal_progress quiet;
    veskal_progress_init(&quiet, &none);
    EXPECT_EQ(0, veskal_progress_report(&quiet, 1, 2));
}

TEST(VeskalSideFiles, CancelFileStopsAndStaysStopped)
{
    StopFlagReset reset;
    TempDir tmp;
    std::string cancel = tmp.file("cancel");
    veskal_settings s = settings_with(nullptr, cancel.c_str(), nullptr);
    veskal_progress p;
    veskal_progress_init(&p, &s);
    EXPECT_EQ(0, veskal_progress_poll(&p));
    /* Within the polling interval the file is not looked at again. */
    p.cancel_interval = 3600;
    put_file(cancel, "");
    EXPECT_EQ(0, veskal_progress_report(&p, 1, 2));
    EXPECT_EQ(0, veskal_stop);
    /* Once the interval has passed it is seen, and the stop stays. */
    p.cancel_interval = 0;
    EXPECT_EQ(1, veskal_progress_report(&p, 1, 2));
    EXPECT_EQ(1, veskal_stop);
    unlink(cancel.c_str());
    EXPECT_EQ(1, veskal_progress_poll(&p));
    EXPECT_EQ("", read_file(cancel)) << "the cancel file is never created";
    EXPECT_FALSE(exists(cancel));

    /* A signal's stop needs no cancel file. */
    veskal_settings none = settings_with(nullptr, nullptr, nullptr);
    veskal_progress q;
    veskal_progress_init(&q, &none);
    EXPECT_EQ(1, veskal_progress_poll(&q));
    veskal_stop = 0;
    EXPECT_EQ(0, veskal_progress_poll(&q));
}

TEST(VeskalSideFiles, MapWriterRateInfoAndFinalWrite)
{
    TempDir tmp;
    std::string map = tmp.file("map");
    veskal_map_writer w;
    veskal_map_writer_init(&w, map.c_str(), 3600);
    uint8_t cells[16] = {};
    cells[0] = 5;
    EXPECT_TRUE(veskal_map_write(&w, cells, 16, 4096, 65536, false));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(cells), 16), read_file(map));
    EXPECT_EQ("4096 65536\n", read_file(map + ".info"));
    /* Too soon: skipped. The final state is always written. */
    cells[1] = 1;
    EXPECT_FALSE(veskal_map_write(&w, cells, 16, 4096, 65536, false));
    EXPECT_EQ(0, read_file(map)[1]);
    ASSERT_EQ(0, unlink((map + ".info").c_str()));
    EXPECT_TRUE(veskal_map_write(&w, cells, 16, 1, 2, true));
    EXPECT_EQ(1, read_file(map)[1]);
    EXPECT_FALSE(exists(map + ".info")) << "the companion is written once per run";
    EXPECT_FALSE(exists(map + ".tmp"));
    /* Without a map path nothing happens. */
    veskal_map_writer none;
    veskal_map_writer_init(&none, nullptr, 0);
    EXPECT_FALSE(veskal_map_write(&none, cells, 16, 1, 1, true));
}

TEST(VeskalSideFiles, ByteMapCells)
{
    TempDir tmp;
    std::string map = tmp.file("clone-map");
    const uint64_t total = 1ull << 30;
    veskal_settings s = settings_with(nullptr, nullptr, map.c_str(), 1600);
    veskal_byte_map m;
    ASSERT_EQ(0, veskal_byte_map_init(&m, &s, total));
    ASSERT_NE(nullptr, m.cells);
    /* 1600 cells over 1 GiB: a cell covers 671088.64 bytes, so byte
     * 671088 is still in cell 0 and byte 671089 in cell 1. */
    veskal_byte_map_mark(&m, 0, 671090, 1, false);
    EXPECT_EQ(1, m.cells[0]);
    EXPECT_EQ(1, m.cells[1]);
    EXPECT_EQ(0, m.cells[2]);
    veskal_byte_map_mark(&m, 0, 671089, 2, false);
    EXPECT_EQ(2, m.cells[0]);
    EXPECT_EQ(1, m.cells[1]);
    veskal_byte_map_mark(&m, total - 1, total, 2, false);
    EXPECT_EQ(2, m.cells[1599]);
    EXPECT_EQ(0, m.cells[1598]);
    /* Only the cells still untouched. */
    veskal_byte_map_mark(&m, 0, 3 * 671088, 3, true); /* its last byte lies in cell 2 */
    EXPECT_EQ(2, m.cells[0]);
    EXPECT_EQ(1, m.cells[1]);
    EXPECT_EQ(3, m.cells[2]);
    veskal_byte_map_write(&m, true);
    std::string written = read_file(map);
    ASSERT_EQ(1600u, written.size());
    EXPECT_EQ(0, std::memcmp(written.data(), m.cells, 1600));
    EXPECT_EQ("1073741824 1073741824\n", read_file(map + ".info"));
    veskal_byte_map_free(&m);

    /* Without --map, or over nothing, there are no cells. */
    veskal_settings none = settings_with(nullptr, nullptr, nullptr);
    ASSERT_EQ(0, veskal_byte_map_init(&m, &none, total));
    EXPECT_EQ(nullptr, m.cells);
    veskal_byte_map_mark(&m, 0, 10, 1, false);
    veskal_byte_map_write(&m, true);
    ASSERT_EQ(0, veskal_byte_map_init(&m, &s, 0));
    EXPECT_EQ(nullptr, m.cells);
}

} // namespace
