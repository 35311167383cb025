/*
 * Disk records, the disk monitor and the disk actions on the in-memory
 * disk source and disk control.
 */
#include "app_test_support.h"
#include "disk_monitor.h"
#include "app_name.h"
#include "texts.h"
#include "volume.h"
#include "memory_disk_control.h"
#include "memory_disk_source.h"

#include <gtest/gtest.h>

namespace {

// Builds the record the tests start from. It sets no mount path, name or UUID and no whole or
// internal flag, so each test adds just the fields its case turns on. The size is fixed because
// volumeKey puts it in its text, where the tests expect 1000000000.
DiskInfo volume(const QString &bsd, const QString &kind, const QString &content = QString())
{
    DiskInfo d;
    d.bsdName = bsd;
    // Cuts the partition part off the name, but the "s" of "disk" itself must not count. In
    // "disk4s1" the last "s" is at index 5, so the first five characters, "disk4", are kept. In
    // "disk4" the last "s" is at index 2, which is not above 4, so the name stays whole.
    // "disk10s1" gives "disk10".
    d.wholeBSDName = bsd.left(bsd.lastIndexOf(QLatin1Char('s')) > 4 ? bsd.lastIndexOf(QLatin1Char('s')) : bsd.size());
    d.volumeKind = kind;
    d.mediaContent = content;
    d.mediaSize = 1000000000;
    d.devicePath = QStringLiteral("/dev/sdz1");
    return d;
}

// The language is a setting of the whole process, so a test that ends in French or Spanish would
// change the sentences later tests compare. English is set on both sides: before the test,
// whatever ran earlier, and after it, for tests that don't use this fixture.
class Language : public ::testing::Test {
protected:
    void SetUp() override { setCurrentLanguage(kLanguageEnglish); }
    void TearDown() override { setCurrentLanguage(kLanguageEnglish); }
};

TEST(DiskRecords, WhatCountsAsAnNTFSVolume)
{
    // The rows fix the order of the two hints. The kind decides when there is one, in upper or
    // lower case: "exfat" over Windows_NTFS content is not NTFS. Only with an empty kind does the
    // content count, and then "Windows_NTFS" is enough while the bare partition type "0x7" is not.
    struct Case {
        const char *kind, *content;
        bool ntfs;
    } cases[] = {
        {"NTFS", "", true},          {"ntfs-3g", "", true},         {"corvane", "", true},
        {"", "Windows_NTFS", true},  {"exfat", "Windows_NTFS", false}, {"", "0x7", false},
        {"msdos", "", false},        {"Corvane", "", true},         {"", "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.ntfs, isNTFSVolume(volume("disk4s1", c.kind, c.content))) << c.kind << " / " << c.content;
}

TEST(DiskRecords, VolumeKeys)
{
    // A volume without a UUID is known by its name and size joined with a bar, and a missing name
    // leaves the bar in front. Once there is a UUID, it is the whole key and the size no longer
    // appears.
    DiskInfo d = volume("disk4s1", "ntfs");
    d.volumeName = QStringLiteral("Data");
    EXPECT_EQ(QStringLiteral("Data|1000000000"), volumeKey(d));
    d.volumeName.clear();
    EXPECT_EQ(QStringLiteral("|1000000000"), volumeKey(d));
    d.volumeUUID = QStringLiteral("434F5256-414E-8500-8123-456789ABCDEF");
    EXPECT_EQ(d.volumeUUID, volumeKey(d));
}

TEST(DiskRecords, TheApplicationAndTheExtensionNameAVolumeAlike)
{
    /* udev's serial text of an NTFS volume gives the extension's identifier. */
    EXPECT_EQ("434F5256-414E-8500-8123-456789ABCDEF", ntfsVolumeIdentifierText("0123456789ABCDEF"));
    // Lower-case digits must give the same text, since the identifiers are compared as strings.
    EXPECT_EQ("434F5256-414E-8500-8123-456789ABCDEF", ntfsVolumeIdentifierText("0123456789abcdef"));
    // Shows what happens to the top bits of the serial. The fourth group begins with two fixed
    // bits, 10, as the UUID variant asks: 0123 becomes 8123 above, and FFFF becomes BFFF here. The
    // remaining digits pass through unchanged.
    EXPECT_EQ("434F5256-414E-8500-BFFF-FFFFFFFFFFFF", ntfsVolumeIdentifierText("FFFFFFFFFFFFFFFF"));
    // Input that is not exactly sixteen hexadecimal digits gives an empty text, not a shortened or
    // padded identifier: nothing at all, seventeen digits, and the short dashed form that FAT
    // volumes carry.
    EXPECT_EQ("", ntfsVolumeIdentifierText(""));
    EXPECT_EQ("", ntfsVolumeIdentifierText("0123456789ABCDEF0"));
    EXPECT_EQ("", ntfsVolumeIdentifierText("1234-ABCD"));
}

TEST(DiskRecords, SpinningDiskGuess)
{
    // A stated medium type settles the matter in both directions, so "Rotational" wins even over a
    // name with SSD in it. Without one, removable media and virtual interfaces count as not
    // spinning, and so do names that speak of a stick, a disk image, an SSD or an SD reader. What
    // is left, such as "WD Elements" on USB, is taken to spin.
    struct Case {
        const char *medium, *protocol, *name;
        bool removable, rotational;
    } cases[] = {
        {"", "USB", "Backup Drive", false, true},
        {"", "USB", "Pocket Stick", false, false},
        {"", "USB", "Backup Drive", true, false},
        {"", "Virtual Interface", "Backup Drive", false, false},
        {"", "USB", "Apple Disk Image", false, false},
        {"Solid State", "SATA", "Backup Drive", false, false},
        {"Rotational", "SATA", "Samsung SSD", false, true},
        {"", "SATA", "Samsung SSD", false, false},
        {"", "USB", "Generic SD Reader", false, false},
        {"", "USB", "WD Elements", false, true},
    };
    for (const Case &c : cases) {
        DiskInfo d = volume("disk4s1", "");
        d.mediumType = QLatin1String(c.medium);
        d.deviceProtocol = QLatin1String(c.protocol);
        d.deviceName = QLatin1String(c.name);
        d.isRemovableMedia = c.removable;
        EXPECT_EQ(c.rotational, isRotational(d)) << c.name << " " << c.medium << " " << c.removable;
    }
}

TEST_F(Language, FileSystemNames)
{
    // For msdos the volume type picks the FAT size, in either case of letters, and plain "FAT" is
    // the answer without it. A kind with no entry of its own, such as ext4, is shown as it is.
    // With no kind, the well-known partition GUID of an EFI system partition, here in lower case,
    // is recognised from the content; other content counts as unformatted.
    struct Case {
        const char *kind, *type, *content, *en, *fr;
    } cases[] = {
        {"ntfs", "", "", "NTFS", "NTFS"},
        {"exfat", "", "", "exFAT", "exFAT"},
        {"msdos", "fat32", "", "FAT32", "FAT32"},
        {"msdos", "FAT16", "", "FAT16", "FAT16"},
        {"msdos", "", "", "FAT", "FAT"},
        {"hfs", "", "", "Mac OS Extended (HFS+)", "Mac OS étendu (HFS+)"},
        {"cd9660", "", "", "ISO 9660", "ISO 9660"},
        {"ext4", "", "", "ext4", "ext4"},
        {"", "", "c12a7328-f81f-11d2-ba4b-00a0c93ec93b", "EFI", "EFI"},
        {"", "", "0x83", "Unformatted", "Non formatée"},
    };
    for (const Case &c : cases) {
        DiskInfo d = volume("disk4s1", QLatin1String(c.kind), QLatin1String(c.content));
        d.volumeType = QLatin1String(c.type);
        // Set again for each row, because the row before left the language at French.
        setCurrentLanguage(kLanguageEnglish);
        // The expected names go through fromUtf8 because the French ones hold accented letters,
        // which a Latin-1 conversion would break into two characters each.
        EXPECT_EQ(QString::fromUtf8(c.en), fileSystemDisplayName(d)) << c.kind;
        setCurrentLanguage(kLanguageFrench);
        EXPECT_EQ(QString::fromUtf8(c.fr), fileSystemDisplayName(d)) << c.kind;
    }
    setCurrentLanguage(kLanguageSpanish);
    EXPECT_EQ(QStringLiteral("Sin formato"), fileSystemDisplayName(volume("disk4s1", "")));
}

TEST_F(Language, DissentSentences)
{
    EXPECT_EQ(QStringLiteral("The drive is in use by another app."), dissentText({DiskStatus::busy, {}}));
    EXPECT_EQ(QStringLiteral("The drive is not mounted."), dissentText({DiskStatus::notMounted, {}}));
    EXPECT_EQ(QStringLiteral("The system did not allow it."), dissentText({DiskStatus::notPermitted, {}}));
    // A status without a sentence of its own is shown as eight upper-case hexadecimal digits,
    // padded with zeros: 42 is 2A, so 0x0000002A.
    EXPECT_EQ(QStringLiteral("The system refused (error 0x0000002A)."), dissentText({42, {}}));
    EXPECT_EQ(QStringLiteral("The system refused (error 0xF8DA0001)."), dissentText({DiskStatus::error, {}}));
    // A text that comes with the refusal wins over the sentence for its status: busy would
    // otherwise give the "in use" sentence.
    EXPECT_EQ(QStringLiteral("Its own words."), dissentText({DiskStatus::busy, QStringLiteral("Its own words.")}));
    setCurrentLanguage(kLanguageFrench);
    EXPECT_EQ(QString::fromUtf8("Le disque est utilisé par une autre app."), dissentText({DiskStatus::busy, {}}));
    EXPECT_EQ(QString::fromUtf8("Le système a refusé (erreur 0xF8DA0001)."), dissentText({DiskStatus::error, {}}));
    setCurrentLanguage(kLanguageSpanish);
    EXPECT_EQ(QString::fromUtf8("Otra app está usando el disco."), dissentText({DiskStatus::busy, {}}));
    EXPECT_EQ(QString::fromUtf8("El disco ya no está conectado."), noLongerConnectedText());
    // UDisks2 reports refusals as D-Bus error names. They are mapped to the same status values, so
    // the sentences tested above serve for them too.
    EXPECT_EQ(DiskStatus::busy, dissentOfUDisksError(QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy")).status);
    EXPECT_EQ(DiskStatus::notPermitted,
              dissentOfUDisksError(QStringLiteral("org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain")).status);
}

// Writes both callbacks into one list, so a test can check not only what was reported but in which
// order. The source stands before the monitor because the monitor is built on it, and so it also
// outlives the monitor.
class Monitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        monitor.onChange = [this] { events << QStringLiteral("change"); };
        monitor.onUnsafeRemoval = [this](const DiskInfo &d) { events << QStringLiteral("unsafe ") + d.bsdName; };
    }
    MemoryDiskSource source;
    DiskMonitor monitor{source};
    QStringList events;
};

TEST_F(Monitor, KeepsEveryDiskAndTheNTFSVolumesAmongThem)
{
    DiskInfo whole = volume("disk4", "");
    whole.isWhole = true;
    whole.mediaContent = QStringLiteral("FDisk_partition_scheme");
    source.put(whole);
    source.put(volume("disk4s1", "", "Windows_NTFS"));
    monitor.start();
    monitor.start(); /* a second start does nothing */
    EXPECT_EQ(2, monitor.allDisks().size());
    EXPECT_EQ(QStringList{QStringLiteral("disk4s1")}, monitor.disks().keys());
    // One change for each disk that was there at the start. Neither the puts before the start nor
    // the second start add any.
    EXPECT_EQ(2, events.size());

    events.clear();
    // The partition type still says NTFS after the volume was formatted as exFAT. The kind
    // outweighs it, so the disk leaves disks() while allDisks() goes on holding it.
    DiskInfo formatted = volume("disk4s1", "exfat", "Windows_NTFS");
    source.put(formatted);
    source.put(formatted); /* the same report twice: one change */
    EXPECT_EQ(QStringList{QStringLiteral("change")}, events);
    EXPECT_TRUE(monitor.disks().isEmpty());
}

TEST_F(Monitor, UnpluggedWhileMounted)
{
    DiskInfo mounted = volume("disk4s1", "ntfs");
    mounted.mountPath = QStringLiteral("/media/u/Data");
    // The copies differ from the mounted partition in one respect each: internal, or a whole disk.
    // The fourth record has no mount path. Together they show which of these facts decides whether
    // a removal is reported as unsafe.
    DiskInfo internal = mounted;
    internal.bsdName = QStringLiteral("disk1s1");
    internal.isInternal = true;
    DiskInfo wholeMounted = mounted;
    wholeMounted.bsdName = QStringLiteral("disk5");
    wholeMounted.isWhole = true;
    DiskInfo unmounted = volume("disk6s1", "", "Windows_NTFS");
    for (const DiskInfo &d : {mounted, internal, wholeMounted, unmounted})
        source.put(d);
    monitor.start();
    events.clear();

    /* a partition, and a stick with no partition table (its whole disk is
     * the volume) */
    for (const char *name : {"disk4s1", "disk5"}) {
        events.clear();
        source.remove(QLatin1String(name));
        // The warning comes before the change, and the list comparison holds that order fast.
        EXPECT_EQ((QStringList{QStringLiteral("unsafe ") + QLatin1String(name), QStringLiteral("change")}), events);
    }
    // An internal disk, though mounted, and an external one that was not mounted go without a
    // warning. The change is still reported, since the list of disks did get shorter.
    for (const char *name : {"disk1s1", "disk6s1"}) {
        events.clear();
        source.remove(QLatin1String(name));
        EXPECT_EQ(QStringList{QStringLiteral("change")}, events) << name;
    }
    events.clear();
    source.remove(QStringLiteral("disk9s9")); /* never seen: nothing at all */
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(monitor.allDisks().isEmpty());
}

/* As a mounted disk is pulled, it may be described once more with its file
 * system unreadable; the notice still names the volume. A volume that is not
 * mounted any more is a new one and is taken as described. */
TEST_F(Monitor, PulledVolumeKeepsItsNameAsItGoes)
{
    DiskInfo mounted = volume("disk4s1", "ntfs", "Windows_NTFS");
    mounted.volumeName = QStringLiteral("PULLED");
    mounted.volumeUUID = QStringLiteral("1234ABCD");
    mounted.mountPath = QStringLiteral("/media/u/PULLED");
    source.put(mounted);
    monitor.start();
    QString named;
    // Replaces the recorder of the fixture, because this test needs the name and the key from the
    // record handed over, not the disk name.
    monitor.onUnsafeRemoval = [&](const DiskInfo &d) { named = d.volumeName + QLatin1Char(' ') + volumeKey(d); };

    // The last description before the disk goes: no kind, name or UUID and a size of 0, but the
    // same mount path. Built from this record alone, the notice would have no name, and its key
    // would be "|0".
    DiskInfo going = volume("disk4s1", "", "Windows_NTFS");
    going.mountPath = mounted.mountPath;
    going.mediaSize = 0;
    source.put(going);
    EXPECT_EQ(QString(), monitor.allDisks().value(QStringLiteral("disk4s1")).volumeName) << "the list shows it as it is";
    source.remove(QStringLiteral("disk4s1"));
    EXPECT_EQ(QStringLiteral("PULLED ") + volumeKey(mounted), named);

    /* unmounted first, then let go: nothing to tell of */
    named.clear();
    DiskInfo unmounted = going;
    unmounted.mountPath.reset();
    // Puts the full mounted record back first, so that there is a remembered name which the
    // unmounted report has to discard.
    source.put(mounted);
    source.put(unmounted);
    source.remove(QStringLiteral("disk4s1"));
    EXPECT_EQ(QString(), named);
}

TEST_F(Monitor, RescanRefreshesKnownDisksOnly)
{
    source.put(volume("disk4s1", "", "Windows_NTFS"));
    source.put(volume("disk4s2", "", "Windows_NTFS"));
    monitor.rescan(); /* not started: nothing */
    EXPECT_TRUE(events.isEmpty());
    monitor.start();
    events.clear();

    monitor.rescan();
    EXPECT_TRUE(events.isEmpty());

    DiskInfo relabelled = volume("disk4s1", "", "Windows_NTFS");
    relabelled.volumeName = QStringLiteral("New");
    // putQuietly changes what the source would answer without reporting it, so the monitor can
    // learn of the new label only by asking again in rescan.
    source.putQuietly(relabelled);
    source.putQuietly(volume("disk4s2", "apfs"));
    source.putQuietly(volume("disk7s1", "", "Windows_NTFS")); /* unknown to the monitor */
    source.unreadable << QStringLiteral("disk4s2");
    monitor.rescan();
    // One change although three records differ: disk4s1 has a new label, disk4s2 cannot be read
    // and keeps its old record, and disk7s1 was never reported to the monitor.
    EXPECT_EQ(QStringList{QStringLiteral("change")}, events);
    EXPECT_EQ(QStringLiteral("New"), monitor.allDisks().value(QStringLiteral("disk4s1")).volumeName);
    EXPECT_TRUE(monitor.disks().contains(QStringLiteral("disk4s2"))); /* unreadable: kept as it was */
    EXPECT_FALSE(monitor.allDisks().contains(QStringLiteral("disk7s1")));
}

TEST_F(Monitor, ASourceThatCannotStartLeavesTheMonitorSilent)
{
    source.failStart = true;
    source.putQuietly(volume("disk4s1", "ntfs"));
    monitor.start();
    monitor.rescan();
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(monitor.allDisks().isEmpty());
}

TEST_F(Monitor, HoldingSystemMounts)
{
    DiskInfo system = volume("disk4s1", "NTFS");
    // An empty answer means the mount may go ahead; a value is the refusal with its status and
    // text. Without the hold even a system NTFS mount is let through.
    EXPECT_FALSE(monitor.approveMount(system));
    monitor.holdSystemMounts = true;
    std::optional<DiskDissent> refused = monitor.approveMount(system);
    ASSERT_TRUE(refused);
    EXPECT_EQ(DiskStatus::notPermitted, refused->status);
    EXPECT_EQ(QString::fromStdString(appDisplayName()) + QStringLiteral(" mounts this volume read/write."), refused->statusString);
    // The hold is aimed at the system's own NTFS driver, which shows as the kind "NTFS". Our own
    // kind, ntfs-3g and a volume with no kind yet still pass, as otherwise the hold would stop our
    // own mounts too.
    EXPECT_FALSE(monitor.approveMount(volume("disk4s1", "corvane")));
    EXPECT_FALSE(monitor.approveMount(volume("disk4s1", "", "Windows_NTFS")));
    EXPECT_FALSE(monitor.approveMount(volume("disk4s1", "ntfs-3g")));
}

// Derives from Language because the results compared here are sentences. The actions look disks up
// in the source and send requests to the control, which writes them down and can be told to refuse
// one by its text.
class Actions : public Language {
protected:
    MemoryDiskSource source;
    MemoryDiskControl control;
    DiskActions actions{source, control};
};

TEST_F(Actions, UnmountOneOrEveryVolume)
{
    DiskInfo whole = volume("disk4", "");
    whole.isWhole = true;
    source.put(whole);
    for (const char *name : {"disk4s1", "disk4s2", "disk4s3"}) {
        DiskInfo v = volume(QLatin1String(name), "ntfs");
        if (QLatin1String(name) != QLatin1String("disk4s2"))
            v.mountPath = QStringLiteral("/media/") + QLatin1String(name);
        source.put(v);
    }
    // An empty result means success; a failure is returned as the sentence for the user. The flag
    // false takes the named volume alone, true takes the mounted volumes of the same whole disk.
    // That gives one request and then two: disk4s2 has no mount path and is passed over, while
    // disk4s1 is asked for again because its record in the source still shows it mounted.
    EXPECT_EQ(std::nullopt, await(actions.unmount(QStringLiteral("disk4s1"), false)));
    EXPECT_EQ(std::nullopt, await(actions.unmount(QStringLiteral("disk4s1"), true)));
    EXPECT_EQ((QStringList{QStringLiteral("unmount disk4s1"), QStringLiteral("unmount disk4s1"),
                           QStringLiteral("unmount disk4s3")}),
              control.requests);

    control.refusals.insert(QStringLiteral("unmount disk4s3"), DiskDissent{DiskStatus::busy, {}});
    // The request may also name the whole disk. One refused volume is enough to make the answer
    // the text of that refusal.
    EXPECT_EQ(QStringLiteral("The drive is in use by another app."), await(actions.unmount(QStringLiteral("disk4"), true)));
    EXPECT_EQ(QStringLiteral("The drive is no longer connected."), await(actions.unmount(QStringLiteral("disk9s1"), false)));
    EXPECT_EQ(QStringLiteral("The drive is no longer connected."), await(actions.mount(QStringLiteral("disk9s1"), true)));
}

TEST_F(Actions, Eject)
{
    DiskInfo whole = volume("disk4", "");
    whole.isWhole = true;
    source.put(whole);
    DiskInfo v = volume("disk4s1", "ntfs");
    v.mountPath = QStringLiteral("/media/x");
    source.put(v);

    /* A vanished disk is not reported as ejected. */
    EXPECT_EQ(QStringLiteral("The drive is no longer connected."), await(actions.eject(QStringLiteral("disk9"))));
    EXPECT_TRUE(control.requests.isEmpty());

    /* A refused unmount stops the eject; a refused power-off is not reported. */
    control.refusals.insert(QStringLiteral("unmount disk4s1"), DiskDissent{DiskStatus::busy, {}});
    EXPECT_EQ(QStringLiteral("The drive is in use by another app."), await(actions.eject(QStringLiteral("disk4"))));
    control.refusals.clear();
    control.refusals.insert(QStringLiteral("powerOff disk4"), DiskDissent{DiskStatus::error, {}});
    // The refused attempt left its own unmount request in the list, so it is emptied to let the
    // next comparison see just the eject that follows.
    control.requests.clear();
    EXPECT_EQ(std::nullopt, await(actions.eject(QStringLiteral("disk4"))));
    EXPECT_EQ((QStringList{QStringLiteral("unmount disk4s1"), QStringLiteral("powerOff disk4")}), control.requests);

    /* Gone between the unmount and the power-off: ejected. */
    control.requests.clear();
    // Runs once a request has succeeded. Taking disk4 away right after the unmount makes the disk
    // vanish before the actions get to the power-off, which then must not be requested.
    control.onSuccess = [this](const QString &r) {
        if (r == QLatin1String("unmount disk4s1"))
            source.remove(QStringLiteral("disk4"));
    };
    EXPECT_EQ(std::nullopt, await(actions.eject(QStringLiteral("disk4"))));
    EXPECT_EQ(QStringList{QStringLiteral("unmount disk4s1")}, control.requests);
}

} // namespace
