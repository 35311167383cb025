/*
 * The tools controller against the real helper service on loop devices:
 * check, repair and check again of a damaged volume, and the speed test
 * of a mounted volume next to dd's own direct reads and writes.
 */
#include "app_test_support.h"
#include "real_stack.h"
#include "image.h"
#include "ntfs.h"
#include "ntfs_image.h"
#include "test_devices.h"
#include "command_runner.h"
#include "helper_client.h"
#include "tool_center.h"
#include "tool_drives.h"
#include "tools/deep_scan_runs.h"
#include "tools/deleted_runs.h"
#include "tools/recover_runs.h"
#include "tools/check_runs.h"
#include "tools/defrag_runs.h"
#include "tools/speed_runs.h"
#include "tools/check_runs.h"

#include "texts.h"
#include "fake_clock.h"
#include "memory_helper_channel.h"
#include "memory_helper_service.h"
#include "memory_process_runner.h"
#include "memory_settings_store.h"
#include "memory_tool_drives.h"
#include "memory_user_authority.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <random>

#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

/* A loop device over an image, detached at the end. */
struct Loop {
    // The constructor cannot report a failed losetup, so each test checks that this text begins
    // with /dev/loop before it hands the device on.
    std::string device;
    explicit Loop(const std::string &image) : device(attachLoop(image)) {}
    ~Loop() { detachLoop(device); }
};

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used in the test
// body itself. Inside a helper function it would leave just that function, and the test would go
// on without root.
#define NEED_ROOT()                                                                   \
    do {                                                                              \
        if (geteuid() != 0)                                                           \
            GTEST_SKIP() << "the helper service and loop devices need root";          \
    } while (0)

} // namespace

// One controller makes three runs over the same loop device, so the last check reads what the
// repair really wrote. The drive list, settings, service state and authority live in memory; the
// socket, the helper and the device are real.
TEST(ToolCenterReal, ADamagedVolumeIsRepairedThenChecksClean)
{
    NEED_ROOT();
    English en;
    // Declared before the loop device and the helper, so it is destroyed after them: the image
    // must still exist while the device is attached to it.
    TempDir tmp;
    const std::string image = tmp.file("damaged.img");
    // The repair writes to the volume, so it works on an unpacked copy. The packed image in the
    // source tree stays as it was and the next run meets the same damage.
    ASSERT_EQ(0, run_command("gzip -dc " + shell_quote(CORVANE_SOURCE_DIR "/tests/damage/f_bitmap_zeroed/image.gz") +
                             " > " + shell_quote(image)));
    Loop loop(image);
    // Searching backwards from position 0 can match at the very start alone: /dev/loop7 gives 0,
    // an empty text gives npos and ends the test here.
    ASSERT_EQ(0u, loop.device.rfind("/dev/loop", 0)) << "losetup failed";
    // The first list maps the name disk7 to the loop device, the second names that device as
    // external. Without the second entry the request would be refused as one for an internal disk.
    RealHelper helper(tmp, diskLists(tmp, "disk7 " + loop.device + "\n", loop.device + "\n"));
    ASSERT_TRUE(helper.ready()) << helper.log();

    SocketHelperChannel channel(QString::fromStdString(helper.socket));
    MemorySettingsStore defaults;
    MemoryHelperService service;
    // An enabled service sends the runs down the helper road. With another status the runner would
    // turn to pkexec, which this test must not reach.
    service.current = kHelperEnabled;
    HelperClient client(channel, service, defaults, systemClock(), QStringLiteral("/x"));
    MemoryProcessRunner processes;   /* pkexec: must never run */
    CommandRunner commands(processes);
    MemoryUserAuthority authority;
    MemoryToolDrives drives;
    ToolDrive drive;
    drive.info.bsdName = QStringLiteral("disk7");
    drive.info.wholeBSDName = QStringLiteral("disk7");
    drive.info.devicePath = QString::fromStdString(loop.device);
    drive.info.volumeName = QStringLiteral("DAMAGED");
    drives.drives = {drive};
    ToolCenterConfig config;
    config.veskalPath = QStringLiteral(CORVANE_BINARY_DIR "/bin/veskal");
    // The controller and the helper share this folder: the controller picks the names of the side
    // files in it and the helper's tool writes them, so both must mean the same place.
    config.runtimeFolder = QString::fromStdString(helper.runtime);
    // The same lists the helper uses, because the controller applies the request rule itself
    // before it sends anything.
    config.disks = helper.disks;
    ToolCenter center(drives, client, commands, authority, systemClock(), config);
    // Hidden and System widen the listing to dot files, sockets and pipes, so an empty answer
    // after a run means that no kind of leftover is overlooked.
    auto sideFiles = [&] {
        return QDir(QString::fromStdString(helper.runtime)).entryList(QDir::Files | QDir::Hidden | QDir::System);
    };
    // A label that is not in the report gives "(missing)" and not an empty text, so a failed
    // comparison tells a renamed label from a wrong count.
    auto report = [&](const QString &label) {
        for (const auto &p : center.check()->report())
            if (p.first == label)
                return p.second;
        return QStringLiteral("(missing)");
    };

    await(center.check()->checkVolume(drives.drives[0], false));
    // An outcome must exist before it is dereferenced below; the helper's log is printed because a
    // run that broke off leaves its reason there.
    ASSERT_TRUE(center.outcome()) << helper.log();
    // A check that works but finds damage still ends as a failure: the kind speaks of the volume,
    // not of how the run went.
    EXPECT_EQ((ToolOutcome{ToolOutcome::failure,
                           QStringLiteral("Problems were found. Nothing was changed: click Repair to fix them.")}),
              *center.outcome());
    EXPECT_EQ(9, center.check()->report().size());
    // The count for the zeroed bitmap of this image: 411 clusters belong to files while the bitmap
    // calls them free. It holds for this image alone and changes if the image is made anew.
    EXPECT_EQ(QStringLiteral("411"), report(QStringLiteral("Space used by a file but marked free")));
    EXPECT_EQ(QStringList(), sideFiles());

    /* This volume's bitmap is mended by repair's own mount, which says so
     * on standard error only: the outcome still says it was repaired. */
    await(center.check()->checkVolume(drives.drives[0], true));
    // An absent outcome becomes a default one here, so it fails the comparison with the helper's
    // log shown and an empty optional is not dereferenced.
    EXPECT_EQ((ToolOutcome{ToolOutcome::success, QStringLiteral("Repaired. The drive is consistent again.")}),
              center.outcome().value_or(ToolOutcome{}))
        << helper.log();
    EXPECT_EQ(QStringList(), sideFiles());

    await(center.check()->checkVolume(drives.drives[0], false));
    EXPECT_EQ((ToolOutcome{ToolOutcome::success, QStringLiteral("No problems found.")}), center.outcome().value_or(ToolOutcome{}));
    ASSERT_EQ(9, center.check()->report().size());
    EXPECT_EQ(QStringLiteral("File records read"), center.check()->report()[0].first);
    // Row 0 counts the records read and is not a fault, so the loop starts at 1. The eight rows
    // after it are fault counters and must all be 0; the size asserted above keeps the index in
    // range.
    for (qsizetype i = 1; i < 9; i++)
        EXPECT_EQ(QStringLiteral("0"), center.check()->report()[i].second) << center.check()->report()[i].first.toStdString();
    EXPECT_EQ(QStringList(), sideFiles());

    /* the ntfs-3g tools agree that the bitmap is right again */
    if (have_ntfs_tools()) {
        std::string out;
        // With -n ntfsfix writes nothing, so this second opinion cannot mend what the repair left.
        // Its error output is joined in to be shown on failure.
        EXPECT_EQ(0, run_command("ntfsfix -n " + shell_quote(loop.device) + " 2>&1", &out)) << out;
    }
    EXPECT_TRUE(processes.calls().isEmpty()) << "every run went through the helper";
    // One remount and one question to the user for each of the three runs, the check that found
    // problems included.
    EXPECT_EQ(3, drives.calls.count(QStringLiteral("mount disk7 force=0")));
    EXPECT_EQ(3, authority.asked.size());
}

namespace {

/* dd's own figure: MiB per second from its "N bytes ... copied, S s" line. */
double ddRate(const std::string &command)
{
    // Any failure gives -1: dd ending with an error, a line that does not match, or a time of
    // zero. The caller asserts a rate above 0, so it never compares with a broken figure.
    std::string out;
    // dd writes its statistics to standard error, so that stream has to be joined to the captured
    // output.
    if (run_command(command + " 2>&1", &out) != 0)
        return -1;
    // For "134217728 bytes (134 MB, 128 MiB) copied, 0.5 s" the groups are 134217728 and 0.5,
    // which gives 134217728 / 1048576 / 0.5 = 256 MiB per second. The second group also takes
    // exponents such as 5e-05.
    static const QRegularExpression line(QStringLiteral("(\\d+) bytes .* copied, ([0-9.eE+-]+) s"));
    const QRegularExpressionMatch m = line.match(QString::fromStdString(out));
    if (!m.hasMatch() || m.captured(2).toDouble() <= 0)
        return -1;
    return m.captured(1).toDouble() / 1048576.0 / m.captured(2).toDouble();
}

} // namespace

// The speed test reads and writes through the mounted file system as an ordinary program, so a
// helper channel in memory is enough here; the volume and the timing are real.
TEST(ToolCenterReal, SpeedTestOfAMountedVolumeAgreesWithDd)
{
    NEED_ROOT();
    if (access("/usr/sbin/mkfs.ext4", X_OK) != 0 && access("/sbin/mkfs.ext4", X_OK) != 0)
        GTEST_SKIP() << "mkfs.ext4 (e2fsprogs) is not installed";
    English en;
    TempDir tmp;
    const std::string image = tmp.file("speed.img"), mnt = tmp.file("mnt");
    // The image is sparse, so it takes little room until written to. The 320 MiB leave about 300
    // MB free after ext4's own tables, enough for the 128 MB test file.
    ASSERT_EQ(0, run_command("truncate -s 320M " + shell_quote(image) + " && mkfs.ext4 -q -F " + shell_quote(image)));
    Loop loop(image);
    ASSERT_EQ(0u, loop.device.rfind("/dev/loop", 0)) << "losetup failed";
    mkdir(mnt.c_str(), 0755);
    ASSERT_EQ(0, mount(loop.device.c_str(), mnt.c_str(), "ext4", 0, nullptr)) << std::strerror(errno);
    // Made after the mount succeeded and after the loop device, so its destructor runs first: the
    // volume is unmounted before the device is detached. MNT_DETACH lets that work even while a
    // failed test still holds a file open.
    struct Unmount {
        std::string d;
        ~Unmount() { umount2(d.c_str(), MNT_DETACH); }
    } unmount{mnt};
    struct statvfs fs;
    ASSERT_EQ(0, statvfs(mnt.c_str(), &fs));

    MemoryHelperChannel channel;
    MemoryHelperService service;
    MemorySettingsStore defaults;
    FakeClock clock;
    HelperClient client(channel, service, defaults, clock, QStringLiteral("/x"));
    MemoryProcessRunner processes;
    CommandRunner commands(processes);
    MemoryUserAuthority authority;
    MemoryToolDrives drives;
    ToolDrive drive;
    drive.info.bsdName = QStringLiteral("disk7s1");
    drive.info.volumeUUID = QStringLiteral("UUID-7");
    drive.info.mountPath = QString::fromStdString(mnt);
    drive.mounter = Mounter::system;
    // statvfs counts f_bavail in units of f_frsize. Both are widened to 64 bits before the
    // product, which could overflow a narrower type.
    drive.freeBytes = qint64(fs.f_bavail) * qint64(fs.f_frsize);
    ToolCenterConfig config;
    config.runtimeFolder = QString::fromStdString(tmp.path());
    ToolCenter center(drives, client, commands, authority, clock, config);
    QString key;
    // The store is handed the key under which the result would be remembered; the volume's UUID is
    // expected there, not its BSD name.
    center.speed()->setSpeedStore([&](const QString &k, double, double) { key = k; });

    await(center.speed()->speedTest(drive));
    ASSERT_TRUE(center.speed()->result()) << center.outcome().value_or(ToolOutcome{}).text.toStdString();
    const SpeedResult r = *center.speed()->result();
    EXPECT_EQ(128, r.megabytes) << "about 300 MB free";
    EXPECT_EQ(QStringLiteral("UUID-7"), key);
    EXPECT_EQ(SpeedRuns::speedResultText(r), center.outcome()->text);
    // The test file's name begins with a dot, so without the Hidden filter a file left behind
    // would go unseen.
    EXPECT_EQ(QStringList(), QDir(QString::fromStdString(mnt)).entryList({QStringLiteral(".corvane-speed-*")}, QDir::Hidden | QDir::Files));

    /* dd with direct writes and reads of the same amount on the same volume */
    const std::string file = shell_quote(mnt + "/dd.bin");
    // 32 blocks of 4 MiB are 128 MiB, the amount the speed test used. oflag=direct and the closing
    // fsync keep the page cache from making dd look faster than the device.
    const double ddWrite = ddRate("dd if=/dev/zero of=" + file + " bs=4M count=32 oflag=direct conv=fsync");
    // Reads the file the write above left, so the two commands cannot change places.
    const double ddRead = ddRate("dd if=" + file + " of=/dev/null bs=4M iflag=direct");
    ASSERT_GT(ddWrite, 0);
    ASSERT_GT(ddRead, 0);
    std::printf("speed test: write %.1f MiB/s, read %.1f MiB/s; dd: write %.1f MiB/s, read %.1f MiB/s\n", r.writeMBps,
                r.readMBps, ddWrite, ddRead);
    /* a loose bound: the machine is shared, so only the order of magnitude counts */
    EXPECT_LT(r.writeMBps, ddWrite * 20);
    // With the bound above this allows a factor of 20 either way: if dd writes 200 MiB/s, results
    // between 10 and 4000 pass.
    EXPECT_GT(r.writeMBps, ddWrite / 20);
    EXPECT_LT(r.readMBps, ddRead * 20);
    EXPECT_GT(r.readMBps, ddRead / 20);
}

// Beyond the summary's wording, this proves that defragmenting loses nothing: the volume is
// checked again and the file is read back with the driver itself.
TEST(ToolCenterReal, DefragmentsAFragmentedVolume)
{
    NEED_ROOT();
    if (!have_ntfs_tools())
        GTEST_SKIP() << "mkntfs (ntfs-3g) is not installed";
    English en;
    TempDir tmp;
    std::string content;
    const std::string image = tmp.file("frag.img");
    // Also fills in the bytes the fragmented file holds, which are compared with what is read back
    // at the end.
    ASSERT_TRUE(make_fragmented_volume(image, &content)) << "could not make the fragmented volume";
    Loop loop(image);
    ASSERT_EQ(0u, loop.device.rfind("/dev/loop", 0)) << "losetup failed";
    RealHelper helper(tmp, diskLists(tmp, "disk7 " + loop.device + "\n", loop.device + "\n"));
    ASSERT_TRUE(helper.ready()) << helper.log();

    SocketHelperChannel channel(QString::fromStdString(helper.socket));
    MemorySettingsStore defaults;
    MemoryHelperService service;
    service.current = kHelperEnabled;
    HelperClient client(channel, service, defaults, systemClock(), QStringLiteral("/x"));
    MemoryProcessRunner processes;
    CommandRunner commands(processes);
    MemoryUserAuthority authority;
    MemoryToolDrives drives;
    ToolDrive drive;
    drive.info.bsdName = QStringLiteral("disk7");
    drive.info.volumeName = QStringLiteral("FRAG");
    drives.drives = {drive};
    ToolCenterConfig config;
    config.veskalPath = QStringLiteral(CORVANE_BINARY_DIR "/bin/veskal");
    config.runtimeFolder = QString::fromStdString(helper.runtime);
    config.disks = helper.disks;
    ToolCenter center(drives, client, commands, authority, systemClock(), config);

    await(center.defrag()->defragment(drives.drives[0]));
    ASSERT_TRUE(center.outcome()) << helper.log();
    EXPECT_EQ(ToolOutcome::success, center.outcome()->kind) << center.outcome()->text.toStdString();
    static const QRegularExpression summary(
        QStringLiteral("^Files rewritten: ([0-9]+) \\([0-9]+ MiB moved\\)\\. Pieces before / after: ([0-9]+) / ([0-9]+)\\.$"));
    const QRegularExpressionMatch m = summary.match(center.outcome()->text);
    ASSERT_TRUE(m.hasMatch()) << center.outcome()->text.toStdString();
    EXPECT_GE(m.captured(1).toInt(), 1);
    EXPECT_LT(m.captured(4).toInt(), m.captured(3).toInt());
    /* the final map and its coverage were read before the files went */
    EXPECT_EQ(1600, center.defrag()->map().size());
    ASSERT_TRUE(center.defrag()->mapCoverage());
    // The second number of the pair is the total. A total of 0 would have been refused when the
    // companion file was read, so a pair that exists has one above 0.
    EXPECT_GT(center.defrag()->mapCoverage()->second, 0);
    EXPECT_EQ(QStringList(), QDir(QString::fromStdString(helper.runtime)).entryList(QDir::Files | QDir::Hidden));
    EXPECT_EQ(QStringLiteral("mount disk7 force=0"), drives.calls.last());
    EXPECT_TRUE(processes.calls().isEmpty());

    /* the data is unchanged and the volume checks clean */
    await(center.check()->checkVolume(drives.drives[0], false));
    EXPECT_EQ((ToolOutcome{ToolOutcome::success, QStringLiteral("No problems found.")}), center.outcome().value_or(ToolOutcome{}));
    FileDevice dev(loop.device, false);
    ntfs_volume *vol = nullptr;
    ASSERT_TRUE(dev.ok());
    // Mounted read-only, so that reading the file back cannot alter the volume under test.
    ASSERT_EQ(0, ntfs_mount(dev.dev(), NTFS_MOUNT_READONLY, &vol));
    uint64_t record = 0;
    ASSERT_EQ(0, ntfs_lookup(vol, NTFS_ROOT_RECORD, "frag.bin", &record));
    std::string back(content.size(), '\0');
    // The full length has to come back; a short read or an error code fails here before the bytes
    // are compared.
    EXPECT_EQ(int64_t(back.size()), ntfs_read(vol, record, 0, back.data(), back.size()));
    // Compared as a plain truth value, because EXPECT_EQ would print both contents in full on
    // failure.
    EXPECT_TRUE(back == content);
    ntfs_unmount(vol);
}

TEST(ToolCenterReal, ListsTheDeletedFilesOfAVolume)
{
    NEED_ROOT();
    if (!have_ntfs_tools())
        GTEST_SKIP() << "mkntfs (ntfs-3g) is not installed";
    English en;
    TempDir tmp;
    const std::string image = tmp.file("deleted.img");
    MkntfsOptions options;
    options.size = 16ull << 20;
    options.label = "LOST";
    ASSERT_TRUE(make_ntfs_image(image, options));
    {
        // The inner scope closes the image before the loop device is attached to it, so two owners
        // never work on the same volume at once.
        FileDevice dev(image, true);
        ntfs_volume *vol = nullptr;
        ASSERT_TRUE(dev.ok());
        ASSERT_EQ(0, ntfs_mount(dev.dev(), 0, &vol));
        uint64_t photos = 0, gone = 0, kept = 0;
        // The fourth argument is 1 for a folder and 0 for a file; the record number returned for
        // Photos then serves as the parent of the picture.
        ASSERT_EQ(0, ntfs_create(vol, NTFS_ROOT_RECORD, "Photos", 1, &photos));
        ASSERT_EQ(0, ntfs_create(vol, photos, "gone day.jpg", 0, &gone));
        ASSERT_EQ(0, ntfs_create(vol, NTFS_ROOT_RECORD, "kept.txt", 0, &kept));
        // 300000 bytes do not fit inside a file record, so the content lies in clusters of its
        // own, which the deletion below gives back.
        const std::string data(300000, 'g');
        ASSERT_EQ(int64_t(data.size()), ntfs_write(vol, gone, 0, data.data(), data.size()));
        // Written before the picture is deleted. Afterwards this file could be given the freed
        // clusters, and the picture would no longer be expected intact.
        ASSERT_EQ(4, ntfs_write(vol, kept, 0, "kept", 4));
        ASSERT_EQ(0, ntfs_unlink(vol, photos, "gone day.jpg"));
        ASSERT_EQ(0, ntfs_unmount(vol));
    }
    Loop loop(image);
    ASSERT_EQ(0u, loop.device.rfind("/dev/loop", 0)) << "losetup failed";
    RealHelper helper(tmp, diskLists(tmp, "disk7 " + loop.device + "\n", loop.device + "\n"));
    ASSERT_TRUE(helper.ready()) << helper.log();

    SocketHelperChannel channel(QString::fromStdString(helper.socket));
    MemorySettingsStore defaults;
    MemoryHelperService service;
    service.current = kHelperEnabled;
    HelperClient client(channel, service, defaults, systemClock(), QStringLiteral("/x"));
    MemoryProcessRunner processes;
    CommandRunner commands(processes);
    MemoryUserAuthority authority;
    MemoryToolDrives drives;
    ToolDrive drive;
    drive.info.bsdName = QStringLiteral("disk7");
    drive.info.volumeName = QStringLiteral("LOST");
    drive.mounter = Mounter::corvane;
    drives.drives = {drive};
    ToolCenterConfig config;
    config.veskalPath = QStringLiteral(CORVANE_BINARY_DIR "/bin/veskal");
    config.runtimeFolder = QString::fromStdString(helper.runtime);
    config.disks = helper.disks;
    ToolCenter center(drives, client, commands, authority, systemClock(), config);

    await(center.deleted()->scanDeleted(drives.drives[0]));
    ASSERT_TRUE(center.outcome()) << helper.log();
    EXPECT_EQ((ToolOutcome{ToolOutcome::success, QStringLiteral("1 deleted file found. Tick it to recover it.")}),
              *center.outcome());
    std::optional<DeletedFile> found;
    // The list may hold the file system's own entries besides the picture, and the outcome counts
    // just the visible ones, so the hidden ones are passed over here too.
    for (const DeletedFile &d : center.deleted()->deletedFiles())
        if (!d.isHiddenSystemEntry())
            found = d;
    ASSERT_TRUE(found);
    EXPECT_EQ(QStringLiteral("gone day.jpg"), found->name);
    EXPECT_EQ(300000, found->size);
    EXPECT_EQ(DeletedFile::State::intact, found->state);
    EXPECT_EQ(DeletedFile::FolderState::exists, found->folderState);
    EXPECT_EQ(QStringLiteral("/Photos"), found->folder);
    EXPECT_EQ(QStringLiteral("disk7"), center.deleted()->rescueDriveID().value_or(QString()));
    EXPECT_FALSE(drives.calls.contains(QStringLiteral("mount disk7 force=0"))) << "the rescue keeps the drive unmounted";
    EXPECT_EQ(QStringList(), QDir(QString::fromStdString(helper.runtime)).entryList(QDir::Files | QDir::Hidden));
    // Closing the rescue is what gives the drive back: the mount that was absent just above is now
    // the last call.
    await(center.deleted()->remountAfterScan());
    EXPECT_EQ(QStringLiteral("mount disk7 force=0"), drives.calls.last());
    EXPECT_TRUE(processes.calls().isEmpty());
}

namespace {

// The CRC-32 that PNG puts behind each chunk, computed bit by bit. It starts with all bits set and
// is inverted at the end, so an empty input gives 0.
uint32_t crc32Of(const std::string &bytes)
{
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        // 0u - (c & 1u) is all ones when the lowest bit is set and 0 otherwise, so the polynomial
        // is mixed in exactly when a 1 is shifted out, without a branch.
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Appends the highest byte first, as PNG stores its numbers: 3000 is 0x0BB8 and adds the bytes 00
// 00 0B B8.
void be32(std::string &s, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>((v >> shift) & 0xFF);
}

std::string pngChunk(const char *type, const std::string &data)
{
    std::string s;
    // The length counts the data alone while the checksum covers type and data together. A chunk
    // is therefore 12 bytes longer than its data: 3000 bytes make 3012.
    be32(s, uint32_t(data.size()));
    const std::string body = std::string(type, 4) + data;
    s += body;
    be32(s, crc32Of(body));
    return s;
}

/* A 32 x 32 picture's structure around idat bytes of made-up data. */
std::string makePng(size_t idat)
{
    std::string ihdr;
    be32(ihdr, 32);
    be32(ihdr, 32);
    // The length is given because the literal holds zero bytes, at which a plain C string would
    // end.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    // A fixed seed gives the same bytes on each run. They are not valid compressed picture data,
    // so just the chunk structure and checksums are right.
    std::mt19937 gen(5);
    std::string data(idat, '\0');
    for (char &c : data)
        c = static_cast<char>(gen());
    return std::string("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", data) + pngChunk("IEND", "");
}

} // namespace

TEST(ToolCenterReal, DeepScanOfADiskFindsAPicture)
{
    NEED_ROOT();
    English en;
    TempDir tmp;
    const std::string image = tmp.file("raw.img"), png = makePng(3000);
    ASSERT_EQ(0, run_command("truncate -s 4M " + shell_quote(image)));
    {
        // The block closes the file before losetup sees the image, so no byte is left in QFile's
        // buffer.
        QFile f(QString::fromStdString(image));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(8192));
        ASSERT_EQ(qint64(png.size()), f.write(png.data(), qint64(png.size())));
    }
    Loop loop(image);
    ASSERT_EQ(0u, loop.device.rfind("/dev/loop", 0)) << "losetup failed";
    RealHelper helper(tmp, diskLists(tmp, "disk7 " + loop.device + "\n", loop.device + "\n"));
    ASSERT_TRUE(helper.ready()) << helper.log();

    SocketHelperChannel channel(QString::fromStdString(helper.socket));
    MemorySettingsStore defaults;
    MemoryHelperService service;
    service.current = kHelperEnabled;
    HelperClient client(channel, service, defaults, systemClock(), QStringLiteral("/x"));
    MemoryProcessRunner processes;
    CommandRunner commands(processes);
    MemoryUserAuthority authority;
    MemoryToolDrives drives;
    // No drive is listed: this scan is given a DiskInfo directly, as for a disk that holds no
    // known volume.
    ToolCenterConfig config;
    config.veskalPath = QStringLiteral(CORVANE_BINARY_DIR "/bin/veskal");
    config.runtimeFolder = QString::fromStdString(helper.runtime);
    config.disks = helper.disks;
    ToolCenter center(drives, client, commands, authority, systemClock(), config);
    DiskInfo disk;
    disk.bsdName = QStringLiteral("disk7");
    disk.isWhole = true;
    disk.devicePath = QString::fromStdString(loop.device);

    await(center.deepScan()->deepScanUnmounted(disk));
    ASSERT_TRUE(center.outcome()) << helper.log();
    EXPECT_EQ((ToolOutcome{ToolOutcome::success,
                           QStringLiteral("1 file found by its content. It has no name: recover it and look inside.")}),
              *center.outcome());
    ASSERT_EQ(1, center.deleted()->deletedFiles().size());
    // For a file found by content this field carries its byte position on the disk, here the 8192
    // the picture was written at.
    EXPECT_EQ(8192u, center.deleted()->deletedFiles()[0].record);
    // 8 bytes of signature, then chunks of 25, 3012 and 12 bytes make 3057. The scan has to stop
    // right behind the last chunk, not run on into the zeros.
    EXPECT_EQ(qint64(png.size()), center.deleted()->deletedFiles()[0].size);
    EXPECT_EQ(QStringLiteral("photo-0001.png"), center.deleted()->deletedFiles()[0].name);
    EXPECT_EQ(1600, center.carveMap().size()) << "the last map stays for the pane";
    EXPECT_EQ(QStringLiteral("disk7"), center.deleted()->rescueDriveID().value_or(QString()));
    EXPECT_EQ(QStringList(), QDir(QString::fromStdString(helper.runtime)).entryList(QDir::Files | QDir::Hidden));
    EXPECT_TRUE(processes.calls().isEmpty());
}
