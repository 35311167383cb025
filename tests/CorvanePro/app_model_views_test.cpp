/*
 * What the drive views read of the drive model and the small calls they
 * make into it, on twins: the drive entry's fields, the BitLocker prompt,
 * dismissing a problem, remembered BitLocker secrets (asked for presence
 * before one is read back) and the BitLocker write permission in the gate.
 */
#include "app_model.h"
#include "item_list_model.h"
#include "app_test_support.h"
#include "bitlocker_unlock.h"
#include "login_item.h"
#include "memory_file_manager.h"
#include "secret_store.h"
#include "settings_store.h"
#include "texts.h"
#include "user_presence.h"
#include "write_gate.h"
#include "fake_clock.h"
#include "fake_user_presence.h"
#include "memory_disk_source.h"
#include "memory_extension_probe.h"
#include "memory_login_item.h"
#include "memory_secret_store.h"
#include "memory_settings_store.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QSignalSpy>

namespace {

class ModelViews : public ::testing::Test {
protected:
    // settings is built from store, login and gate, so those three must stay declared above it.
    ModelViews() : settings(store, login, gate) {}

    // The language is not held by the fixture, so it is set before each test rather than once.
    void SetUp() override { setCurrentLanguage(kLanguageEnglish); }

    // A plain USB volume with a size and a device but no mount; tests add mount fields to the copy
    // they get back.
    static DiskInfo volume(const QString &bsd, const QString &label)
    {
        DiskInfo d;
        d.bsdName = bsd;
        // The search starts at index 4 to skip the s inside "disk": for "disk3s1" it finds index 5
        // and keeps "disk3". Without a partition suffix indexOf gives -1, and left(-1) returns the
        // whole name.
        d.wholeBSDName = bsd.left(bsd.indexOf(QLatin1Char('s'), 4));
        d.volumeName = label;
        d.volumeUUID = QStringLiteral("U-") + bsd;
        d.mediaContent = QStringLiteral("Windows_NTFS");
        d.mediaSize = 2000000;
        d.isEjectable = true;
        d.deviceName = QStringLiteral("Flash Disk");
        d.deviceProtocol = QStringLiteral("USB");
        // Every volume made here has the same device path, so a test that lists two must give one
        // of them another path.
        d.devicePath = QStringLiteral("/dev/sdz1");
        return d;
    }

    // Builds, starts and fills the model, so the drive list can be read as soon as this returns.
    // Disks and mounts have to be in source before the call, or the test must refresh again. The
    // fixture keeps ownership of the model.
    AppModel &make()
    {
        AppModelServices s{.disks = source, .extension = probe, .clock = clock, .notify = center, .gate = gate,
                           .keeper = keeper, .capacity = {}, .tick = false};
        // Answers at once that the capacity is unknown. The lambda captures nothing, so the
        // coroutine cannot outlive anything it refers to.
        s.capacity = [](QString) -> QCoro::Task<std::optional<Capacity>> { co_return std::nullopt; };
        // These three go in as plain addresses; the fixture owns the objects and keeps them alive
        // longer than the model.
        s.secrets = &secrets;
        s.presence = &presence;
        s.files = &files;
        model = std::make_unique<AppModel>(settings, s);
        model->start();
        model->refreshDrives();
        return *model;
    }

    MemorySettingsStore store;
    MemoryLoginItem login;
    memory_app_group_container gate;
    AppSettings settings;
    MemoryDiskSource source;
    MemoryExtensionProbe probe;
    FakeClock clock;
    // The keeper runs on the system clock, while the model itself is given the fake one.
    AwakeKeeper keeper{systemClock()};
    memory_notify_center center;
    MemorySecretStore secrets;
    FakeUserPresence presence;
    MemoryFileManager files;
    // Declared last so that it is destroyed first, while the services it was given still exist.
    std::unique_ptr<AppModel> model;
};

} // namespace

TEST_F(ModelViews, TheDriveEntryCarriesWhatTheViewsShow)
{
    DiskInfo d = volume("disk3s1", "");
    // The path lies under the home folder so that the shortened form with a leading ~ can be
    // checked below.
    d.mountPath = QDir::homePath() + QStringLiteral("/NTFS/Stick");
    d.mountType = QStringLiteral("fuse.corvane");
    d.volumeKind = QStringLiteral("corvane");
    // The mount is described twice, on the disk and in the mount table, with the same path, type
    // and device. mountPath is dereferenced here, so it must be set before this line.
    source.mounts << MountEntry{0, 0, *d.mountPath, d.mountType, d.devicePath};
    source.put(d);
    AppModel &m = make();
    // The failure is recorded under the drive's BSD name, and the refresh after it rebuilds the
    // list with the problem in the entry.
    m.work().fail(QStringLiteral("disk3s1"), QStringLiteral("It broke."));
    m.refreshDrives();
    // An assertion that stops the test, since the next line indexes the first entry.
    ASSERT_EQ(1, m.driveModel()->items().size());
    // This map is a copy taken now; a later change shows only when the list is read again, as is
    // done after the dismissal.
    const QVariantMap item = m.driveModel()->items()[0].toMap();
    EXPECT_EQ(QString(), item.value("volumeName").toString()) << "the views title an empty name themselves";
    EXPECT_EQ(QStringLiteral("Flash Disk"), item.value("model").toString());
    EXPECT_EQ(QStringLiteral("USB"), item.value("protocol").toString());
    EXPECT_EQ(QStringLiteral("/dev/sdz1"), item.value("deviceName").toString());
    EXPECT_EQ(2000000, item.value("mediaSize").toLongLong());
    EXPECT_TRUE(item.value("isEjectable").toBool());
    EXPECT_FALSE(item.value("isInternal").toBool());
    EXPECT_EQ(QStringLiteral("corvane"), item.value("mounter").toString());
    EXPECT_EQ(QStringLiteral("~/NTFS/Stick"), item.value("mountPathShown").toString());
    EXPECT_EQ(QStringLiteral("failed"), item.value("problem").toString());
    EXPECT_EQ(QStringLiteral("It broke."), item.value("problemText").toString());
    EXPECT_EQ(QString(), item.value("activity").toString());
    EXPECT_EQ(0, item.value("bitLocker").toLongLong());

    /* Dismiss forgets the problem and the list shows it gone */
    QSignalSpy changed(&m, &AppModel::drivesChanged);
    m.dismissProblem(QStringLiteral("disk3s1"));
    // At least one signal is asked for, so the model may announce the change more than once.
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(QString(), m.driveModel()->items()[0].toMap().value("problem").toString());
}

TEST_F(ModelViews, ThePromptTakesAListedDriveAndAnEmptyNameClearsIt)
{
    source.put(volume("disk3s1", "Locked"));
    AppModel &m = make();
    QSignalSpy prompted(&m, &AppModel::bitLockerPromptChanged);
    // No drive has this name, so the request is ignored: no prompt opens and no signal is sent.
    m.promptBitLocker(QStringLiteral("disk9s9"));
    EXPECT_FALSE(m.bitLockerPrompt());
    m.promptBitLocker(QStringLiteral("disk3s1"));
    ASSERT_TRUE(m.bitLockerPrompt());
    EXPECT_EQ(QStringLiteral("disk3s1"), m.bitLockerPromptItem().toMap().value("bsdName").toString());
    m.promptBitLocker(QString());
    EXPECT_FALSE(m.bitLockerPrompt());
    EXPECT_TRUE(m.bitLockerPromptItem().isNull());
    // One signal for opening and one for clearing; the unknown name added none.
    EXPECT_EQ(2, prompted.count());
}

TEST_F(ModelViews, ARememberedSecretIsReadBackOnlyAfterThePresenceCheck)
{
    AppModel &m = make();
    QSignalSpy remembered(&m, &AppModel::bitLockerKeyRemembered);
    QSignalSpy recalled(&m, &AppModel::bitLockerKeyRecalled);
    // Storing answers by signal, so the helper waits for one more than there were before the call;
    // an earlier answer cannot end the wait. The signal carries the key first and then whether the
    // secret was kept.
    auto remember = [&](const QString &secret, bool recovery, const QString &key) {
        const qsizetype before = remembered.size();
        m.rememberBitLockerKey(secret, recovery, key);
        EXPECT_TRUE(spinUntil([&] { return remembered.size() > before; }, 10000));
        EXPECT_EQ(key, remembered.last().at(0).toString());
        return remembered.last().at(1).toBool();
    };
    // Waits in the same way, but hands back the second argument as a variant: null when nothing is
    // given out, otherwise a map with secret and isRecoveryKey.
    auto recall = [&](const QString &key) {
        const qsizetype before = recalled.size();
        m.recallBitLockerKey(key);
        EXPECT_TRUE(spinUntil([&] { return recalled.size() > before; }, 10000));
        EXPECT_EQ(key, recalled.last().at(0).toString());
        return recalled.last().at(1);
    };
    EXPECT_FALSE(m.bitLockerRemembered(QStringLiteral("KEY")));
    EXPECT_TRUE(remember(QStringLiteral("pass word"), false, QStringLiteral("KEY")));
    EXPECT_TRUE(m.bitLockerRemembered(QStringLiteral("KEY")));
    // An empty secret is refused, yet the signal still comes, with false.
    EXPECT_FALSE(remember(QString(), false, QStringLiteral("KEY2"))) << "nothing to keep";

    presence.answer = false;
    EXPECT_TRUE(recall(QStringLiteral("KEY")).isNull());
    // Still zero although bitLockerRemembered was asked twice above: finding out whether a key is
    // kept does not count as a lookup.
    EXPECT_EQ(0, secrets.lookups) << "the store is not read without the user";
    presence.answer = true;
    const QVariantMap got = recall(QStringLiteral("KEY")).toMap();
    EXPECT_EQ(QStringLiteral("pass word"), got.value("secret").toString());
    EXPECT_FALSE(got.value("isRecoveryKey").toBool());
    // Compared with the function that makes the text, so a new wording does not break the test.
    EXPECT_EQ(bitLockerRecallReason(), presence.lastReason);

    // Unlike storing and recalling, forgetting has taken effect when the call returns, so nothing
    // is waited for.
    m.forgetBitLockerKey(QStringLiteral("KEY"));
    EXPECT_FALSE(m.bitLockerRemembered(QStringLiteral("KEY")));
    EXPECT_TRUE(secrets.items.empty());
    // The presence check would still pass here, so the null comes from the missing item and not
    // from a refusal.
    EXPECT_TRUE(recall(QStringLiteral("KEY")).isNull());

    /* a store that refuses keeps nothing and says so */
    secrets.storeStatus = SecretStatus::unavailable;
    // KEY was forgotten above, so finding it absent afterwards shows that this attempt left
    // nothing behind.
    EXPECT_FALSE(remember(QStringLiteral("x"), true, QStringLiteral("KEY")));
    EXPECT_FALSE(m.bitLockerRemembered(QStringLiteral("KEY")));
}

TEST_F(ModelViews, TheBitLockerWritePermissionIsTheGatesAndAFailedWriteSaysSo)
{
    AppModel &m = make();
    EXPECT_FALSE(m.bitLockerWriteAllowed()) << "no gate file reads as off";
    EXPECT_TRUE(m.setBitLockerWriteAllowed(true));
    EXPECT_TRUE(m.bitLockerWriteAllowed());
    // Reads the gate directly, past the model, to show that the permission was written there. The
    // optional tells a stored value from none.
    EXPECT_EQ(std::optional<bool>(true), loadWriteGate(gate).bitLockerWrite);

    // Makes gate writes fail with a negative errno. The setter then returns false, and the
    // permission still reads as the last value written, true.
    gate.write_error = -EIO;
    EXPECT_FALSE(m.setBitLockerWriteAllowed(false));
    EXPECT_TRUE(m.bitLockerWriteAllowed()) << "the gate still allows writing";
    gate.write_error = 0;
    EXPECT_TRUE(m.setBitLockerWriteAllowed(false));
    EXPECT_FALSE(m.bitLockerWriteAllowed());
}

TEST_F(ModelViews, RecoveryKeysAreFormattedOrRefused)
{
    AppModel &m = make();
    // Eight groups of six digits, 48 in all. Each group repeats its own digit, so a lost or
    // swapped group would show in the result.
    const QString digits = QStringLiteral("111111222222333333444444555555666666777777888888");
    EXPECT_EQ(QStringLiteral("111111-222222-333333-444444-555555-666666-777777-888888"),
              m.formatRecoveryKey(QStringLiteral(" 111111 222222-333333/444444.555555 666666\n777777888888 ")));
    // One digit short and one too many, 47 and 49, are both refused with an empty string.
    EXPECT_EQ(QString(), m.formatRecoveryKey(digits.left(47)));
    EXPECT_EQ(QString(), m.formatRecoveryKey(digits + QLatin1Char('9')));
}

/* "Show in file manager" opens the volume's mount folder itself; a volume
 * that is not mounted, or a name no drive has, shows nothing. */
TEST_F(ModelViews, ShowInFileManagerOpensTheMountFolder)
{
    DiskInfo mounted = volume("disk3s1", "Stick");
    mounted.mountPath = QDir::homePath() + QStringLiteral("/NTFS/Stick");
    mounted.mountType = QStringLiteral("fuse.corvane");
    mounted.volumeKind = QStringLiteral("corvane");
    source.mounts << MountEntry{0, 0, *mounted.mountPath, mounted.mountType, mounted.devicePath};
    DiskInfo other = volume("disk4s1", "Other");
    // Needs its own device path: the mount entry above names the default one, and this volume has
    // to count as not mounted.
    other.devicePath = QStringLiteral("/dev/sdy1");
    source.put(mounted);
    source.put(other);
    AppModel &m = make();
    m.showInFileManager(QStringLiteral("disk4s1"));
    m.showInFileManager(QStringLiteral("disk9s1"));
    // Checked after both calls: the first names a listed but unmounted drive, the second a drive
    // that is not listed.
    EXPECT_TRUE(files.folders.isEmpty());
    m.showInFileManager(QStringLiteral("disk3s1"));
    EXPECT_EQ(files.folders, QStringList{*mounted.mountPath});
    EXPECT_TRUE(files.items.isEmpty()) << "the folder is opened, not selected in its parent";
}

namespace {

/* An item "key:value" as a map. */
QList<QVariantMap> itemsOf(const QStringList &rows)
{
    QList<QVariantMap> out;
    for (const QString &one : rows) {
        // "a:1" gives key a and value 1. split returns at least one part, so parts[0] exists;
        // value(1) gives an empty string when there is no colon.
        const QStringList parts = one.split(QLatin1Char(':'));
        out << QVariantMap{{QStringLiteral("key"), parts[0]}, {QStringLiteral("value"), parts.value(1)}};
    }
    return out;
}

// The inverse of itemsOf, read through the roles as a view would. Field roles follow ItemRole in
// the order the names were given to the model, so key is +1 and value is +2.
QStringList rowsOf(const ItemListModel &list)
{
    QStringList out;
    for (int row = 0; row < list.rowCount(); ++row) {
        const QModelIndex at = list.index(row);
        out << list.data(at, ItemListModel::ItemRole + 1).toString() + QLatin1Char(':') +
                   list.data(at, ItemListModel::ItemRole + 2).toString();
    }
    return out;
}

} // namespace

/* A new list reaches the views as the rows that changed: removed, inserted
 * and moved rows, dataChanged for a changed row alone, never a reset; the
 * model stays consistent throughout (the item model tester aborts if not). */
TEST(ItemList, ANewListChangesOnlyTheRowsThatDiffer)
{
    // The three numbers count signals, and each row is expected to have its own: filling an empty
    // list with two rows gives two insertions. changedRows holds the rows named by dataChanged.
    struct Case {
        const char *what;
        QStringList before, after;
        int inserted, removed, moved;
        QList<int> changedRows;
    };
    // In "all at once" b leaves, d comes in, c moves ahead of a, and c, now in row 1, changes its
    // value. With a repeated key, the first a of the new list takes over the old row and changes
    // it, while the second a and b are inserted.
    const Case cases[] = {
        {"the same list", {"a:1", "b:1"}, {"a:1", "b:1"}, 0, 0, 0, {}},
        {"one value changes", {"a:1", "b:1", "c:1"}, {"a:1", "b:2", "c:1"}, 0, 0, 0, {1}},
        {"one comes in the middle", {"a:1", "c:1"}, {"a:1", "b:1", "c:1"}, 1, 0, 0, {}},
        {"one leaves", {"a:1", "b:1", "c:1"}, {"a:1", "c:1"}, 0, 1, 0, {}},
        {"from empty", {}, {"a:1", "b:1"}, 2, 0, 0, {}},
        {"to empty", {"a:1", "b:1"}, {}, 0, 2, 0, {}},
        {"order changes", {"a:1", "b:1", "c:1"}, {"c:1", "a:1", "b:2"}, 0, 0, 1, {2}},
        {"all at once", {"a:1", "b:1", "c:1"}, {"d:1", "c:2", "a:1"}, 1, 1, 1, {1}},
        {"a repeated key is a row of its own", {"a:1"}, {"a:2", "a:3", "b:1"}, 2, 0, 0, {0}},
        {"a repeat goes", {"a:1", "a:2", "b:1"}, {"a:1", "b:1"}, 0, 1, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The first argument names the field that identifies a row across lists; the second lists
        // the fields that get roles.
        ItemListModel list("key", {"key", "value"});
        // Attached before the first fill, so that filling is checked as well.
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // Done before the spies exist, so their counts cover just the step from before to after.
        list.setItems(itemsOf(c.before));
        QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&list, &QAbstractItemModel::rowsMoved);
        QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
        QSignalSpy counted(&list, &ItemListModel::countChanged);
        QSignalSpy any(&list, &ItemListModel::changed);
        list.setItems(itemsOf(c.after));

        const QStringList &want = c.after;
        EXPECT_EQ(want, rowsOf(list));
        EXPECT_EQ(c.inserted, inserted.count());
        EXPECT_EQ(c.removed, removed.count());
        EXPECT_EQ(c.moved, moved.count());
        EXPECT_EQ(0, reset.count());
        QList<int> rows;
        for (const QList<QVariant> &args : changed) {
            EXPECT_EQ(args[0].toModelIndex().row(), args[1].toModelIndex().row()) << "one row at a time";
            rows << args[0].toModelIndex().row();
        }
        EXPECT_EQ(c.changedRows, rows);
        // Depends on the size alone: "all at once" inserts and removes one row, stays at three and
        // sends no count change.
        EXPECT_EQ(c.before.size() != want.size() ? 1 : 0, counted.count());
        // Sent once for a whole new list, however many rows differ, and not at all when the lists
        // are equal.
        EXPECT_EQ(c.before == c.after ? 0 : 1, any.count());
    }
}

/* A filter over the list follows it as rows come, go and change: a row
 * whose value no longer passes leaves, one that now passes comes in its
 * place in the list's order. */
TEST(ItemList, AFilterFollowsTheList)
{
    struct OddValues : ItemFilterModel {
        // The filter is handed the whole item map, so it can judge by any field; here it passes
        // odd values.
        bool acceptsItem(const QVariantMap &item) const override { return item.value("value").toInt() % 2 == 1; }
    } odd;
    ItemListModel list("key", {"key", "value"});
    QAbstractItemModelTester tester(&odd, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy changed(&odd, &ItemFilterModel::changed);
    // The source is set after the tester and the spy are attached, so the switch itself is checked
    // too.
    odd.setSourceModel(&list);
    const auto keys = [&] {
        QStringList out;
        for (const QVariant &item : odd.items())
            out << item.toMap().value("key").toString();
        return out;
    };
    // Each step starts from the list the previous one left. Second, b turns odd and comes in
    // between a and c; third, a turns even and leaves; fourth, a is gone, c moves ahead of b and d
    // arrives; last, the list is emptied.
    const struct {
        QStringList items, passing;
    } steps[] = {
        {{"a:1", "b:2", "c:3"}, {"a", "c"}},
        {{"a:1", "b:3", "c:3"}, {"a", "b", "c"}},
        {{"a:2", "b:3", "c:3"}, {"b", "c"}},
        {{"c:3", "b:3", "d:5"}, {"c", "b", "d"}},
        {{}, {}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.items.join(' ').toStdString());
        // Counts add up over the steps, so each is compared with its own start. The passing rows
        // differ at every step, so at least one signal is due each time.
        const int before = static_cast<int>(changed.count());
        list.setItems(itemsOf(step.items));
        EXPECT_EQ(step.passing, keys());
        EXPECT_EQ(static_cast<int>(step.passing.size()), odd.count());
        EXPECT_GT(changed.count(), before);
    }
}

TEST(ItemList, LooksUpByKeyAndRole)
{
    ItemListModel list("key", {"key", "value"});
    list.setItems(itemsOf({"a:1", "b:2"}));
    EXPECT_EQ(1, list.indexOf(QStringLiteral("b")));
    // Misses are told by value: -1 from indexOf, an invalid variant from find, an empty map from
    // get with a row past the end.
    EXPECT_EQ(-1, list.indexOf(QStringLiteral("z")));
    EXPECT_EQ(QStringLiteral("2"), list.find(QStringLiteral("b")).toMap().value("value").toString());
    EXPECT_FALSE(list.find(QStringLiteral("z")).isValid());
    EXPECT_EQ(QStringLiteral("a"), list.get(0).value("key").toString());
    EXPECT_TRUE(list.get(5).isEmpty());
    const QHash<int, QByteArray> roles = list.roleNames();
    // ItemRole itself delivers the whole item as a map under the name "item"; the single fields
    // come after it.
    EXPECT_EQ(QByteArray("item"), roles.value(ItemListModel::ItemRole));
    EXPECT_EQ(QByteArray("value"), roles.value(ItemListModel::ItemRole + 2));
    EXPECT_EQ(QStringLiteral("1"), list.data(list.index(0), ItemListModel::ItemRole).toMap().value("value").toString());
}
