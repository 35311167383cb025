/*
 * tool_qml_main.cpp -- what the main window reads and sets on the tools
 * controller: the auto-run note its toasts show. The vault file handed to
 * the encrypt pane goes to the vault tool (vault_runs.h).
 */
#include "tool_center.h"

#include <QVariantMap>

void ToolCenter::receiveDriveNote(const QString &name, const QString &text, bool ok, const QString &title)
{
    QVariantMap info{{QStringLiteral("name"), name}, {QStringLiteral("text"), text}, {QStringLiteral("ok"), ok}};
    if (!title.isEmpty())
        info.insert(QStringLiteral("title"), title);
    showDriveNote(info);
}

void ToolCenter::expireAutoRunNote(const QString &id)
{
    if (!id.isEmpty() && autoRunNoteMap().value(QStringLiteral("id")).toString() == id)
        clearAutoRunNote();
}
