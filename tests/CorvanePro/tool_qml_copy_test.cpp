/*
 * What the copy pane calls on the tools controller's sync and preset runs:
 * the two-way sync's preview and run under a token, shown as the copy tool
 * (running, stop, outcome), and the saving of presets with the pair's
 * state file.
 * Real folders in a temporary folder; the helper is a twin nobody calls.
 */
#include "app_test_support.h"
#include "sync_test_support.h"
#include "copy_presets.h"
#include "desktop_notifier.h"
#include "image.h"
#include "notifications.h"
#include "preset_runs.h"
#include "settings_store.h"
#include "sync_runs.h"
#include "texts.h"
#include "command_runner.h"
#include "helper_client.h"
#include "tool_center.h"
#include "fake_clock.h"
#include "memory_helper_channel.h"
#include "memory_helper_service.h"
#include "memory_notifier.h"
#include "memory_process_runner.h"
#include "memory_settings_store.h"
#include "memory_tool_drives.h"
#include "memory_user_authority.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QUrl>

using namespace synctest;

namespace {

/* The sync form's request: the two folders, the pair's key, verify. */
QVariantMap syncRequest(const QString &a, const QString &b, const QString &key, bool verify = false)
{
    return {{QStringLiteral("folderA"), a}, {QStringLiteral("folderB"), b}, {QStringLiteral("key"), key},
            {QStringLiteral("verify"), verify}};
}

struct Rig {
    TempDir tmp, data;
    MemoryToolDrives drives;
    MemoryHelperChannel channel;
    MemoryHelperService service;
    MemorySettingsStore defaults;
    FakeClock clock{QDateTime(QDate(2026, 3, 2), QTime(12, 0))};
    HelperClient client{channel, service, defaults, clock, QStringLiteral("/x")};
    MemoryProcessRunner processes;
    CommandRunner commands{processes};
    MemoryUserAuthority authority;
    MemoryNotifier notices;
    PresetStore store{defaults};
    SyncRuns sync{systemClock()};
    std::unique_ptr<ToolCenter> center;

    Rig()
    {
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path()));
        ToolCenterConfig config;
        config.runtimeFolder = QString::fromStdString(tmp.path());
        center = std::make_unique<ToolCenter>(drives, client, commands, authority, clock, config);
        center->presetRuns()->setPresetStore(&store);
        center->setSyncRuns(&sync);
        center->setNotifier(&notices);
        sync.notices = &notices;
        setCurrentLanguage(kLanguageEnglish);
    }
    PresetRuns *presets() const { return center->presetRuns(); }
    std::string at(const std::string &name) const { return tmp.file(name); }
    QString url(const std::string &name) const
    {
        return QUrl::fromLocalFile(QString::fromStdString(tmp.file(name))).toString();
    }
    /* Previews A and B under key and answers the plan map (null for none). */
    QVariant preview(const QString &key)
    {
        QSignalSpy previewed(&sync, &SyncRuns::syncPreviewed);
        sync.previewSyncFor(syncRequest(url("A"), url("B"), key));
        EXPECT_TRUE(spinUntil([&] { return previewed.count() == 1; }));
        if (previewed.count() != 1)
            return {};
        const QList<QVariant> args = previewed.first();
        EXPECT_EQ(url("A"), args[0].toString());
        EXPECT_EQ(url("B"), args[1].toString());
        EXPECT_EQ(key, args[2].toString());
        return args[3];
    }
    /* Runs the plan of token and waits for syncFinished. */
    void synchronise(int token, const QString &key, bool verify = true)
    {
        QSignalSpy finished(&sync, &SyncRuns::syncFinished);
        sync.synchroniseReviewed(token, syncRequest(url("A"), url("B"), key, verify));
        EXPECT_TRUE(spinUntil([&] { return finished.count() == 1; }));
    }
};

} // namespace

TEST(ToolQmlCopy, ASyncShowsAsTheCopyToolAndRunsTheReviewedPlanOnce)
{
    Rig rig;
    put(rig.at("A/one.txt"), "one");
    put(rig.at("A/sub/two.txt"), "two!");
    makeDirs(rig.at("B"));
    const QString key = rig.sync.syncPairIDOf(rig.url("A"), rig.url("B"));
    EXPECT_EQ(QString::fromStdString(syncPairID(rig.at("A"), rig.at("B"))), key);

    QSignalSpy running(rig.center.get(), &ToolCenter::runningChanged);
    const QVariantMap plan = rig.preview(key).toMap();
    ASSERT_FALSE(plan.isEmpty());
    /* the preview ran as the copy tool and ended without an outcome */
    EXPECT_EQ(2, running.count());
    EXPECT_FALSE(rig.center->running());
    EXPECT_FALSE(rig.center->outcome());
    EXPECT_EQ(2, plan["toB"].toInt());
    EXPECT_EQ(7, plan["bytesToB"].toLongLong());
    EXPECT_EQ(3, plan["actionCount"].toInt());
    EXPECT_EQ(key, plan["key"].toString());
    const QVariantList actions = plan["actions"].toList();
    ASSERT_EQ(3, actions.size());
    QStringList kinds;
    for (const QVariant &a : actions)
        kinds << a.toMap()["kind"].toString() + ":" + a.toMap()["side"].toString();
    const QStringList expected{"makeFolder:B", "copy:A", "copy:A"};
    EXPECT_EQ(expected, kinds);
    const int token = plan["token"].toInt();

    /* another token, or the same token for other folders: nothing runs */
    rig.synchronise(token + 1, key);
    QSignalSpy finished(&rig.sync, &SyncRuns::syncFinished);
    rig.sync.synchroniseReviewed(token, syncRequest(rig.url("A"), rig.url("A"), key, true));
    EXPECT_TRUE(spinUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(rig.center->running());
    EXPECT_TRUE(tree(rig.at("B")).empty());

    /* the reviewed plan: run as the copy tool, the sync's outcome shown */
    rig.preview(key);
    const int second = token + 1;
    running.clear();
    rig.synchronise(second, key);
    EXPECT_EQ(2, running.count());
    EXPECT_EQ(tree(rig.at("A")), tree(rig.at("B")));
    ASSERT_TRUE(rig.center->outcome());
    EXPECT_EQ(ToolOutcome::success, rig.center->outcome()->kind);
    EXPECT_EQ(rig.sync.outcome(), rig.center->outcome()->text);
    EXPECT_TRUE(rig.center->outcome()->text.contains(QLatin1String("2 files copied"))) << rig.center->outcome()->text.toStdString();
    /* a plan runs at most once */
    put(rig.at("A/three.txt"), "3");
    rig.synchronise(second, key);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(rig.at("B/three.txt"))));

    /* nothing to do: the state file is written at once, and only for that plan */
    const QVariantMap same = rig.preview(key).toMap();
    ASSERT_EQ(1, same["actionCount"].toInt()); /* three.txt */
    rig.synchronise(same["token"].toInt(), key);
    const std::string before = readSyncState(key.toStdString());
    put(rig.at("A/three.txt"), "3");
    const QVariantMap unchanged = rig.preview(key).toMap();
    ASSERT_EQ(0, unchanged["actionCount"].toInt());
    QFile::remove(QString::fromStdString(*syncStateURL(key.toStdString())));
    rig.sync.writeUnchangedSyncStateOf(unchanged["token"].toInt() - 1, key);
    rig.sync.writeUnchangedSyncStateOf(unchanged["token"].toInt(), QStringLiteral("other-key"));
    EXPECT_EQ("", readSyncState(key.toStdString()));
    rig.sync.writeUnchangedSyncStateOf(unchanged["token"].toInt(), key);
    EXPECT_EQ(before, readSyncState(key.toStdString()));
}

TEST(ToolQmlCopy, RefusalsAndStopsOfASync)
{
    Rig rig;
    /* enough files that the listing is still under way when the stop comes */
    for (int i = 0; i < 2000; i++)
        put(rig.at("A/d" + std::to_string(i % 10) + "/f" + std::to_string(i)), "x");
    makeDirs(rig.at("B"));
    const QString key = rig.sync.syncPairIDOf(rig.url("A"), rig.url("B"));

    /* another tool runs: no preview, no plan */
    rig.center->beginTool(ToolKind::speed, QStringLiteral("busy"));
    EXPECT_TRUE(rig.preview(key).isNull());
    EXPECT_EQ(std::optional<ToolKind>(ToolKind::speed), rig.center->running());
    rig.center->resetTool();

    /* stopped from the tools window: the stop reaches the sync's own job */
    QSignalSpy previewed(&rig.sync, &SyncRuns::syncPreviewed);
    rig.sync.previewSyncFor(syncRequest(rig.url("A"), rig.url("B"), key));
    ASSERT_EQ(std::optional<ToolKind>(ToolKind::copy), rig.center->running());
    EXPECT_TRUE(rig.center->canStop());
    rig.center->stopJob();
    EXPECT_EQ("Stopping…", rig.center->stage());
    ASSERT_TRUE(spinUntil([&] { return previewed.count() == 1; }));
    EXPECT_TRUE(previewed.first()[3].isNull());
    EXPECT_FALSE(rig.center->running());
    EXPECT_FALSE(rig.center->copyJob());

    /* a folder that cannot be listed: the sync's failure is the tools window's outcome */
    const QVariant none = [&] {
        QSignalSpy spy(&rig.sync, &SyncRuns::syncPreviewed);
        rig.sync.previewSyncFor(syncRequest(rig.url("A"), rig.url("gone"), key));
        EXPECT_TRUE(spinUntil([&] { return spy.count() == 1; }));
        return spy.count() ? spy.first()[3] : QVariant();
    }();
    EXPECT_TRUE(none.isNull());
    ASSERT_TRUE(rig.center->outcome());
    EXPECT_EQ(ToolOutcome::failure, rig.center->outcome()->kind);
    EXPECT_EQ("One of the two folders cannot be read. Is its drive plugged in?", rig.center->outcome()->text);
}

TEST(ToolQmlCopy, SavingPresets)
{
    Rig rig;
    put(rig.at("src/a.txt"), "a");
    makeDirs(rig.at("src/inner"));
    put(rig.at("file.txt"), "f");
    makeDirs(rig.at("dest"));
    struct Case {
        const char *what;
        QString name;
        QStringList sources;
        QString destination;
        bool saved;
        int sourcesKept;
    };
    const Case cases[] = {
        {"two sources, one gone", "  Nightly \n", {rig.url("src"), rig.url("gone"), rig.url("file.txt")}, rig.url("dest"), true, 2},
        {"only spaces", " \n\t", {rig.url("src")}, rig.url("dest"), false, 0},
        {"no source left", "None", {rig.url("gone")}, rig.url("dest"), false, 0},
        {"no destination", "Nowhere", {rig.url("src")}, rig.url("missing"), false, 0},
        {"destination inside a source", "Inside", {rig.url("src")}, rig.url("src"), false, 0},
        {"destination below a source, given as paths", "Below", {QString::fromStdString(rig.at("src"))},
         QString::fromStdString(rig.at("src/inner")), false, 0},
    };
    for (const Case &c : cases) {
        const int before = rig.store.presets().size();
        const QString id = rig.presets()->saveCopyPreset(c.name, c.sources, c.destination, QStringLiteral("keepBoth"), true, true);
        EXPECT_EQ(c.saved, !id.isEmpty()) << c.what;
        EXPECT_EQ(before + (c.saved ? 1 : 0), rig.store.presets().size()) << c.what;
        if (c.saved) {
            const CopyPreset &p = rig.store.presets().back();
            EXPECT_EQ(uuidText(p.id), id);
            EXPECT_EQ("Nightly", p.name);
            EXPECT_EQ(c.sourcesKept, p.sources.size()) << c.what;
            EXPECT_EQ(bookmarkForPath(QString::fromStdString(rig.at("dest"))), p.destination);
            EXPECT_EQ("keepBoth", p.policy);
            EXPECT_TRUE(p.keepStructure);
            EXPECT_FALSE(p.isSync());
        }
    }

    /* flags and removal by id */
    const QString id = uuidText(rig.store.presets().back().id);
    EXPECT_TRUE(rig.presets()->setPresetFlag(id, QStringLiteral("daily"), true));
    EXPECT_TRUE(rig.store.presets().back().daily);
    EXPECT_FALSE(rig.store.presets().back().onPlug);
    EXPECT_FALSE(rig.presets()->setPresetFlag(uuidText(QUuid::createUuid()), QStringLiteral("daily"), true));
    rig.presets()->removePreset(id);
    EXPECT_TRUE(rig.store.presets().isEmpty());
}

TEST(ToolQmlCopy, ASyncPresetTakesThePairsStateAndItsReviewedPlan)
{
    Rig rig;
    put(rig.at("A/one.txt"), "one");
    makeDirs(rig.at("B"));
    const QString pair = rig.sync.syncPairIDOf(rig.url("A"), rig.url("B"));
    /* a first sync leaves the pair's state file */
    rig.synchronise(rig.preview(pair).toMap()["token"].toInt(), pair);
    ASSERT_FALSE(readSyncState(pair.toStdString()).empty());

    put(rig.at("A/two.txt"), "two");
    const int token = rig.preview(pair).toMap()["token"].toInt();
    const QString id = rig.presets()->saveSyncPreset(QStringLiteral(" Mirror "), rig.url("A"), rig.url("B"), false, pair);
    ASSERT_FALSE(id.isEmpty());
    const CopyPreset &p = rig.store.presets().back();
    EXPECT_EQ("Mirror", p.name);
    EXPECT_TRUE(p.isSync());
    EXPECT_EQ("update", p.policy);
    EXPECT_FALSE(p.verify);
    const QList<QByteArray> sources{bookmarkForPath(QString::fromStdString(rig.at("A")))};
    EXPECT_EQ(sources, p.sources);
    EXPECT_EQ(readSyncState(pair.toStdString()), readSyncState(id.toStdString()));
    /* the plan reviewed for the pair now runs under the preset's key, and
     * only under it */
    rig.synchronise(token, pair);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(rig.at("B/two.txt"))));
    const std::string pairState = readSyncState(pair.toStdString());
    const int again = rig.preview(pair).toMap()["token"].toInt();
    rig.presets()->saveSyncPreset(QStringLiteral("Mirror"), rig.url("A"), rig.url("B"), false, pair);
    const QString newest = uuidText(rig.store.presets().back().id);
    EXPECT_EQ(1, rig.store.presets().size()); /* the same name replaces */
    rig.synchronise(again, newest);
    EXPECT_EQ("two", get(rig.at("B/two.txt")));
    EXPECT_EQ(pairState, readSyncState(pair.toStdString()));
    EXPECT_NE(readSyncState(newest.toStdString()), pairState);

    /* a folder that is gone cannot be saved */
    EXPECT_EQ("", rig.presets()->saveSyncPreset(QStringLiteral("Gone"), rig.url("A"), rig.url("nowhere"), true, pair));
}
