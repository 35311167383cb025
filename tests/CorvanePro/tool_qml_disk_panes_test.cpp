/*
 * The entry points the disk panes call from QML: a name the drive model
 * does not list, a choice that is no file system, a folder or image that
 * is not a local file start nothing (a listed one starting its run is
 * shown through the panes on the real stack); a measuring request
 * answers once, after its caller has it.
 */
#include "app_test_support.h"
#include "tool_test_support.h"
#include "image.h"
#include "command_runner.h"
#include "helper_client.h"
#include "tool_center.h"
#include "tool_drives.h"
#include "tools/clone_runs.h"
#include "tools/deep_scan_runs.h"
#include "tools/deleted_runs.h"
#include "tools/recover_runs.h"
#include "tools/check_runs.h"
#include "tools/format_runs.h"
#include "tools/partition_runs.h"
#include "tools/resize_runs.h"

#include "texts.h"
#include "fake_clock.h"
#include "memory_helper_channel.h"
#include "memory_helper_service.h"
#include "memory_process_runner.h"
#include "memory_settings_store.h"
#include "memory_tool_drives.h"
#include "memory_user_authority.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <algorithm>
#include <functional>
#include <sys/stat.h>

namespace {

const QString kApp = QStringLiteral("/opt/corvane/CorvanePro");

struct English {
    English() { setCurrentLanguage(kLanguageEnglish); }
    ~English() { setCurrentLanguage(kLanguageEnglish); }
};

struct PaneRig {
    TempDir tmp;
    MemoryToolDrives drives;
    MemoryHelperChannel channel;
    MemoryHelperService service;
    MemorySettingsStore defaults;
    FakeClock clock;
    HelperClient client{channel, service, defaults, clock, kApp};
    MemoryProcessRunner processes;
    CommandRunner commands{processes};
    MemoryUserAuthority authority;
    std::unique_ptr<ToolCenter> center;
    std::vector<std::vector<std::string>> requests;

    PaneRig()
    {
        service.current = kHelperEnabled;
        defaults.setValue(QStringLiteral("helperRegisteredFor"), kApp);
        mkdir(tmp.file("run").c_str(), 0700);
        for (const char *f : {"disk4.img", "disk4s1.img"})
            putText(tmp.file(f), "x");
        putText(tmp.file("names"), "disk4 " + tmp.file("disk4.img") + "\ndisk4s1 " + tmp.file("disk4s1.img") + "\n");
        putText(tmp.file("external"), tmp.file("disk4.img") + "\n" + tmp.file("disk4s1.img") + "\n");
        chmod(tmp.file("names").c_str(), 0644);
        chmod(tmp.file("external").c_str(), 0644);
        ToolCenterConfig config;
        config.veskalPath = QString::fromStdString(tmp.file("veskal"));
        config.runtimeFolder = QString::fromStdString(tmp.file("run"));
        config.disks.names_file = tmp.file("names");
        config.disks.external_file = tmp.file("external");
        center = std::make_unique<ToolCenter>(drives, client, commands, authority, clock, config);
        channel.setHandler([this](const xpc_dictionary &request, xpc_dictionary *reply) {
            requests.push_back(requestArguments(request));
            MemoryHelperChannel::makeReply(reply, 0, "", "");
            return 0;
        });

        DiskInfo whole;
        whole.bsdName = whole.wholeBSDName = QStringLiteral("disk4");
        whole.isWhole = true;
        whole.mediaSize = 1000000000;
        DiskInfo part = whole;
        part.bsdName = QStringLiteral("disk4s1");
        part.isWhole = false;
        part.volumeKind = QStringLiteral("ntfs");
        drives.disks = {whole, part};
        ToolDrive drive;
        drive.info = part;
        drives.drives = {drive};
    }
};

} // namespace

TEST(DiskPaneCalls, NamesAndPlacesThatAreNotListedStartNothing)
{
    English en;
    struct Case {
        const char *what;
        std::function<void(ToolCenter &)> call;
    };
    const Case cases[] = {
        {"format of an unlisted disk", [](ToolCenter &c) { c.format()->formatDisk(QStringLiteral("disk9"), QStringLiteral("ntfs"), {}); }},
        {"format as no file system", [](ToolCenter &c) { c.format()->formatDisk(QStringLiteral("disk4"), QStringLiteral("hfs"), {}); }},
        {"partition of an unlisted disk",
         [](ToolCenter &c) { c.partition()->partitionDisk(QStringLiteral("disk9"), {QVariantMap{{"choice", "ntfs"}, {"share", 50}}}); }},
        {"a plan without a file system",
         [](ToolCenter &c) {
             c.partition()->partitionDisk(QStringLiteral("disk4"), {QVariantMap{{"choice", "ntfs"}, {"share", 50}},
                                                                    QVariantMap{{"choice", "ext4"}, {"share", 50}}});
         }},
        {"delete of an unlisted partition", [](ToolCenter &c) { c.partition()->deletePartitionOf(QStringLiteral("disk4s9")); }},
        {"check of a disk that is no drive", [](ToolCenter &c) { c.check()->checkDrive(QStringLiteral("disk4"), true); }},
        {"scan of a disk that is no drive", [](ToolCenter &c) { c.deleted()->scanDeletedOn(QStringLiteral("disk4")); }},
        {"deep scan of a disk that is no drive", [](ToolCenter &c) { c.deepScan()->deepScanDrive(QStringLiteral("disk4")); }},
        {"deep scan of an unlisted disk", [](ToolCenter &c) { c.deepScan()->deepScanDisk(QStringLiteral("disk9")); }},
        {"clone of an unlisted source",
         [](ToolCenter &c) { c.clone()->cloneDisk(QStringLiteral("disk9"), QStringLiteral("disk4"), {}, true); }},
        {"clone onto an unlisted disk",
         [](ToolCenter &c) { c.clone()->cloneDisk(QStringLiteral("disk4s1"), QStringLiteral("disk9"), {}, true); }},
        {"clone into a web address",
         [](ToolCenter &c) { c.clone()->cloneDisk(QStringLiteral("disk4s1"), {}, QStringLiteral("https://x.example/a.img"), true); }},
        {"clone into a relative path",
         [](ToolCenter &c) { c.clone()->cloneDisk(QStringLiteral("disk4s1"), {}, QStringLiteral("a.img"), true); }},
        {"resize of an unlisted partition",
         [](ToolCenter &c) { c.resize()->resizePartition(QStringLiteral("disk9"), 500000000, {}, {}); }},
    };
    for (const Case &k : cases) {
        PaneRig rig;
        QSignalSpy running(rig.center.get(), &ToolCenter::runningChanged);
        k.call(*rig.center);
        QCoreApplication::processEvents();
        EXPECT_EQ(0, running.count()) << k.what;
        EXPECT_FALSE(rig.center->outcome()) << k.what;
        EXPECT_TRUE(rig.requests.empty()) << k.what;
    }
}

TEST(DiskPaneCalls, AMeasuringRequestAnswersOnceAfterItsCallerHasIt)
{
    PaneRig rig;
    QObject *request = rig.center->resize()->measureResizeFor(QStringLiteral("disk9"));
    ASSERT_NE(nullptr, request);
    QSignalSpy measured(request, SIGNAL(measured(QVariant)));
    EXPECT_EQ(0, measured.count()) << "not before the caller could listen";
    ASSERT_TRUE(measured.wait(5000));
    EXPECT_EQ(1, measured.count());
    EXPECT_FALSE(measured.first().first().isValid()) << "an unlisted partition cannot be measured";
}
