/*
 * The drive record: status, labels, read-only reasons, used share, and
 * capacity read off the main thread.
 */
#include "app_test_support.h"
#include "app_name.h"
#include "disk_monitor.h"
#include "drive.h"
#include "extension_probe.h"
#include "image.h"
#include "notify_channel.h"
#include "texts.h"
#include "write_gate.h"

#include <gtest/gtest.h>

#include <QThread>

#include <cmath>
#include <limits>

namespace {

// Each TEST_F gets its own fixture object, so a test may change the drive step by step without
// affecting the next one. Inside a test the changes do add up: a later expectation often depends
// on a field set several lines earlier, so steps can't be reordered freely.
class DriveModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The language is state outside the fixture, and many expectations compare exact English
        // text, so it is set before each test body runs.
        setCurrentLanguage(kLanguageEnglish);
        drive.info.bsdName = QStringLiteral("disk4s1");
        drive.info.volumeKind = QStringLiteral("corvane");
        drive.info.mountPath = QStringLiteral("/media/u/Data");
        // The starting point is a mounted volume with this mounter. Tests that need an unmounted
        // or system-mounted drive change this field alone and leave the mount path as it is.
        drive.mounter = Mounter::corvane;
    }
    // Tests switch to French or Spanish and don't switch back. Resetting here keeps that choice
    // from leaking into tests that don't use this fixture.
    void TearDown() override { setCurrentLanguage(kLanguageEnglish); }
    Drive drive;
};

TEST_F(DriveModel, StatusFirstRuleWins)
{
    // An error state and a running activity are set together to show which one wins: the activity
    // is reported first, and the error appears only after the activity is reset.
    drive.state = VolumeState::writeError;
    drive.activity = DriveActivity::ejecting;
    EXPECT_EQ((DriveStatus{DriveStatus::working, QStringLiteral("Ejecting…")}), drive.status());
    drive.activity.reset();
    EXPECT_EQ(DriveStatus::error, drive.status().kind);
    drive.mounter = Mounter::system;
    EXPECT_EQ(DriveStatus::error, drive.status().kind); /* the state test comes first */
    drive.state = VolumeState::readOnlyRequested;
    /* the system's driver: read-write or read-only as its mount's flags say */
    EXPECT_EQ(DriveStatus::readWrite, drive.status().kind);
    // The state is still readOnlyRequested, yet the line above gave readWrite. For a system mount
    // this flag alone moves the answer between readWrite and systemReadOnly.
    drive.mountedReadOnly = true;
    EXPECT_EQ(DriveStatus::systemReadOnly, drive.status().kind);
    drive.mountedReadOnly = false;

    drive.mounter = Mounter::none;
    // The value is 257. Its low bit marks the drive as BitLocker, and with no mounter that makes
    // the drive locked rather than merely unmounted.
    drive.bitLocker = 1 | (1 << 8);
    EXPECT_EQ(DriveStatus::lockedBitLocker, drive.status().kind);
    EXPECT_EQ(QStringLiteral("Locked (BitLocker)"), statusLabel(drive.status()));
    // The BitLocker bits stay set, but a mounted drive is no longer locked. The state still says
    // readOnlyRequested, so here too the mount flag decides between readWrite and readOnly.
    drive.mounter = Mounter::corvane;
    EXPECT_EQ(DriveStatus::readWrite, drive.status().kind);
    drive.mountedReadOnly = true;
    EXPECT_EQ(DriveStatus::readOnly, drive.status().kind);
    // The bits must be cleared before the mounter is removed, or the drive would report
    // lockedBitLocker again instead of unmounted.
    drive.bitLocker = 0;
    drive.mounter = Mounter::none;
    EXPECT_EQ(DriveStatus::unmounted, drive.status().kind);
}

TEST_F(DriveModel, LabelsInThreeLanguages)
{
    struct Case {
        DriveStatus status;
        const char *en, *fr, *es;
    } cases[] = {
        {{DriveStatus::readWrite, {}}, "Read & write", "Lecture et écriture", "Lectura y escritura"},
        {{DriveStatus::readOnly, {}}, "Read-only", "Lecture seule", "Solo lectura"},
        {{DriveStatus::systemReadOnly, {}}, "Read-only (system driver)", "Lecture seule (pilote du système)",
         "Solo lectura (controlador del sistema)"},
        {{DriveStatus::unmounted, {}}, "Not mounted", "Non monté", "No montado"},
        {{DriveStatus::error, {}}, "Needs attention", "À vérifier", "Requiere atención"},
        {{DriveStatus::working, QStringLiteral("x…")}, "x…", "x…", "x…"},
    };
    // The last row carries its own text, and statusLabel() returns it unchanged in all three
    // languages. The other rows have empty text and are looked up by kind.
    for (const Case &c : cases) {
        const char *texts[] = {c.en, c.fr, c.es};
        // The index serves both as language id and as position in texts, so the order en, fr, es
        // must match the ids 0, 1, 2.
        for (int l = 0; l < 3; l++) {
            setCurrentLanguage(l);
            EXPECT_EQ(QString::fromUtf8(texts[l]), statusLabel(c.status)) << l;
        }
    }
    setCurrentLanguage(kLanguageFrench);
    // The activity's wording is put into the status when status() runs, so the language has to be
    // chosen before that call, not just before statusLabel().
    drive.activity = DriveActivity::mounting;
    EXPECT_EQ(QStringLiteral("Montage…"), statusLabel(drive.status()));
    setCurrentLanguage(kLanguageSpanish);
    drive.activity = DriveActivity::unmounting;
    EXPECT_EQ(QStringLiteral("Desmontando…"), statusLabel(drive.status()));
}

TEST_F(DriveModel, ReadOnlyReasons)
{
    // The two gates differ in bitLockerWrite only, so any difference in the reason for the same
    // drive comes from that switch.
    WriteGate closed, open;
    open.bitLockerWrite = true;
    drive.state = VolumeState::readOnlyRequested;
    // With the same requested state, the BitLocker reason wins while the gate is closed. Opening
    // the gate, or clearing this bit, brings back the plain "as requested" text.
    drive.bitLocker = 1;
    EXPECT_EQ(QStringLiteral("BitLocker drives are opened read-only. Writing to them is experimental: it can be "
                             "switched on in Settings."),
              drive.readOnlyReasonText(closed));
    EXPECT_EQ(QStringLiteral("Mounted read-only as requested."), drive.readOnlyReasonText(open));
    drive.bitLocker = 0;
    EXPECT_EQ(QStringLiteral("Mounted read-only as requested."), drive.readOnlyReasonText(closed));

    drive.state = VolumeState::readOnlyUnsupported;
    // The name is taken from the application rather than written into the expected text, so the
    // sentences still match if the display name changes.
    const QString name = QString::fromStdString(appDisplayName());
    EXPECT_EQ(QStringLiteral("This volume uses an NTFS variant ") + name + QStringLiteral(" does not write to."),
              drive.readOnlyReasonText(closed));
    setCurrentLanguage(kLanguageFrench);
    EXPECT_EQ(QStringLiteral("Ce volume utilise une variante de NTFS que ") + name + QStringLiteral(" ne sait pas écrire."),
              drive.readOnlyReasonText(closed));
    drive.state = VolumeState::readOnlyDirty;
    EXPECT_TRUE(drive.readOnlyReasonText(closed)->contains(QStringLiteral("« Vérifier et réparer »")));
    setCurrentLanguage(kLanguageSpanish);
    drive.state = VolumeState::readOnlyDevice;
    EXPECT_EQ(QStringLiteral("El propio dispositivo está protegido contra escritura."), drive.readOnlyReasonText(closed));

    // These states give no reason at all, which is a nullopt and not an empty string.
    for (VolumeState s : {VolumeState::unknown, VolumeState::readWrite, VolumeState::lockedBitLocker}) {
        drive.state = s;
        EXPECT_EQ(std::nullopt, drive.readOnlyReasonText(closed));
    }
    drive.state = VolumeState::writeError;
    // This first shows that writeError has a reason under the current mounter. The nullopt that
    // follows is then due to the change of mounter and not to the state.
    ASSERT_TRUE(drive.readOnlyReasonText(closed));
    drive.mounter = Mounter::system;
    EXPECT_EQ(std::nullopt, drive.readOnlyReasonText(closed));
}

TEST_F(DriveModel, FileSystemLabel)
{
    EXPECT_EQ(QStringLiteral("NTFS"), drive.fileSystemLabel());
    drive.bitLocker = 1;
    EXPECT_EQ(QStringLiteral("BitLocker · NTFS"), drive.fileSystemLabel());
    // When the volume kind is itself BitLocker, the label is that word alone. The bit is still
    // set, but no file system name is added.
    drive.info.volumeKind = QStringLiteral("BitLocker");
    EXPECT_EQ(QStringLiteral("BitLocker"), drive.fileSystemLabel());
}

TEST_F(DriveModel, UsedShareAndItsText)
{
    drive.info.mediaSize = 1000;
    // No total has been set, so the medium's size is the base: (1000 - 250) / 1000 = 0.75.
    drive.freeBytes = 250;
    EXPECT_DOUBLE_EQ(0.75, drive.usedFraction());
    // More free than the base would give (1000 - 2000) / 1000 = -1, which is held at 0.
    drive.freeBytes = 2000;
    EXPECT_DOUBLE_EQ(0.0, drive.usedFraction());
    // A set total replaces the medium's size as the base: (4000 - 2000) / 4000 = 0.5.
    drive.totalBytes = 4000;
    EXPECT_DOUBLE_EQ(0.5, drive.usedFraction());
    drive.mounter = Mounter::none;
    EXPECT_DOUBLE_EQ(0.0, drive.usedFraction());
    // The drive counts as mounted again, so the zero expected below comes from having no size to
    // divide by and not from the unmounted rule.
    drive.mounter = Mounter::system;
    drive.totalBytes = 0;
    drive.info.mediaSize = 0;
    EXPECT_DOUBLE_EQ(0.0, drive.usedFraction());

    // Values that aren't finite show a dash in place of a number.
    EXPECT_EQ(QStringLiteral("–"), percentShownText(std::nan("")));
    EXPECT_EQ(QStringLiteral("–"), percentShownText(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(QStringLiteral("–"), percentShownText(-std::numeric_limits<double>::infinity()));
    EXPECT_EQ(QStringLiteral("75%"), percentShownText(0.75));
    setCurrentLanguage(kLanguageFrench);
    EXPECT_EQ(QStringLiteral("50 %"), percentShownText(0.5));
}

TEST(DriveRecords, MounterFromTheMount)
{
    // A default record has no mount path, which is enough to give Mounter::none. Once a path is
    // set, the volume kind chooses between the other two.
    DiskInfo d;
    EXPECT_EQ(Mounter::none, mounterOf(d));
    d.mountPath = QStringLiteral("/m");
    d.volumeKind = QStringLiteral("corvane");
    EXPECT_EQ(Mounter::corvane, mounterOf(d));
    d.volumeKind = QStringLiteral("ntfs");
    EXPECT_EQ(Mounter::system, mounterOf(d));
    // The mount type outweighs the second argument here: fuse.corvane gives corvane although ntfs
    // is passed beside it. The vfat case below shows a name being translated, to msdos.
    EXPECT_EQ(QStringLiteral("corvane"), volumeKindOfMount(QStringLiteral("fuse.corvane"), QStringLiteral("ntfs")));
    EXPECT_EQ(QStringLiteral("ntfs"), volumeKindOfMount(QStringLiteral("fuseblk"), QStringLiteral("ntfs")));
    EXPECT_EQ(QStringLiteral("ntfs"), volumeKindOfMount(QStringLiteral("ntfs3"), QStringLiteral("ntfs")));
    EXPECT_EQ(QStringLiteral("msdos"), volumeKindOfMount(QStringLiteral("vfat"), QStringLiteral("vfat")));
}

TEST(DriveRecords, MountTableEntries)
{
    // The doubled backslash puts \040 in the data, the octal escape for a space. The second line
    // has an optional field, shared:5, before the lone dash and the first has none, so type and
    // source must be found from the dash and not by counting columns. The last line has no such
    // layout and yields no entry.
    const QByteArray table = "36 35 7:3 / /media/u/My\\040Disk rw,nosuid - fuseblk /dev/loop3 rw\n"
                             "37 35 0:52 / /tmp/m rw shared:5 - fuse.corvane /dev/loop4 rw,user_id=0\n"
                             "garbage\n";
    QList<MountEntry> e = parseMountInfo(table);
    // This must stop the test on failure, since the lines below index both entries.
    ASSERT_EQ(2, e.size());
    EXPECT_EQ(7u, e[0].major);
    EXPECT_EQ(3u, e[0].minor);
    EXPECT_EQ(QStringLiteral("/media/u/My Disk"), e[0].mountPoint);
    EXPECT_EQ(QStringLiteral("fuseblk"), e[0].type);
    EXPECT_EQ(QStringLiteral("fuse.corvane"), e[1].type);
    EXPECT_EQ(QStringLiteral("/dev/loop4"), e[1].source);
}

TEST(DriveRecords, ExtensionStateFromTheInstalledModules)
{
    using Modules = QList<std::pair<QString, bool>>;
    // No list at all is unknown, while an empty list, or one naming only another module, is
    // notInstalled.
    EXPECT_EQ(ExtensionState::unknown, extensionStateOf(std::nullopt));
    EXPECT_EQ(ExtensionState::notInstalled, extensionStateOf(Modules{}));
    EXPECT_EQ(ExtensionState::notInstalled, extensionStateOf(Modules{{QStringLiteral("other.fs"), true}}));
    // The same module is listed twice, enabled and then disabled. The result is disabled, so an
    // enabled entry isn't enough when another copy is off.
    EXPECT_EQ(ExtensionState::disabled,
              extensionStateOf(Modules{{QStringLiteral("ca.tevo.corvane.fs"), true}, {QStringLiteral("ca.tevo.corvane.fs"), false}}));
    EXPECT_EQ(ExtensionState::enabled, extensionStateOf(Modules{{QStringLiteral("ca.tevo.corvane.fs"), true}}));
}

TEST(DriveCapacity, ReadOffTheCallingThread)
{
    TempDir tmp;
    // The temporary directory exists until the test ends, so the path stays valid while the
    // measurement runs.
    std::optional<Capacity> c = await(measureCapacity(QString::fromStdString(tmp.path())));
    ASSERT_TRUE(c);
    // The real figures depend on the machine, so only their relations are checked.
    EXPECT_GT(c->totalBytes, 0);
    EXPECT_LE(c->freeBytes, c->totalBytes);
    // A path that doesn't exist gives an empty result, not a capacity of zero.
    EXPECT_FALSE(await(measureCapacity(QString::fromStdString(tmp.file("missing")))));
}

} // namespace

/* What the views read of a BitLocker volume's published bits: whether it
 * is one, which protectors it has, and whether it opens here. */
TEST(DriveRecords, BitLockerBitsAsTheViewsReadThem)
{
    // Each protector has its own bit so that they can be combined, for example password | recovery
    // = 3 and clear | tpm = 12.
    enum : uint32_t { password = 1, recovery = 2, clear = 4, tpm = 8, startup = 16 };
    struct Case {
        const char *what;
        uint64_t bits;
        bool isBitLocker, known, hasPassword, hasRecovery, suspended, unlockable;
    };
    // A drive is not unlockable only when its protectors are known and none is a password, a
    // recovery key or the clear one. TPM alone (8) and TPM with startup key (24) therefore fail,
    // while clear | tpm passes. With the signature only, the protectors aren't known and the
    // answer stays true.
    const Case cases[] = {
        {"plain NTFS", 0, false, false, false, false, false, true},
        {"signature only", 1, true, false, false, false, false, true},
        {"password", bitLockerNotifyValue(password), true, true, true, false, false, true},
        {"recovery key", bitLockerNotifyValue(recovery), true, true, false, true, false, true},
        {"both", bitLockerNotifyValue(password | recovery), true, true, true, true, false, true},
        {"suspended", bitLockerNotifyValue(clear | tpm), true, true, false, false, true, true},
        {"TPM only", bitLockerNotifyValue(tpm), true, true, false, false, false, false},
        {"TPM and startup key", bitLockerNotifyValue(tpm | startup), true, true, false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Drive d;
        d.bitLocker = c.bits;
        EXPECT_EQ(c.isBitLocker, d.isBitLocker());
        EXPECT_EQ(c.known, d.protectorsKnown());
        EXPECT_EQ(c.hasPassword, d.hasPassword());
        EXPECT_EQ(c.hasRecovery, d.hasRecoveryKey());
        EXPECT_EQ(c.suspended, d.suspended());
        EXPECT_EQ(c.unlockable, d.unlockable());
    }
}

/* The size shown is the file system's once measured, else the medium's;
 * the used bytes never go below zero. */
TEST(DriveRecords, CapacityAndUsedBytes)
{
    struct Case {
        int64_t total, free, media, capacity, used;
    };
    // The first row gives 1000 - 250 = 750 and ignores the medium. In the third, 4000 - 5000 is
    // held at 0. The last shows that a total of -1 counts as not measured, so the capacity is the
    // medium's 0 and not -1.
    const Case cases[] = {
        {1000, 250, 4000, 1000, 750},
        {0, 0, 4000, 4000, 4000},
        {0, 5000, 4000, 4000, 0},
        {-1, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.total);
        Drive d;
        d.totalBytes = c.total;
        d.freeBytes = c.free;
        d.info.mediaSize = c.media;
        EXPECT_EQ(c.capacity, d.capacityBytes());
        EXPECT_EQ(c.used, d.usedBytes());
    }
}
