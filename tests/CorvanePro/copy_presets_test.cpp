/*
 * Saved presets: their JSON form, reading each stored element on its own,
 * the store's add/remove/update and its refusal of a destination inside a
 * source, a damaged element surviving a save and a restart of the real
 * settings file, and the schedule's decision.
 */
#include "copy_presets.h"

#include "image.h"
#include "sync_test_support.h"
#include "memory_settings_store.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTimeZone>

#include <unistd.h>

using namespace synctest;

namespace {

const QDateTime kReference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());

CopyPreset preset(const QString &name, const QString &dest = QStringLiteral("/media/backup"))
{
    return CopyPreset::make(name, {bookmarkForPath(QStringLiteral("/home/u/Photos"))}, bookmarkForPath(dest),
                            QStringLiteral("update"), true, false);
}

/* A valid stored element with one key replaced (or removed, for an
 * undefined value). */
QJsonObject element(const char *key = nullptr, const QJsonValue &value = QJsonValue::Undefined)
{
    QJsonObject o{{"id", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"},
                  {"name", "Backup"},
                  {"sources", QJsonArray{QString::fromLatin1(QByteArray("/a").toBase64())}},
                  {"destination", QString::fromLatin1(QByteArray("/b").toBase64())},
                  {"policy", "skip"},
                  {"verify", true},
                  {"keepStructure", false},
                  {"onPlug", false},
                  {"daily", true}};
    if (key) {
        if (value.isUndefined())
            o.remove(QLatin1String(key));
        else
            o[QLatin1String(key)] = value;
    }
    return o;
}

QByteArray arrayText(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QJsonArray storedArray(const SettingsStore &store)
{
    return QJsonDocument::fromJson(store.value(QStringLiteral("copyPresets")).toByteArray()).array();
}

} // namespace

TEST(CopyPresets, WrittenInFieldOrderWithOptionalKeysLeftOut)
{
    CopyPreset p = preset(QStringLiteral("Photos"));
    QByteArray text = p.toJson();
    QString id = uuidText(p.id);
    EXPECT_EQ(id, id.toUpper());
    EXPECT_EQ(text, QByteArray("{\"id\":\"") + id.toLatin1() +
                        "\",\"name\":\"Photos\",\"sources\":[\"L2hvbWUvdS9QaG90b3M=\"],"
                        "\"destination\":\"L21lZGlhL2JhY2t1cA==\",\"policy\":\"update\",\"verify\":true,"
                        "\"keepStructure\":false,\"onPlug\":false,\"daily\":false}");

    struct Case { qint64 secs; const char *tail; };
    for (const Case &c : {Case{0, ",\"sync\":true,\"lastRun\":0}"}, Case{60, ",\"sync\":true,\"lastRun\":60}"}}) {
        p.sync = true;
        p.lastRun = kReference.addSecs(c.secs);
        EXPECT_TRUE(p.toJson().endsWith(c.tail)) << p.toJson().constData();
        auto back = CopyPreset::fromJson(QJsonDocument::fromJson("[" + p.toJson() + "]").array().at(0));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, p);
    }
}

TEST(CopyPresets, ReadsOneElement)
{
    struct Case {
        const char *what;
        QJsonObject o;
        bool ok;
    };
    const Case cases[] = {
        {"valid", element(), true},
        {"no verify", element("verify"), false},
        {"no name", element("name"), false},
        {"no sources", element("sources"), false},
        {"verify as number", element("verify", 1), false},
        {"verify as text", element("verify", "true"), false},
        {"lower-case uuid", element("id", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"), true},
        {"bad uuid", element("id", "not-a-uuid"), false},
        {"braced uuid", element("id", "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"), false},
        {"bad base64", element("destination", "@@@@"), false},
        {"unpadded base64", element("destination", "L2I"), false},
        {"bad base64 in sources", element("sources", QJsonArray{"L2E=", "%%"}), false},
        {"sync null", element("sync", QJsonValue::Null), true},
        {"sync as text", element("sync", "yes"), false},
        {"lastRun null", element("lastRun", QJsonValue::Null), true},
        {"lastRun as text", element("lastRun", "0"), false},
        {"lastRun fractional", element("lastRun", 12.5), true},
        {"unknown policy kept", element("policy", "mirror"), true},
        {"unknown key", element("colour", "red"), true},
    };
    for (const Case &c : cases) {
        auto p = CopyPreset::fromJson(c.o);
        EXPECT_EQ(bool(p), c.ok) << c.what;
    }
    auto p = CopyPreset::fromJson(element("lastRun", 12.5));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->lastRun, kReference.addMSecs(12500));
    EXPECT_FALSE(p->sync);
    EXPECT_EQ(p->sources, QList<QByteArray>{"/a"});
    EXPECT_EQ(p->destination, "/b");
    EXPECT_EQ(CopyPreset::fromJson(element("policy", "mirror"))->policy, "mirror");
    EXPECT_FALSE(CopyPreset::fromJson(element("lastRun"))->lastRun);
}

TEST(CopyPresets, OneDamagedElementSurvivesSaveAndRestart)
{
    TempDir dir;
    QString folder = QString::fromStdString(dir.path());
    QJsonObject damaged = element("verify");
    damaged["id"] = "11111111-2222-3333-4444-555555555555";
    QJsonObject second = element("name", "Other");
    second["id"] = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
    {
        JsonSettingsStore store(folder);
        ASSERT_TRUE(store.setValue(QStringLiteral("copyPresets"), arrayText({element(), damaged, second})));
    }
    CopyPreset added = preset(QStringLiteral("New"));
    {
        JsonSettingsStore store(folder);
        PresetStore presets(store);
        ASSERT_EQ(presets.presets().size(), 2);
        EXPECT_EQ(presets.presets()[0].name, "Backup");
        EXPECT_EQ(presets.presets()[1].name, "Other");
        ASSERT_EQ(presets.unreadable().size(), 1);
        ASSERT_TRUE(presets.add(added));
    }
    JsonSettingsStore store(folder);
    QJsonArray array = storedArray(store);
    ASSERT_EQ(array.size(), 4);
    EXPECT_EQ(array.at(3).toObject(), damaged);
    PresetStore presets(store);
    ASSERT_EQ(presets.presets().size(), 3);
    EXPECT_EQ(presets.presets()[2], added);
    EXPECT_EQ(presets.unreadable().size(), 1);
}

TEST(CopyPresets, UnreadableValuesLoadEmpty)
{
    struct Case {
        const char *what;
        QVariant value;
    };
    const Case cases[] = {{"none", QVariant()},
                          {"not JSON", QByteArray("[{")},
                          {"an object", QByteArray("{}")},
                          {"text, not data", QString::fromLatin1(arrayText({element()}))}};
    for (const Case &c : cases) {
        MemorySettingsStore store;
        if (c.value.isValid())
            store.setValue(QStringLiteral("copyPresets"), c.value);
        PresetStore presets(store);
        EXPECT_TRUE(presets.presets().isEmpty()) << c.what;
        EXPECT_EQ(store.value(QStringLiteral("copyPresets")), c.value) << c.what;
    }
}

TEST(CopyPresets, AddReplacesByNameAndRemoveAlwaysSaves)
{
    MemorySettingsStore store;
    PresetStore presets(store);
    QSignalSpy changed(&presets, &PresetStore::presetsChanged);
    CopyPreset first = preset(QStringLiteral("Backup"));
    ASSERT_TRUE(presets.add(first));
    ASSERT_TRUE(presets.add(preset(QStringLiteral("backup"))));
    ASSERT_TRUE(presets.add(preset(QStringLiteral("Caf\u00e9"))));
    CopyPreset again = preset(QStringLiteral("Backup"));
    ASSERT_TRUE(presets.add(again));
    CopyPreset decomposed = preset(QStringLiteral("Cafe\u0301"));
    ASSERT_TRUE(presets.add(decomposed));
    ASSERT_EQ(presets.presets().size(), 3);
    EXPECT_EQ(presets.presets()[0].name, "backup");
    EXPECT_EQ(presets.presets()[1], again);
    EXPECT_EQ(presets.presets()[2], decomposed);
    EXPECT_EQ(changed.count(), 5);
    EXPECT_EQ(storedArray(store).size(), 3);
    EXPECT_EQ(presets.presetModel()->get(1).value("id"), uuidText(again.id));

    int writes = store.writes;
    presets.remove(QUuid::createUuid());
    EXPECT_EQ(store.writes, writes + 1);
    EXPECT_EQ(changed.count(), 5);
    presets.remove(again.id);
    EXPECT_EQ(presets.presets().size(), 2);
    EXPECT_EQ(storedArray(store).size(), 2);

    CopyPreset stamped = presets.presets()[0];
    stamped.lastRun = kReference.addSecs(60);
    stamped.onPlug = true;
    ASSERT_TRUE(presets.update(stamped));
    EXPECT_EQ(presets.presets()[0], stamped);
    EXPECT_EQ(storedArray(store).at(0).toObject().value("lastRun").toDouble(), 60.0);
    EXPECT_FALSE(presets.update(preset(QStringLiteral("unknown"))));
}

/* The views' list of presets follows the store row by row: a stamped run
 * changes its row alone, a removal removes one row, and presets loaded
 * from the defaults are listed from the start. */
TEST(CopyPresets, TheViewsListChangesRowByRow)
{
    MemorySettingsStore store;
    CopyPreset first = preset(QStringLiteral("First")), second = preset(QStringLiteral("Second"));
    {
        PresetStore writer(store);
        ASSERT_TRUE(writer.add(first));
        ASSERT_TRUE(writer.add(second));
    }
    PresetStore presets(store);
    ItemListModel &list = *presets.presetModel();
    ASSERT_EQ(2, list.count());
    EXPECT_EQ(QStringLiteral("Second"), list.get(1).value("name").toString());
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&list, &QAbstractItemModel::modelReset);

    ASSERT_TRUE(presets.stampLastRun(second.id, QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc())));
    ASSERT_EQ(1, changed.count());
    EXPECT_EQ(1, changed[0][0].toModelIndex().row());
    EXPECT_TRUE(list.get(1).contains(QStringLiteral("lastRun")));

    presets.remove(first.id);
    ASSERT_EQ(1, removed.count());
    EXPECT_EQ(0, removed[0][1].toInt());
    EXPECT_EQ(1, list.count());
    EXPECT_EQ(0, reset.count());
}

TEST(CopyPresets, DestinationInsideSourceCannotBeSaved)
{
    TempDir dir;
    makeDirs(dir.file("src/inner/deep"));
    makeDirs(dir.file("other"));
    put(dir.file("file.txt"), "x");
    ASSERT_EQ(0, symlink(dir.file("src/inner").c_str(), dir.file("link").c_str()));
    auto at = [&](const char *rel) { return QString::fromStdString(dir.file(rel)); };
    struct Case {
        const char *what;
        const char *source;
        const char *dest;
        bool sync;
        bool refused;
    };
    const Case cases[] = {
        {"the source itself", "src", "src", false, true},
        {"inside", "src", "src/inner/deep", false, true},
        {"inside, not made yet", "src", "src/inner/new/sub", false, true},
        {"inside through a link", "src", "link/deep", false, true},
        {"the source's parent", "src/inner", "src", false, false},
        {"beside", "src", "other", false, false},
        {"a file source", "file.txt", ".", false, false},
        {"a sync pair", "src", "src/inner", true, false},
    };
    for (const Case &c : cases) {
        MemorySettingsStore store;
        PresetStore presets(store);
        CopyPreset p = CopyPreset::make(QStringLiteral("P"), {bookmarkForPath(at("file.txt")), bookmarkForPath(at(c.source))},
                                        bookmarkForPath(at(c.dest)), QStringLiteral("skip"), true, false);
        if (c.sync)
            p.sync = true;
        EXPECT_EQ(presets.add(p), !c.refused) << c.what;
        EXPECT_EQ(presets.presets().size(), c.refused ? 0 : 1) << c.what;
        EXPECT_EQ(store.writes, c.refused ? 0 : 1) << c.what;
    }
    /* A saved preset cannot be changed into one either. */
    MemorySettingsStore store;
    PresetStore presets(store);
    CopyPreset p = CopyPreset::make(QStringLiteral("P"), {bookmarkForPath(at("src"))}, bookmarkForPath(at("other")),
                                    QStringLiteral("skip"), true, false);
    ASSERT_TRUE(presets.add(p));
    p.destination = bookmarkForPath(at("src/inner"));
    EXPECT_FALSE(presets.update(p));
    EXPECT_EQ(pathFromBookmark(presets.presets()[0].destination), at("other"));
}

TEST(CopyPresets, ScheduleStartsOnPlugAndDaily)
{
    const QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(12, 0)); /* local */
    CopyPreset a = preset(QStringLiteral("A"));
    CopyPreset b = preset(QStringLiteral("B"));
    QSet<QUuid> reachable;
    auto isReachable = [&](const CopyPreset &p) { return reachable.contains(p.id); };

    /* No candidate: the remembered set is empty, busy or not. */
    PresetSchedule schedule;
    EXPECT_FALSE(schedule.check({a, b}, isReachable, now, true));
    EXPECT_EQ(QSet<QUuid>(), schedule.reachable());
    /* The first check that looks only remembers. */
    a.onPlug = true;
    PresetSchedule first;
    EXPECT_FALSE(first.check({a, b}, isReachable, now, true));
    EXPECT_FALSE(first.reachable());
    EXPECT_FALSE(first.check({a, b}, isReachable, now, false));
    EXPECT_EQ(QSet<QUuid>(), first.reachable());
    /* Plugged in: a starts; b (no switches) does not. */
    reachable = {a.id, b.id};
    EXPECT_EQ(first.check({a, b}, isReachable, now, false), a.id);
    EXPECT_EQ(QSet<QUuid>{a.id}, first.reachable());
    /* Still plugged: nothing. */
    EXPECT_FALSE(first.check({a, b}, isReachable, now, false));
    /* onPlug turned on while b's drive is plugged in: b has just become a
     * candidate and starts at the next check, not before. */
    b.onPlug = true;
    EXPECT_EQ(first.check({a, b}, isReachable, now, false), b.id);
    EXPECT_FALSE(first.check({a, b}, isReachable, now, false));
    /* Two plugged in at once: only the first in list order starts, and the
     * second does not start later for that plug-in. */
    reachable.clear();
    EXPECT_FALSE(first.check({a, b}, isReachable, now, false));
    reachable = {a.id, b.id};
    EXPECT_EQ(first.check({a, b}, isReachable, now, false), a.id);
    EXPECT_FALSE(first.check({a, b}, isReachable, now, false));
    /* Unplugged, then plugged again while a tool runs: the busy checks
     * change nothing, and the first check after the run starts it. */
    reachable.remove(b.id);
    EXPECT_FALSE(first.check({a, b}, isReachable, now, false));
    reachable.insert(b.id);
    EXPECT_FALSE(first.check({a, b}, isReachable, now, true));
    EXPECT_EQ(QSet<QUuid>{a.id}, first.reachable());
    EXPECT_EQ(first.check({a, b}, isReachable, now, false), b.id);

    /* Daily: due when reachable and not run today. */
    struct Case {
        const char *what;
        std::optional<QDateTime> lastRun;
        bool reach;
        bool starts;
    };
    const Case cases[] = {
        {"never ran", std::nullopt, true, true},
        {"ran yesterday", now.addDays(-1), true, true},
        {"ran this morning", QDateTime(now.date(), QTime(0, 1)), true, false},
        {"ran yesterday at 23:50", QDateTime(now.date().addDays(-1), QTime(23, 50)), true, true},
        {"ran today at 00:10", QDateTime(now.date(), QTime(0, 10)), true, false},
        {"never ran, unreachable", std::nullopt, false, false},
    };
    for (const Case &k : cases) {
        CopyPreset d = preset(QStringLiteral("D"));
        d.daily = true;
        d.lastRun = k.lastRun;
        QSet<QUuid> r = k.reach ? QSet<QUuid>{d.id} : QSet<QUuid>{};
        auto fn = [&](const CopyPreset &p) { return r.contains(p.id); };
        PresetSchedule s;
        EXPECT_FALSE(s.check({d}, fn, now, false)) << k.what;
        EXPECT_EQ(s.check({d}, fn, now, false), k.starts ? std::optional<QUuid>(d.id) : std::nullopt) << k.what;
        EXPECT_FALSE(s.check({d}, fn, now, true)) << k.what;
    }
}
