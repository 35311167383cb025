/*
 * Keeping drives awake: which volumes are targets, the timer, and the
 * touch file (on a temporary folder standing for a volume's root).
 */
#include "app_test_support.h"
#include "awake_keeper.h"
#include "disk_monitor.h"
#include "image.h"
#include "login_item.h"
#include "settings_store.h"
#include "fake_clock.h"
#include "memory_login_item.h"
#include "memory_settings_store.h"

#include <gtest/gtest.h>

#include <QFile>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Exercises a keeper that turns a disk list and the settings into targets, one timer and a small
// file holding the time at a volume's root. The fixture's disks share one temporary folder as
// mount path, and time comes from a clock the tests move by hand, so neither a drive nor a real
// wait is needed. Touches asked for through update, touchAll or stop may finish later, so the
// tests call waitForTouches before looking for what those touches changed. The static touch is
// called directly and its effect checked at once.
std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Awake : public ::testing::Test {
protected:
    Awake() : settings(store, login, gate), keeper(clock) {}

    // A disk that counts as a target as soon as its key is switched on; the tests then change one
    // property to see it refused. The whole-disk name is the first five characters, so "disk4s1"
    // gives "disk4" and the names used here need a one-digit disk number.
    DiskInfo spinning(const QString &bsd, const QString &uuid)
    {
        DiskInfo d;
        d.bsdName = bsd;
        d.wholeBSDName = bsd.left(5);
        d.volumeKind = QStringLiteral("ext4");
        d.volumeUUID = uuid;
        d.mountPath = QString::fromStdString(root.path());
        d.deviceProtocol = QStringLiteral("USB");
        d.deviceName = QStringLiteral("WD Elements");
        d.mediaSize = 1000;
        return d;
    }

    // Members are built in this order and destroyed in reverse: the stores must come before
    // settings, and the clock before keeper, because the constructor hands them over.
    MemorySettingsStore store;
    MemoryLoginItem login;
    memory_app_group_container gate;
    AppSettings settings;
    FakeClock clock{QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC)};
    AwakeKeeper keeper;
    TempDir root;
};

TEST_F(Awake, WhichVolumesAreTargets)
{
    QList<DiskInfo> disks;
    DiskInfo ok = spinning("disk4s1", "AAAA");
    disks << ok;
    DiskInfo ntfs = spinning("disk4s2", "BBBB");
    ntfs.volumeKind = QStringLiteral("ntfs");
    DiskInfo ours = spinning("disk4s3", "CCCC");
    ours.volumeKind = QStringLiteral("corvane");
    // With no volume kind, the partition's content type decides: Windows_NTFS is refused here,
    // while 0x83 below is accepted.
    DiskInfo emptyNTFS = spinning("disk4s4", "DDDD");
    emptyNTFS.volumeKind.clear();
    emptyNTFS.mediaContent = QStringLiteral("Windows_NTFS");
    DiskInfo emptyOther = spinning("disk4s5", "EEEE");
    emptyOther.volumeKind.clear();
    emptyOther.mediaContent = QStringLiteral("0x83");
    DiskInfo ssd = spinning("disk4s6", "FFFF");
    ssd.mediumType = QStringLiteral("Solid State");
    DiskInfo removable = spinning("disk4s7", "GGGG");
    removable.isRemovableMedia = true;
    DiskInfo whole = spinning("disk4", "HHHH");
    whole.isWhole = true;
    // Differs from the switched-on key ABCD in case alone and is refused: keys are compared
    // exactly.
    DiskInfo caseDiffers = spinning("disk5s1", "abcd");
    DiskInfo unmounted = spinning("disk5s2", "IIII");
    unmounted.mountPath.reset();
    // Without a UUID the key is made of the volume name and the media size, here "Backup|1000".
    DiskInfo byName = spinning("disk5s3", "");
    byName.volumeName = QStringLiteral("Backup");
    disks << ntfs << ours << emptyNTFS << emptyOther << ssd << removable << whole << caseDiffers << unmounted << byName;
    // Apart from the one that differs in case, all the keys are switched on, so a disk absent from
    // the targets was refused for its own properties and not for a missing setting.
    settings.setAwakeDrives({QStringLiteral("AAAA"), QStringLiteral("BBBB"), QStringLiteral("CCCC"), QStringLiteral("DDDD"),
                             QStringLiteral("EEEE"), QStringLiteral("FFFF"), QStringLiteral("GGGG"), QStringLiteral("HHHH"),
                             QStringLiteral("ABCD"), QStringLiteral("IIII"), QStringLiteral("Backup|1000")});
    keeper.update(disks, settings);
    QStringList keys;
    for (const AwakeKeeper::Target &t : keeper.targets())
        keys << t.key;
    EXPECT_EQ((QStringList{QStringLiteral("AAAA"), QStringLiteral("EEEE"), QStringLiteral("Backup|1000")}), keys);
    keeper.update({}, settings);
}

TEST_F(Awake, OneTimerAndOneImmediateTouch)
{
    settings.setAwakeDrives({QStringLiteral("AAAA")});
    const std::string file = root.file(".corvane-keep-awake");
    keeper.update({spinning("disk4s1", "AAAA")}, settings);
    keeper.waitForTouches();
    EXPECT_TRUE(keeper.timerRunning());
    EXPECT_EQ("1767225600\n", readAll(file));

    /* A second update with targets: the same timer, no extra touch. */
    unlink(file.c_str());
    // The file was removed just before, so its absence after the wait proves that this update
    // wrote nothing.
    keeper.update({spinning("disk4s1", "AAAA")}, settings);
    keeper.waitForTouches();
    EXPECT_TRUE(keeper.timerRunning());
    EXPECT_NE(0, access(file.c_str(), F_OK));

    /* Every touch truncates: one line, the time now. */
    { std::ofstream(file) << "a much longer line than the time\nand another\n"; }
    // The start time 1767225600 plus 30 gives the 1767225630 expected below; the longer old text
    // would show through if the file were not cut.
    clock.advance(std::chrono::seconds(30));
    keeper.touchAll();
    keeper.waitForTouches();
    EXPECT_EQ("1767225630\n", readAll(file));
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));

    /* No target: the timer stops, the file stays. */
    keeper.update({}, settings);
    EXPECT_FALSE(keeper.timerRunning());
    EXPECT_TRUE(keeper.targets().isEmpty());
    EXPECT_EQ(0, access(file.c_str(), F_OK));

    /* Switched off: the file goes; a disk without a mount path: nothing. */
    DiskInfo unmounted = spinning("disk4s1", "AAAA");
    unmounted.mountPath.reset();
    keeper.stop(unmounted);
    keeper.waitForTouches();
    EXPECT_EQ(0, access(file.c_str(), F_OK));
    // The target list is already empty here, so the removal has to work from the mount path of the
    // disk passed in.
    keeper.stop(spinning("disk4s1", "AAAA"));
    keeper.waitForTouches();
    EXPECT_NE(0, access(file.c_str(), F_OK));
}

TEST_F(Awake, WhatIsPlantedAtTheTouchFileIsLeftAlone)
{
    TempDir elsewhere;
    const std::string target = elsewhere.file("precious");
    { std::ofstream(target) << "keep me\n"; }
    const std::string file = root.file(".corvane-keep-awake");
    ASSERT_EQ(0, symlink(target.c_str(), file.c_str()));
    // Called with both values of the flag: neither may write through the link, and neither may
    // remove it. The check uses lstat because stat would follow the link and report the regular
    // file behind it.
    AwakeKeeper::touch(QString::fromStdString(root.path()), false, 42);
    AwakeKeeper::touch(QString::fromStdString(root.path()), true, 42);
    EXPECT_EQ("keep me\n", readAll(target));
    struct stat st;
    ASSERT_EQ(0, lstat(file.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    /* A FIFO neither blocks the queue nor is removed; a missing root is silent. */
    unlink(file.c_str());
    // Opening a FIFO for writing normally waits for a reader, and there is none here, so a plain
    // open would hang the test.
    ASSERT_EQ(0, mkfifo(file.c_str(), 0644));
    AwakeKeeper::touch(QString::fromStdString(root.path()), false, 42);
    AwakeKeeper::touch(QString::fromStdString(root.path()), true, 42);
    ASSERT_EQ(0, lstat(file.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    AwakeKeeper::touch(QString::fromStdString(root.file("gone")), false, 42);
}

} // namespace
