/*
 * The engine bridge: device callbacks over the resource, mounts (also
 * through the BitLocker layer), the awake read, identifiers and errors.
 */
#include "fs_support.h"

using namespace fst;

namespace {

// The test calls the callbacks straight from the device record, passing back its context, and
// judges them by the reads the resource logged. A 3 MiB read at 4096 has to arrive as three 1 MiB
// reads at 4096, 1052672 and 2101248.
TEST(EngineBridge, ReadsArriveInMegabytePiecesAndStopOnAnEmptyRead)
{
    auto r = std::make_shared<MemResource>(Bytes(4 << 20, 0x5A));
    NTFSEngine engine(r);
    ntfs_device dev = engine.deviceRecord();
    EXPECT_EQ(dev.size, 4u << 20);
    EXPECT_EQ(dev.block_size, 512u);
    Bytes buf(3 << 20);
    ASSERT_EQ(0, dev.read(dev.context, 4096, buf.data(), buf.size()));
    ASSERT_EQ(3u, r->reads.size());
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(4096 + i * (1 << 20), r->reads[i].offset);
        EXPECT_EQ(1u << 20, r->reads[i].length);
    }
    EXPECT_EQ(std::count(buf.begin(), buf.end(), 0x5A), static_cast<long>(buf.size()));

    /* a resource that gives less than asked is asked again for the rest */
    r->clearCalls();
    r->shortReads = true;
    ASSERT_EQ(0, dev.read(dev.context, 0, buf.data(), 10000));
    // After two short reads 8192 of the 10000 bytes are in, so the third asks at 8192 for the last
    // 1808. The count holds only because the log was cleared first; otherwise the three earlier
    // reads would be in it.
    EXPECT_EQ(3u, r->reads.size());
    EXPECT_EQ(8192u, r->reads[2].offset);
    r->shortReads = false;

    /* nothing delivered: an I/O error */
    EXPECT_EQ(NTFS_EIO, dev.read(dev.context, 4 << 20, buf.data(), 512));
    // A length of zero succeeds because nothing was asked for, unlike the read above, which starts
    // exactly at the end of the 4 MiB resource and gets nothing.
    EXPECT_EQ(0, dev.read(dev.context, 0, buf.data(), 0));
    EXPECT_EQ(NTFS_EINVAL, dev.read(dev.context, 0, nullptr, 512));
    EXPECT_EQ(NTFS_EINVAL, dev.read(nullptr, 0, buf.data(), 512));
}

TEST(EngineBridge, FailedTransfersAreLoggedAndWritesMarkTheEngine)
{
    LogCatcher log;
    auto r = std::make_shared<MemResource>(Bytes(1 << 20));
    NTFSEngine engine(r);
    ntfs_device dev = engine.deviceRecord();
    Bytes buf(8192);
    // The read error stays set for the rest of the test, so the writes that succeed below also
    // show that the two directions fail independently.
    r->readError = 13;
    // The resource's positive errno comes back negated: 13 becomes -13.
    EXPECT_EQ(-13, dev.read(dev.context, 512, buf.data(), buf.size()));
    EXPECT_TRUE(log.hasPrefix("read of 8192 bytes at 512 failed: ", os_log_level::error));
    EXPECT_FALSE(engine.writeFailed);

    EXPECT_EQ(0, dev.write(dev.context, 0, buf.data(), buf.size()));
    EXPECT_FALSE(engine.writeFailed);
    r->writeError = 28;
    EXPECT_EQ(-28, dev.write(dev.context, 1024, buf.data(), 512));
    EXPECT_TRUE(engine.writeFailed);
    EXPECT_TRUE(log.hasPrefix("write of 512 bytes at 1024 failed: ", os_log_level::error));
    r->writeError = 0;
    EXPECT_EQ(0, dev.write(dev.context, 0, buf.data(), 512));
    EXPECT_TRUE(engine.writeFailed) << "a failed write is never forgotten";

    /* a write that lands nowhere */
    NTFSEngine other(r);
    // The second engine shares the resource but has its own writeFailed, which starts false. The
    // write error was reset to 0, so the failure below comes from the offset alone: 1 << 20 is the
    // end of the resource.
    ntfs_device dev2 = other.deviceRecord();
    EXPECT_EQ(NTFS_EIO, dev2.write(dev2.context, 1 << 20, buf.data(), 512));
    EXPECT_TRUE(other.writeFailed);
}

/* A flush the device refuses is not a success: the engine hears of it and
 * the failure counts as a failed write. */
TEST(EngineBridge, FailedFlushIsAnError)
{
    LogCatcher log;
    auto r = std::make_shared<MemResource>(Bytes(1 << 20));
    NTFSEngine engine(r);
    ntfs_device dev = engine.deviceRecord();
    EXPECT_EQ(0, dev.flush(dev.context));
    EXPECT_FALSE(engine.writeFailed);
    r->flushError = 5;
    EXPECT_EQ(NTFS_EIO, dev.flush(dev.context));
    EXPECT_TRUE(engine.writeFailed);
    EXPECT_TRUE(log.hasPrefix("device flush: ", os_log_level::error));
}

// The first eight bytes are fixed and the last eight are the serial, high byte first, with its top
// two bits replaced by binary 10, the UUID variant. A leading 0x01 becomes 0x81 and 0xFF becomes
// 0xBF, so serials that differ only in those two bits share a UUID.
TEST(EngineBridge, VolumeUUIDOfASerialNumber)
{
    struct Case {
        uint64_t serial;
        const char *uuid;
    } cases[] = {
        {0, "434F5256-414E-8500-8000-000000000000"},
        {0x0123456789ABCDEFull, "434F5256-414E-8500-8123-456789ABCDEF"},
        {0xFFFFFFFFFFFFFFFFull, "434F5256-414E-8500-BFFF-FFFFFFFFFFFF"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.uuid, NTFSEngine::volumeUUID(c.serial).uuidString()) << std::hex << c.serial;
}

// Size in bytes alone does not decide: 17 blocks of 512 are read and 16 are not, yet 40 blocks of
// 131072 are not read either.
TEST(EngineBridge, TouchReadsOneBlockOnlyOnDevicesItMayRead)
{
    struct Case {
        uint64_t size, block;
        size_t reads;
    } cases[] = {{17 * 512, 512, 1}, {16 * 512, 512, 0}, {40 * 131072, 131072, 0}, {1 << 20, 4096, 1}};
    for (const Case &c : cases) {
        auto r = std::make_shared<MemResource>(Bytes(c.size), "disk9s1", c.block);
        NTFSEngine engine(r);
        engine.touchDevice();
        ASSERT_EQ(c.reads, r->reads.size()) << c.size << " / " << c.block;
        if (c.reads) {
            EXPECT_EQ(c.block, r->reads[0].length);
            // The position is left open. Since each size is a multiple of its block, an aligned
            // offset below the size means the whole block lies inside the device.
            EXPECT_EQ(0u, r->reads[0].offset % c.block);
            EXPECT_LT(r->reads[0].offset, c.size);
        }
    }
}

TEST(EngineBridge, EngineResultsBecomeErrors)
{
    // The catcher has to exist before the loop, because converting NTFS_ENOSPC there writes the
    // line looked for afterwards.
    LogCatcher log;
    struct Case {
        int result, code;
    } cases[] = {{NTFS_EDIRTY, 30}, {NTFS_ELOGFILE, 30}, {NTFS_EREPAIR, 30}, {NTFS_ENOSPC, 28},
                 {NTFS_ENOENT, 2},  {NTFS_EAUTH, 80},    {NTFS_BDE_EKEY, 10102}, {13, 13}};
    // Expected codes are plain numbers: three different engine results all become 30 (read-only
    // file system), and a positive errno such as 13 passes through unchanged.
    for (const Case &c : cases) {
        fskit::Error e = engineError(c.result);
        EXPECT_EQ(fskit::Error::posix, e.domain);
        EXPECT_EQ(c.code, e.code) << c.result;
    }
    EXPECT_TRUE(log.hasPrefix("no space: answered at ", os_log_level::error));
    EXPECT_EQ(13, errnoValue(fskit::errorForPOSIXError(13)));
    // A code of 0 would read as success, so it turns into 5, the I/O error. The same happens to a
    // code from another domain, even when its number looks like an errno.
    EXPECT_EQ(5, errnoValue(fskit::errorForPOSIXError(0)));
    EXPECT_EQ(5, errnoValue(fskit::otherError(13, "not POSIX")));
}

/* The dirty mark as the mount found it: a writable mount sets the mark on
 * the volume itself, and that is not what the volume was. */
TEST(EngineBridge, MountsRecordTheDirtyMarkTheyFound)
{
    FS_REQUIRE_TOOLS();
    auto clean = std::make_shared<MemResource>(prepared_volume(Prepared::clean));
    NTFSEngine engine(clean);
    // The first argument asks for a read-only mount; the second lets the mount repair a dirty
    // volume.
    ASSERT_EQ(0, engine.mount(true, false));
    EXPECT_TRUE(engine.isReadOnly);
    EXPECT_FALSE(engine.foundDirty);
    ASSERT_EQ(0, engine.mount(false, false)) << "a mount over a mounted engine replaces it";
    EXPECT_FALSE(engine.isReadOnly);
    ntfs_statfs_info st;
    ASSERT_EQ(0, engine.statistics(&st));
    // Bit 0 of the volume flags is the dirty mark. It is now set by this mount, while foundDirty
    // keeps the state from before it.
    EXPECT_EQ(1, st.volume_flags & 1) << "the writable mount marks the volume";
    EXPECT_FALSE(engine.foundDirty);
    EXPECT_EQ(0u, engine.repairChanges);
    EXPECT_EQ(0, engine.unmount());
    EXPECT_EQ(NTFS_ENXIO, engine.statistics(&st));

    auto dirty = std::make_shared<MemResource>(prepared_volume(Prepared::dirty));
    NTFSEngine d(dirty);
    ASSERT_EQ(0, d.mount(true, false));
    EXPECT_TRUE(d.foundDirty);
    EXPECT_EQ(NTFS_EDIRTY, d.mount(false, false));
    // The refused mount does not fall back to the read-only one that was there: the engine ends up
    // unmounted.
    EXPECT_FALSE(d.isMounted());
    LogCatcher log;
    ASSERT_EQ(0, d.mount(false, true)) << "forced: repaired while mounting";
    EXPECT_GE(d.repairChanges, 1u);
    EXPECT_FALSE(d.foundDirty);
    EXPECT_TRUE(log.hasPrefix("volume was not unmounted cleanly: checked, ", os_log_level::notice));
}

/* A file whose record was torn on a volume left dirty: the mount's repair
 * gives up its name, and the log says which. */
TEST(EngineBridge, TheMountsRepairLogsEveryNameItDrops)
{
    FS_REQUIRE_TOOLS();
    auto r = std::make_shared<MemResource>(prepared_volume(Prepared::clean));
    uint64_t record = 0;
    {
        // The inner scope ends this engine before the bytes are edited. The lock is declared after
        // the engine, so it is released first.
        NTFSEngine e(r);
        ASSERT_EQ(0, e.mount(false, false));
        NTFSEngine::Locked locked(e);
        ASSERT_EQ(0, ntfs_create(locked.volume(), NTFS_REC_ROOT, "lost.txt", 0, &record));
    }
    // This is a reference to the resource's own bytes, so the edits below are what the next engine
    // mounts.
    Bytes &b = r->bytes();
    tear_record(b, record);
    ASSERT_TRUE(put_restart_pages(b, true) && edit_volume_information(b, 1));

    NTFSEngine d(r);
    LogCatcher log;
    ASSERT_EQ(0, d.mount(false, true));
    // Record 5 is the root folder, where the file was created. The count must be exactly 1, so a
    // name logged twice fails too.
    EXPECT_EQ(1, log.count("dropped name 'lost.txt' in directory record 5: its record cannot be read back",
                           os_log_level::notice));
}

TEST(EngineBridge, BitLockerKeyOpensTheVolumeOrIsRefused)
{
    FS_REQUIRE_TOOLS();
    if (fixtures_dir().empty())
        GTEST_SKIP() << "the fixtures folder is absent";
    std::string path = wt::scratch().file("bridge-bde.img");
    Bytes image;
    ASSERT_TRUE(bitlocker_with_ntfs(path) && wt::read_file(path, &image));
    // All three engines below share this image, so the failed mounts must leave it fit for the
    // last one to open.
    auto r = std::make_shared<MemResource>(image);
    {
        NTFSEngine engine(r);
        std::optional<ntfs_bde_info> info = engine.probeBitLocker();
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(NTFS_BDE_PROT_PASSWORD, info->protectors);
        EXPECT_FALSE(engine.hasBitLockerKey());
        EXPECT_NE(0, engine.mount(true, false)) << "no NTFS without the key";
    }
    {
        LogCatcher log;
        NTFSEngine engine(r);
        // Flipping one bit keeps the key's length valid, so assign accepts it and the refusal has
        // to come from the mount.
        Bytes wrong = xts_fixture_key();
        wrong[10] ^= 1;
        ASSERT_TRUE(engine.bitLockerKey.assign(wrong.data(), wrong.size()));
        // The mount answers with a general access error, while bitLockerStatus keeps the specific
        // cause, which is also the number in the log line.
        EXPECT_EQ(NTFS_EACCES, engine.mount(true, false));
        EXPECT_EQ(NTFS_BDE_EKEY, engine.bitLockerStatus);
        EXPECT_EQ(nullptr, engine.bitLocker);
        EXPECT_TRUE(log.has("BitLocker volume could not be opened with the key it was given (-10102)",
                            os_log_level::error));
    }
    NTFSEngine engine(r);
    Bytes key = xts_fixture_key();
    ASSERT_TRUE(engine.bitLockerKey.assign(key.data(), key.size()));
    ASSERT_EQ(0, engine.mount(true, false));
    EXPECT_NE(nullptr, engine.bitLocker);
    ntfs_statfs_info st;
    ASSERT_EQ(0, engine.statistics(&st));
    EXPECT_STREQ("Locked", st.label);
    // The key is not assigned again, so the engine must still hold it after the first mount for
    // this remount to work.
    ASSERT_EQ(0, engine.mount(false, false)) << "read-write through the layer";
    EXPECT_FALSE(engine.isReadOnly);
    EXPECT_EQ(0, engine.unmount());
    EXPECT_EQ(nullptr, engine.bitLocker);
    // The flag is checked after the unmount, so it also covers writes made while unmounting.
    EXPECT_FALSE(engine.writeFailed);

    /* the plain NTFS probe of a volume that is not BitLocker */
    auto plain = std::make_shared<MemResource>(Bytes(1 << 20));
    EXPECT_FALSE(NTFSEngine(plain).probeBitLocker().has_value());
}

} // namespace
