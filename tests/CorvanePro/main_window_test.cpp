/*
 * What the main window reads and sets on the tools controller: the
 * auto-run note of its preset runs that the toasts show and expire, the
 * vault file for the encrypt pane, and the outcome the tool dock clears.
 */
#include "app_test_support.h"
#include "helper_channel.h"
#include "helper_service.h"
#include "preset_runs.h"
#include "process_runner.h"
#include "settings_store.h"
#include "command_runner.h"
#include "helper_client.h"
#include "tool_center.h"
#include "tool_drives.h"
#include "user_authority.h"
#include "vault_runs.h"
#include "fake_clock.h"
#include "memory_helper_channel.h"
#include "memory_helper_service.h"
#include "memory_process_runner.h"
#include "memory_settings_store.h"
#include "memory_tool_drives.h"
#include "memory_user_authority.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QUrl>
#include <QVariantMap>

#include <memory>

namespace {

/* A controller on twins that never run anything. */
struct Rig {
    // Order matters: client and commands are built from members declared above them, and center,
    // declared last, is built after everything it is given and destroyed before it.
    MemoryToolDrives drives;
    MemoryHelperChannel channel;
    MemoryHelperService service;
    MemorySettingsStore defaults;
    FakeClock clock;
    HelperClient client{channel, service, defaults, clock, QStringLiteral("/usr/lib/corvane/CorvanePro")};
    MemoryProcessRunner processes;
    CommandRunner commands{processes};
    MemoryUserAuthority authority;
    std::unique_ptr<ToolCenter> center =
        std::make_unique<ToolCenter>(drives, client, commands, authority, clock, ToolCenterConfig{});
};

} // namespace

TEST(MainWindowTools, ADriveNoteBecomesTheAutoRunNoteUnderANewId)
{
    Rig rig;
    PresetRuns &c = *rig.center->presetRuns();
    QSignalSpy changed(&c, &PresetRuns::autoRunNoteChanged);
    c.receiveDriveNote(QStringLiteral("Photos"), QStringLiteral("Checked."), true, QString());
    QVariantMap first = c.autoRunNoteMap();
    EXPECT_EQ(QStringLiteral("Photos"), first.value("name").toString());
    EXPECT_EQ(QStringLiteral("Checked."), first.value("text").toString());
    EXPECT_TRUE(first.value("ok").toBool());
    EXPECT_TRUE(first.value("title").isNull()) << "no title: the toast builds one";
    EXPECT_FALSE(first.value("id").toString().isEmpty());

    // Name and text repeat the first note, so only a fresh id can tell the two apart; expiry
    // relies on that id.
    c.receiveDriveNote(QStringLiteral("Photos"), QStringLiteral("Checked."), false, QStringLiteral("“Photos” was pulled"));
    QVariantMap second = c.autoRunNoteMap();
    EXPECT_NE(first.value("id"), second.value("id")) << "the same words again are a new note";
    EXPECT_EQ(QStringLiteral("“Photos” was pulled"), second.value("title").toString());
    EXPECT_EQ(2, changed.count());
}

TEST(MainWindowTools, AnExpiryClearsOnlyTheNoteItWasFor)
{
    Rig rig;
    PresetRuns &c = *rig.center->presetRuns();
    c.receiveDriveNote(QStringLiteral("A"), QStringLiteral("one"), true, QString());
    // Read before the next note arrives, since the map then describes the newer note and this id
    // could no longer be had from it.
    const QString firstID = c.autoRunNoteMap().value("id").toString();
    c.receiveDriveNote(QStringLiteral("B"), QStringLiteral("two"), true, QString());
    const QString secondID = c.autoRunNoteMap().value("id").toString();

    c.expireAutoRunNote(firstID);            /* the replaced note's wait ends */
    EXPECT_EQ(secondID, c.autoRunNoteMap().value("id").toString());
    // An empty id matches no note rather than standing for whichever is current, so B stays.
    c.expireAutoRunNote(QString());
    EXPECT_TRUE(c.autoRunNote().has_value());
    c.expireAutoRunNote(secondID);
    EXPECT_FALSE(c.autoRunNote().has_value());

    c.receiveDriveNote(QStringLiteral("C"), QStringLiteral("three"), true, QString());
    c.clearAutoRunNote();  /* the close button */
    EXPECT_FALSE(c.autoRunNote().has_value());
}

TEST(MainWindowTools, PendingVaultAndOutcomeAreSetAndClearedOnlyOnChange)
{
    Rig rig;
    ToolCenter &c = *rig.center;
    /* the main window hands the file to the vault tool, as tools.vault */
    QObject *tool = qvariant_cast<QObject *>(c.property("vault"));
    // Stops the test if the property is absent or holds another object, as tool is dereferenced
    // below.
    ASSERT_EQ(tool, c.vault());
    QSignalSpy vault(c.vault(), &VaultRuns::pendingVaultChanged);
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/tmp/a.corvanevault"));
    // Set by name through the meta-object, twice with one value: the first call changes it and
    // signals, the second must not, hence a count of 1. Reading back through the typed getter
    // shows that the name reached the declared property, since setProperty would store an unknown
    // name as a dynamic one.
    tool->setProperty("pendingVault", url);
    tool->setProperty("pendingVault", url);
    EXPECT_EQ(url, c.vault()->pendingVault());
    EXPECT_EQ(1, vault.count());

    QSignalSpy outcome(&c, &ToolCenter::outcomeChanged);
    // A begun tool that fails leaves an outcome to clear.
    c.beginTool(ToolKind::speed, QStringLiteral("A"));
    c.failTool({1, {}, QStringLiteral("bad")}, QString());
    ASSERT_TRUE(c.outcome());
    // Called by name, so clearOutcome must stay a slot or invokable; otherwise the call does
    // nothing and the outcome remains.
    QMetaObject::invokeMethod(&c, "clearOutcome");
    EXPECT_FALSE(c.outcome());
    // Taken after the first clear because earlier steps may signal too; only what a second clear,
    // with nothing left, would add matters here.
    const int seen = outcome.count();
    c.clearOutcome();
    EXPECT_EQ(seen, outcome.count());
}
