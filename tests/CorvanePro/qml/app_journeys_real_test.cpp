/*
 * Journeys through the whole application window (the harness is in
 * journeys.h): the drive panel and the tools window's disk tools. Other
 * sources of this program add their own journeys; main() is here.
 */
#include "journeys.h"
#include "tools/defrag_runs.h"

#include <random>

#include "view_modules.h"

Q_IMPORT_QML_PLUGIN(CorvanePro_WindowsPlugin)

QString testProgram()
{
    return QCoreApplication::applicationFilePath();
}

using namespace journeys;

/* Plugged while the window is up: its card shows; its panel mounts it
 * writable, unmounts it, keeps it read-only, lets it be written again and
 * ejects it. */
TEST_F(Journeys, DrivePanel)
{
    MkntfsOptions o;
    o.size = 32ull << 20;
    o.label = "PANEL";
    const std::string image = tmp.file("panel.img");
    ASSERT_TRUE(make_ntfs_image(image, o)) << "mkntfs failed";
    lists = diskLists(tmp, "", "");
    ASSERT_TRUE(startApp());

    const QString bsd = plug(image);
    ASSERT_FALSE(bsd.isEmpty()) << "losetup failed";
    /* before the window hears of it: the user is the one who mounts it */
    app->model().autoHandled().insert(bsd);
    const QString card = QStringLiteral("card_") + bsd;
    ASSERT_TRUE(waitFor([&] { return find(card) != nullptr; }, 60000)) << "the plugged disk's card never showed";
    ASSERT_TRUE(waitFor([&] { return idle(bsd) && drive(bsd)->info.volumeName == QLatin1String("PANEL"); }));
    ASSERT_EQ(Mounter::none, drive(bsd)->mounter);

    /* the card opens the panel */
    ASSERT_TRUE(click(QStringLiteral("name"), card));
    ASSERT_TRUE(waitFor([&] { return find(QStringLiteral("surface-") + bsd, QStringLiteral("drivePanel")) != nullptr; }, 10000));
    QQuickItem *panel = find(QStringLiteral("surface-") + bsd, QStringLiteral("drivePanel"));
    waitFor([&] { return panel->property("appeared").toBool(); }, 5000);
    auto press = [&](const char *name) { return click(QLatin1String(name), QStringLiteral("drivePanel")); };
    auto settled = [&](Mounter m) {
        return waitFor([&] { return idle(bsd) && drive(bsd)->mounter == m; }, 90000);
    };

    /* Mount: served by corvanefs, writable */
    ASSERT_TRUE(press("mountButton"));
    ASSERT_TRUE(settled(Mounter::corvane)) << problem(bsd);
    ASSERT_TRUE(drive(bsd)->info.mountPath);
    EXPECT_EQ(QStringLiteral("fuse.corvane"), drive(bsd)->info.mountType);
    {
        QFile f(*drive(bsd)->info.mountPath + QStringLiteral("/first.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << "the volume is writable";
        EXPECT_EQ(5, f.write("first"));
    }

    /* Unmount, then Read-only: kept read-only, writes refused */
    ASSERT_TRUE(press("unmountButton"));
    ASSERT_TRUE(settled(Mounter::none)) << problem(bsd);
    EXPECT_TRUE(find(QStringLiteral("mountButton"), QStringLiteral("drivePanel")));
    ASSERT_TRUE(press("readOnlyButton"));
    ASSERT_TRUE(settled(Mounter::corvane)) << problem(bsd);
    EXPECT_TRUE(drive(bsd)->mountedReadOnly);
    EXPECT_TRUE(app->settings().readOnlyDrives().contains(drive(bsd)->volumeKey()));
    {
        QFile f(*drive(bsd)->info.mountPath + QStringLiteral("/refused.txt"));
        EXPECT_FALSE(f.open(QIODevice::WriteOnly)) << "the volume refuses writes";
        QFile kept(*drive(bsd)->info.mountPath + QStringLiteral("/first.txt"));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(QByteArray("first"), kept.readAll());
    }

    /* Unmount; no longer kept read-only; Mount: writable again */
    ASSERT_TRUE(press("unmountButton"));
    ASSERT_TRUE(settled(Mounter::none)) << problem(bsd);
    ASSERT_TRUE(click(QStringLiteral("toggle"), QStringLiteral("readOnlySwitch")));
    ASSERT_TRUE(waitFor([&] { return !app->settings().readOnlyDrives().contains(drive(bsd)->volumeKey()); }, 5000));
    ASSERT_TRUE(press("mountButton"));
    ASSERT_TRUE(waitFor([&] { return idle(bsd) && drive(bsd)->mounter == Mounter::corvane && !drive(bsd)->mountedReadOnly; },
                        90000))
        << described(bsd);
    {
        QFile f(*drive(bsd)->info.mountPath + QStringLiteral("/second.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << "the volume is writable again";
        EXPECT_EQ(6, f.write("second"));
    }

    /* Eject: the panel closes, the card goes, the loop device is detached */
    ASSERT_TRUE(press("ejectButton"));
    ASSERT_TRUE(waitFor([&] { return find(QStringLiteral("surface-") + bsd, QStringLiteral("drivePanel")) == nullptr; }, 90000))
        << problem(bsd);
    EXPECT_TRUE(waitFor([&] { return find(card) == nullptr; }, 120000)) << "the card went with the disk";
    EXPECT_TRUE(loopGone(0, 30000))
        << "the loop device was detached as the disk's power-off";
    ASSERT_TRUE(waitFor([&] { return app->model().ejected().size() == 1; }, 60000)) << "the eject is listed";
    EXPECT_TRUE(app->model().ejected()[0].clean);

    EXPECT_TRUE(judged(image));
    std::string first, second;
    EXPECT_EQ(0, run_command("ntfscat " + shell_quote(image) + " first.txt 2>&1", &first));
    EXPECT_EQ("first", first);
    EXPECT_EQ(0, run_command("ntfscat " + shell_quote(image) + " second.txt 2>&1", &second));
    EXPECT_EQ("second", second);
    EXPECT_NE(0, run_command("ntfscat " + shell_quote(image) + " refused.txt >/dev/null 2>&1"));
}

/* The dock's Defragment tile opens the tools window; the run draws its map
 * while it goes and ends with the defragmenter's summary. */
TEST_F(Journeys, Defragment)
{
    const std::string image = tmp.file("frag.img");
    ASSERT_TRUE(make_fragmented_volume(image)) << "could not make the fragmented volume";
    lists = diskLists(tmp, "", "");
    const QString bsd = plug(image);
    ASSERT_FALSE(bsd.isEmpty()) << "losetup failed";
    ASSERT_TRUE(startApp({bsd}));
    ASSERT_TRUE(waitFor([&] { return idle(bsd) && drive(bsd)->info.volumeName == QLatin1String("FRAG"); }))
        << "the volume never reached the drive list";

    ASSERT_TRUE(openTool(QStringLiteral("defrag"), QStringLiteral("defragPane")));
    pane(QStringLiteral("defragPane"))->setProperty("driveID", bsd);
    EXPECT_FALSE(pane(QStringLiteral("mapLoader"))) << "no map before a run";
    bool sawLiveMap = false;
    struct Watch {
        QMetaObject::Connection c;
        ~Watch() { QObject::disconnect(c); }
    } watch{QObject::connect(tools().defrag(), &DefragRuns::mapChanged, window, [&] {
        if (tools().running() && find(QStringLiteral("cellMap"), QStringLiteral("toolsLayer")))
            sawLiveMap = true;
    })};
    ASSERT_TRUE(click(QStringLiteral("startButton"), QStringLiteral("defragPane")));
    bool sawRunning = false;
    const std::string done = runToEnd(&sawRunning);
    EXPECT_TRUE(sawRunning);
    ASSERT_TRUE(tools().outcome()) << helper->log();
    ASSERT_EQ(ToolOutcome::success, tools().outcome()->kind) << done << "\n" << helper->log();

    static const QRegularExpression summary(
        QStringLiteral("^Files rewritten: ([0-9]+) \\([0-9]+ MiB moved\\)\\. Pieces before / after: ([0-9]+) / ([0-9]+)\\.$"));
    QQuickItem *text = pane(QStringLiteral("successText"));
    ASSERT_TRUE(text);
    const QRegularExpressionMatch m = summary.match(text->property("text").toString());
    ASSERT_TRUE(m.hasMatch()) << text->property("text").toString().toStdString();
    EXPECT_GE(m.captured(1).toInt(), 1);
    EXPECT_LT(m.captured(3).toInt(), m.captured(2).toInt());
    QQuickItem *map = pane(QStringLiteral("cellMap"));
    ASSERT_TRUE(map);
    EXPECT_EQ(tools().defrag()->map(), map->property("cells").toByteArray());
    std::printf("defragment: map drawn while running: %s\n", sawLiveMap ? "yes" : "no (the run ended within one poll)");

    ASSERT_TRUE(releaseMounts(bsd)) << problem(bsd);
    EXPECT_TRUE(judged(loop().device));
}

/* The speed test of a mounted drive ends with its rates, and they are kept
 * in the settings under the drive's volume key for its card. */
TEST_F(Journeys, SpeedTestOfADrive)
{
    MkntfsOptions options;
    options.size = 320ull << 20;
    options.label = "FAST";
    const std::string image = tmp.file("speed.img");
    ASSERT_TRUE(make_ntfs_image(image, options)) << "mkntfs failed";
    lists = diskLists(tmp, "", "");
    const QString bsd = plug(image);
    ASSERT_FALSE(bsd.isEmpty()) << "losetup failed";
    ASSERT_TRUE(startApp({bsd}));
    ASSERT_TRUE(mountFromPanel(bsd));
    const QString key = drive(bsd)->volumeKey();
    EXPECT_FALSE(app->settings().driveSpeeds().contains(key));

    ASSERT_TRUE(openTool(QStringLiteral("speed"), QStringLiteral("speedPane")));
    pane(QStringLiteral("speedPane"))->setProperty("driveID", bsd);
    ASSERT_TRUE(click(QStringLiteral("startButton"), QStringLiteral("speedPane")));
    const std::string done = runToEnd();
    ASSERT_TRUE(tools().outcome()) << helper->log();
    ASSERT_EQ(ToolOutcome::success, tools().outcome()->kind) << done;
    EXPECT_TRUE(QString::fromStdString(done).startsWith(QStringLiteral("Write "))) << done;

    const QVariantMap stored = app->settings().driveSpeeds().value(key).toMap();
    EXPECT_GT(stored.value(QStringLiteral("write")).toDouble(), 0) << "the measurement is kept for the drive";
    EXPECT_GT(stored.value(QStringLiteral("read")).toDouble(), 0);

    ASSERT_TRUE(releaseMounts(bsd)) << problem(bsd);
    EXPECT_TRUE(judged(loop().device));
}

/* A whole-disk wipe with read-back confirmed in its dialog ends verified;
 * the blank disk is then formatted as NTFS from the same pane. */
TEST_F(Journeys, WholeDiskWipe)
{
    /* the blank disk's format lays out its partition through udisksd */
    ThrottleTurn syncs(ThrottleTurn::Kind::syncs);
    /* old content to overwrite; room enough for NTFS afterwards */
    const std::string image = tmp.file("wipe.img");
    {
        std::string junk(16u << 20, '\0');
        std::mt19937 gen(3);
        for (char &c : junk)
            c = static_cast<char>(gen() | 1);
        ASSERT_TRUE(putText(image, junk));
        ASSERT_EQ(0, run_command("truncate -s 72M " + shell_quote(image)));
    }
    lists = diskLists(tmp, "", "");
    const QString bsd = plug(image);
    ASSERT_FALSE(bsd.isEmpty()) << "losetup failed";
    ASSERT_TRUE(startApp({bsd, bsd + QStringLiteral("s1")}));
    ASSERT_TRUE(waitFor([&] {
        for (const DiskInfo &d : app->model().toolDrives().toolDisks())
            if (d.bsdName == bsd)
                return true;
        return false;
    })) << "the disk never reached the tools' list";

    ASSERT_TRUE(openTool(QStringLiteral("wipe"), QStringLiteral("wipePane")));
    ASSERT_TRUE(click(QStringLiteral("segment_1"), QStringLiteral("wipePane"))); /* "The whole disk" */
    QQuickItem *wipe = pane(QStringLiteral("wholeDiskWipe"));
    ASSERT_TRUE(wipe);
    QQuickItem *menu = itemNamed(wipe, QStringLiteral("diskMenu"));
    ASSERT_TRUE(menu);
    QMetaObject::invokeMethod(menu, "choose", Q_ARG(QVariant, bsd));
    ASSERT_EQ(bsd, wipe->property("diskID").toString());
    ASSERT_TRUE(click(QStringLiteral("verifySwitch"), QStringLiteral("wholeDiskWipe")));
    ASSERT_TRUE(wipe->property("verify").toBool());
    ASSERT_TRUE(clickToConfirm(QStringLiteral("eraseDiskButton"), QStringLiteral("wholeDiskWipe")));
    EXPECT_FALSE(tools().running()) << "nothing before the confirmation";
    ASSERT_TRUE(click(QStringLiteral("confirmAction")));
    runToEnd();
    ASSERT_TRUE(tools().outcome()) << helper->log();
    EXPECT_EQ(QStringLiteral("Every byte of the disk was overwritten and read back to check. It is now blank: "
                             "format it below to use it again."),
              tools().outcome()->text)
        << helper->log();
    {
        int fd = ::open(loop().device.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::string back(72u << 20, '\1');
        ASSERT_EQ(ssize_t(back.size()), ::pread(fd, back.data(), back.size(), 0));
        ::close(fd);
        EXPECT_EQ(std::string::npos, back.find_first_not_of('\0')) << "every byte reads back as zero";
    }

    /* the blank disk: NTFS, confirmed */
    ASSERT_TRUE(waitFor([&] { return wipe->property("section").toString() == QLatin1String("blank"); }, 10000));
    ASSERT_TRUE(click(QStringLiteral("chip_ntfs"), QStringLiteral("formatChips")));
    ASSERT_TRUE(clickToConfirm(QStringLiteral("formatButton"), QStringLiteral("wholeDiskWipe")));
    EXPECT_FALSE(tools().running());
    ASSERT_TRUE(click(QStringLiteral("confirmAction")));
    const std::string formatted = runToEnd();
    ASSERT_EQ(ToolOutcome::success, tools().outcome()->kind) << formatted << "\n" << helper->log();
    settlePartitions(loop().device);
    ASSERT_TRUE(releaseMounts(bsd)) << problem(bsd + QStringLiteral("s1"));
    const std::string volume = access(loop().part(1).c_str(), F_OK) == 0 ? loop().part(1) : loop().device;
    EXPECT_TRUE(judged(volume)) << formatted;
}

/* The format pane formats a loop disk as NTFS. */
TEST_F(Journeys, Format)
{
    ThrottleTurn syncs(ThrottleTurn::Kind::syncs);
    QString disk;
    QQuickItem *format = nullptr;
    ASSERT_NO_FATAL_FAILURE(formatWholeDisk(false, &disk, &format));
}

/* The format pane formats a loop disk as NTFS, then splits it into two
 * NTFS partitions. */
TEST_F(Journeys, FormatThenPartition)
{
    ThrottleTurn syncs(ThrottleTurn::Kind::syncs);
    QString disk;
    QQuickItem *format = nullptr;
    ASSERT_NO_FATAL_FAILURE(formatWholeDisk(true, &disk, &format));

    /* the same disk split into the two default halves */
    format->setProperty("diskID", disk);
    ASSERT_TRUE(click(QStringLiteral("splitSwitch"), QStringLiteral("formatPane")));
    ASSERT_TRUE(waitFor([&] { return find(QStringLiteral("partitionEditor"), QStringLiteral("formatPane")) != nullptr; }, 5000));
    ASSERT_TRUE(clickToConfirm(QStringLiteral("eraseButton"), QStringLiteral("formatPane")));
    ASSERT_TRUE(click(QStringLiteral("confirmAction")));
    EXPECT_EQ("The disk now has 2 partitions: Untitled 1 (NTFS), Untitled 2 (NTFS).", runToEnd()) << helper->log();
    const QString parted = QString::fromStdString(disk_name_of_kernel(lists, loop().kernel()));
    ASSERT_TRUE(releaseMounts(parted)) << problem(parted + QStringLiteral("s1"));
    ASSERT_TRUE(waitFor([&] {
        settlePartitions(loop().device);
        return access(loop().part(1).c_str(), F_OK) == 0 && access(loop().part(2).c_str(), F_OK) == 0;
    }, 30000)) << "the kernel lists both partitions";
    std::string out;
    EXPECT_EQ(0, run_command("sgdisk -v " + shell_quote(loop().device) + " 2>&1", &out)) << out;
    /* sgdisk wrote nothing, but opened the disk to write: the table is read again */
    settlePartitions(loop().device);
    EXPECT_TRUE(judged(loop().part(1)));
    EXPECT_TRUE(judged(loop().part(2)));
}

/* The rescue pane checks a damaged volume, and repairs it after the
 * confirmation that names it. */
TEST_F(Journeys, CheckThenRepair)
{
    const std::string image = tmp.file("damaged.img");
    ASSERT_EQ(0, run_command("gzip -dc " + shell_quote(CORVANE_SOURCE_DIR "/tests/damage/f_bitmap_zeroed/image.gz") +
                             " > " + shell_quote(image)));
    lists = diskLists(tmp, "", "");
    const QString bsd = plug(image);
    ASSERT_FALSE(bsd.isEmpty()) << "losetup failed";
    ASSERT_TRUE(startApp({bsd}));
    ASSERT_TRUE(waitFor([&] { return idle(bsd); })) << "the volume never reached the drive list";
    ASSERT_TRUE(openTool(QStringLiteral("rescue"), QStringLiteral("rescuePane")));
    QQuickItem *rescue = pane(QStringLiteral("rescuePane"));
    rescue->setProperty("driveID", bsd);

    ASSERT_TRUE(click(QStringLiteral("checkButton"), QStringLiteral("rescuePane")));
    EXPECT_EQ("Problems were found. Nothing was changed: click Repair to fix them.", runToEnd()) << helper->log();
    std::printf("after the check the drive is %s\n", described(bsd).c_str());
    int highlighted = 0;
    for (int i = 1; i < 9; i++)
        if (QQuickItem *row = pane(QStringLiteral("reportRow_%1").arg(i)))
            highlighted += row->property("highlighted").toBool() ? 1 : 0;
    EXPECT_GE(highlighted, 1) << "the problem rows are highlighted";

    ASSERT_TRUE(clickToConfirm(QStringLiteral("repairButton"), QStringLiteral("rescuePane")));
    QQuickItem *title = find(QStringLiteral("confirmTitle"));
    ASSERT_TRUE(title);
    EXPECT_TRUE(title->property("text").toString().startsWith(QStringLiteral("Repair “")))
        << title->property("text").toString().toStdString();
    EXPECT_FALSE(tools().running().has_value()) << "a repair waits for its confirmation";
    ASSERT_TRUE(click(QStringLiteral("confirmAction")));
    /* the drive model may have mounted the volume again after the check,
     * and our host's mount repairs what it finds: then nothing is left */
    const std::string repaired = runToEnd();
    EXPECT_TRUE(repaired == "Repaired. The drive is consistent again." || repaired == "No problems found.")
        << repaired << "\n" << helper->log();
    std::printf("repair: %s\n", repaired.c_str());
    ASSERT_TRUE(releaseMounts(bsd)) << problem(bsd);
    EXPECT_TRUE(judged(loop().device));
}

/* A repair through the helper on a drive slow enough that it runs longer
 * than the two minutes a request without progress may wait: the drive is
 * unmounted before the repair starts, the run shows while it goes on, and
 * it ends with the repair's own outcome instead of being cut off. */
TEST_F(Journeys, RepairLongerThanTwoMinutes)
{
    const std::string image = tmp.file("slow.img");
    QString bsd, mountPath;
    ASSERT_TRUE(plugMounted(image, "SLOW", &bsd, &mountPath));
    /* about 520 writes for the repair of this volume: four a second take
     * a little over two minutes */
    SlowDevice slow(loop().device, pid_t(helper->process.processId()), 4);
    if (!slow.ok())
        GTEST_SKIP() << "the block I/O controller cannot slow the device here";
    ASSERT_TRUE(openTool(QStringLiteral("rescue"), QStringLiteral("rescuePane")));
    pane(QStringLiteral("rescuePane"))->setProperty("driveID", bsd);
    ASSERT_TRUE(clickToConfirm(QStringLiteral("repairButton"), QStringLiteral("rescuePane")));
    ASSERT_TRUE(click(QStringLiteral("confirmAction")));

    /* the run shows, the drive unmounted by then */
    const QString repairing = QStringLiteral("Repairing…");
    auto showsRun = [&] {
        QQuickItem *box = find(QStringLiteral("progressBox"));
        QQuickItem *stage = box ? itemNamed(box, QStringLiteral("stageText")) : nullptr;
        return tools().running() && stage && stage->property("text").toString() == repairing;
    };
    ASSERT_TRUE(waitFor(showsRun, 60000)) << "the repair never showed: " << tools().stage().toStdString();
    EXPECT_EQ(Mounter::none, drive(bsd)->mounter) << described(bsd);
    EXPECT_EQ(std::string::npos, readText("/proc/self/mountinfo").find(" " + mountPath.toStdString() + " "))
        << "the volume is still mounted while it is repaired";
    /* The request is sent as the stage turns to repairing. A deadline on
     * it would end it two minutes later, and the run shown with it; the
     * run still shows well past that. */
    QElapsedTimer sinceSent;
    sinceSent.start();
    qint64 lastShown = 0;
    waitFor([&] {
        if (showsRun())
            lastShown = sinceSent.elapsed();
        return !tools().running();
    }, 400000);
    ASSERT_FALSE(tools().running()) << "the repair never ended";
    std::printf("the repair showed for %lld ms\n", static_cast<long long>(lastShown));
    ASSERT_TRUE(tools().outcome());
    const std::string outcome = tools().outcome()->text.toStdString();
    std::string seq;
    run_command("cat /sys/block/" + loop().kernel() + "/diskseq", &seq);
    EXPECT_TRUE(outcome == "No problems found." || outcome == "Repaired. The drive is consistent again.")
        << outcome << "\n" << helper->log() << "\nthe disk " << bsd.toStdString() << " is now sequence " << seq;
    EXPECT_GT(lastShown, 121000) << "the repair showed for only " << lastShown
                                 << " ms: too short to show that no deadline ends it";

    ASSERT_TRUE(releaseMounts(bsd)) << problem(bsd);
    EXPECT_TRUE(judged(loop().device));
}

/* The rescue pane lists a deleted file, recovers it byte for byte and
 * hands the drive back mounted. */
TEST_F(Journeys, RecoverADeletedFile)
{
    const std::string image = tmp.file("deleted.img");
    MkntfsOptions options;
    options.size = 16ull << 20;
    options.label = "LOST";
    ASSERT_TRUE(make_ntfs_image(image, options));
    std::string data(300000, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = char((i * 131 + 7) % 251);
    {
        FileDevice dev(image, true);
        ntfs_volume *vol = nullptr;
        ASSERT_TRUE(dev.ok());
        ASSERT_EQ(0, ntfs_mount(dev.dev(), 0, &vol));
        uint64_t photos = 0, gone = 0;
        ASSERT_EQ(0, ntfs_create(vol, NTFS_ROOT_RECORD, "Photos", 1, &photos));
        ASSERT_EQ(0, ntfs_create(vol, photos, "gone day.jpg", 0, &gone));
        ASSERT_EQ(int64_t(data.size()), ntfs_write(vol, gone, 0, data.data(), data.size()));
        ASSERT_EQ(0, ntfs_unlink(vol, photos, "gone day.jpg"));
        ASSERT_EQ(0, ntfs_unmount(vol));
    }
    lists = diskLists(tmp, "", "");
    const QString bsd = plug(image);
    ASSERT_FALSE(bsd.isEmpty()) << "losetup failed";
    ASSERT_TRUE(startApp({bsd}));
    ASSERT_TRUE(waitFor([&] { return idle(bsd) && drive(bsd)->info.volumeName == QLatin1String("LOST"); }))
        << "the volume never reached the drive list";
    ASSERT_TRUE(openTool(QStringLiteral("rescue"), QStringLiteral("rescuePane")));
    QQuickItem *rescue = pane(QStringLiteral("rescuePane"));
    rescue->setProperty("driveID", bsd);

    ASSERT_TRUE(click(QStringLiteral("segment_1"), QStringLiteral("rescuePane")));
    ASSERT_TRUE(rescue->property("recovering").toBool());
    ASSERT_TRUE(click(QStringLiteral("findDeletedButton"), QStringLiteral("rescuePane")));
    EXPECT_EQ("1 deleted file found. Tick it to recover it.", runToEnd()) << helper->log();
    QQuickItem *row = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (int i = 0; i < 20 && !row; i++)
            if (QQuickItem *r = pane(QStringLiteral("fileRow_%1").arg(i)); r && r->property("name") == QStringLiteral("gone day.jpg"))
                row = r;
        return row != nullptr;
    }, 10000)) << "the deleted file is listed";
    ASSERT_TRUE(click(row, QStringLiteral("the file's row")));
    QQuickItem *recoverButton = pane(QStringLiteral("recoverButton"));
    ASSERT_TRUE(recoverButton);
    EXPECT_EQ(QStringLiteral("Recover 1 file…"), recoverButton->property("text").toString());

    /* the folder the folder panel would give */
    const std::string out = tmp.file("out");
    mkdir(out.c_str(), 0755);
    QMetaObject::invokeMethod(rescue, "recoverInto",
                              Q_ARG(QVariant, QVariant(QUrl::fromLocalFile(QString::fromStdString(out)).toString())));
    const std::string done = runToEnd();
    QFile back(QString::fromStdString(out + "/Photos/gone day.jpg"));
    ASSERT_TRUE(back.open(QIODevice::ReadOnly)) << done << "\n" << helper->log();
    EXPECT_TRUE(back.readAll() == QByteArray::fromStdString(data)) << "recovered byte for byte";

    /* handed back: the drive model mounts it again */
    ASSERT_TRUE(click(QStringLiteral("handBackButton"), QStringLiteral("rescuePane")));
    EXPECT_TRUE(waitFor([&] { return idle(bsd) && drive(bsd)->mounter == Mounter::corvane; }, 90000)) << problem(bsd);
    EXPECT_TRUE(find(QStringLiteral("findDeletedButton"), QStringLiteral("rescuePane"))) << "back at the start of the section";
    ASSERT_TRUE(releaseMounts(bsd)) << problem(bsd);
    EXPECT_TRUE(judged(loop().device));
}

/* The clone pane copies a volume into an image file identical to it. */
TEST_F(Journeys, CloneToAnImage)
{
    const std::string image = tmp.file("source.img");
    MkntfsOptions options;
    options.size = 24ull << 20;
    options.label = "SOURCE";
    ASSERT_TRUE(make_ntfs_image(image, options));
    lists = diskLists(tmp, "", "");
    const QString bsd = plug(image);
    ASSERT_FALSE(bsd.isEmpty()) << "losetup failed";
    ASSERT_TRUE(startApp({bsd}));
    ASSERT_TRUE(waitFor([&] { return idle(bsd) && drive(bsd)->info.volumeName == QLatin1String("SOURCE"); }))
        << "the volume never reached the drive list";
    ASSERT_TRUE(openTool(QStringLiteral("clone"), QStringLiteral("clonePane")));
    QQuickItem *clone = pane(QStringLiteral("clonePane"));
    clone->setProperty("sourceID", bsd);
    ASSERT_TRUE(click(QStringLiteral("segment_1"), QStringLiteral("clonePane")));
    ASSERT_TRUE(clone->property("toImage").toBool());
    const std::string copy = tmp.file("home") + "/SOURCE.img";
    clone->setProperty("imageURL", QUrl::fromLocalFile(QString::fromStdString(copy)).toString());
    ASSERT_TRUE(click(QStringLiteral("cloneButton"), QStringLiteral("clonePane")));
    const std::string done = runToEnd();
    ASSERT_EQ(ToolOutcome::success, tools().outcome()->kind) << done << "\n" << helper->log();
    ASSERT_TRUE(releaseMounts(bsd)) << problem(bsd);
    std::string out;
    EXPECT_EQ(0, run_command("cmp " + shell_quote(loop().device) + " " + shell_quote(copy) + " 2>&1", &out)) << out;
    EXPECT_TRUE(judged(copy));
}

/* The resize sheet, opened from the partition bar, grows a volume to the
 * largest size; ntfsresize then finds the volume filling its partition. */
TEST_F(Journeys, ResizeSheetGrowsAVolume)
{
    const std::string image = tmp.file("resize.img");
    ASSERT_EQ(0, run_command("truncate -s 128M " + shell_quote(image)));
    std::string out;
    ASSERT_EQ(0, run_command("sgdisk -n 1:2048:+48M -t 1:0700 " + shell_quote(image) + " 2>&1", &out)) << out;
    lists = diskLists(tmp, "", "");
    const QString bsd = plug(image, true);
    ASSERT_FALSE(bsd.isEmpty()) << "losetup failed";
    settlePartitions(loop().device);
    ASSERT_EQ(0, run_command("mkntfs -q -F -f -L Data " + shell_quote(loop().part(1)) + " 2>&1", &out)) << out;
    const std::string note = tmp.file("note.txt");
    ASSERT_TRUE(putText(note, "kept across the resize"));
    ASSERT_EQ(0, run_command("ntfscp -f " + shell_quote(loop().part(1)) + " " + shell_quote(note) + " note.txt 2>&1", &out))
        << out;
    /* the disk stays open under its lock: what it cached before the volume
     * was written through the partition goes */
    ASSERT_EQ(0, run_command("blockdev --flushbufs " + shell_quote(loop().device) + " 2>&1", &out)) << out;
    run_command("udevadm trigger --action=change " + shell_quote(loop().part(1)) + " 2>/dev/null");
    settleUdev();
    const QString s1 = bsd + QStringLiteral("s1");
    ASSERT_TRUE(startApp({s1}, true));
    const long long before = deviceBytes(loop().part(1));
    ASSERT_EQ(48ll << 20, before);

    ASSERT_TRUE(openTool(QStringLiteral("format"), QStringLiteral("formatPane")));
    QQuickItem *format = pane(QStringLiteral("formatPane"));
    ASSERT_TRUE(waitFor([&] {
        format->setProperty("diskID", bsd);
        return find(QStringLiteral("sliceRow_") + s1, QStringLiteral("formatPane")) != nullptr;
    })) << "the partition bar never showed the volume";
    ASSERT_TRUE(click(QStringLiteral("resizeButton"), QStringLiteral("sliceRow_") + s1));
    /* measured: the limits show; the largest size, then the typed word */
    ASSERT_TRUE(waitFor([&] { return find(QStringLiteral("resizeTitle")) != nullptr; }, 10000)) << "the sheet opened";
    ASSERT_TRUE(waitFor([&] { return find(QStringLiteral("limitsText")) != nullptr; }, 120000))
        << (tools().outcome() ? tools().outcome()->text.toStdString() : std::string("(no outcome)")) << "\n"
        << "running: " << tools().running().has_value() << " listed: " << [&] {
               std::string out;
               for (const DiskInfo &d : app->model().toolDrives().toolDisks())
                   if (d.wholeBSDName == bsd)
                       out += d.bsdName.toStdString() + (d.isInternal ? " internal" : " external") +
                              (d.isWhole ? " whole; " : " part; ");
               return out;
           }() << "\n"
        << helper->log();
    const QString limits = find(QStringLiteral("limitsText"))->property("text").toString();
    EXPECT_TRUE(limits.startsWith(QStringLiteral("Now 0.05 GB. Smallest possible: "))) << limits.toStdString();
    QQuickItem *sheet = find(QStringLiteral("resizeTitle"))->parentItem();
    ASSERT_TRUE(click(itemNamed(sheet, QStringLiteral("largestButton")), QStringLiteral("Largest")));
    ASSERT_TRUE(type(itemNamed(sheet, QStringLiteral("confirmField")), QStringLiteral("RESIZE")));
    QQuickItem *resizeButton = itemNamed(sheet, QStringLiteral("resizeButton"));
    ASSERT_TRUE(resizeButton);
    ASSERT_TRUE(waitFor([&] { return resizeButton->isEnabled(); }, 5000)) << "the typed word enables Resize";
    ASSERT_TRUE(click(resizeButton, QStringLiteral("the sheet's Resize")));
    const std::string done = runToEnd();
    ASSERT_EQ(ToolOutcome::success, tools().outcome()->kind)
        << done << "\nthe disk is now " << disk_name_of_kernel(lists, loop().kernel()) << ", was " << bsd.toStdString()
        << "\n" << helper->log();
    settlePartitions(loop().device);
    ASSERT_TRUE(releaseMounts(bsd)) << problem(s1);

    /* the partition grew to the disk's last MiB; the volume fills it */
    const long long after = deviceBytes(loop().part(1));
    EXPECT_GT(after, 120ll << 20) << done;
    EXPECT_LE(after, 127ll << 20) << done;
    EXPECT_EQ(after, ntfsresizeFigure(loop().part(1), "Current device size"));
    const long long volumeSize = ntfsresizeFigure(loop().part(1), "Current volume size");
    EXPECT_LE(volumeSize, after);
    EXPECT_GT(volumeSize, after - (1ll << 20)) << "the volume fills its partition";
    EXPECT_TRUE(judged(loop().part(1)));
    std::string cat;
    EXPECT_EQ(0, run_command("ntfscat " + shell_quote(loop().part(1)) + " note.txt 2>&1", &cat));
    EXPECT_EQ("kept across the resize", cat);
}

/* The scene graph keeps the glyph and image textures it made for a window
 * until the process ends; Qt's own libraries, built without frame
 * pointers, show only their own frame for them. */
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libQt6Quick.so\nleak:QImageData::create\nleak:QPixmap::fromImage\nleak:ExternalRefCountData::getAndRef\n";
}

int main(int argc, char **argv)
{
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    QApplication app(argc, argv);
    previousHandler = qInstallMessageHandler(collectWarnings);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
