/*
 * tool_qml_main.cpp -- what the main window reads and sets on the tools
 * controller: the auto-run note its toasts show, and the vault file handed
 * to the encrypt pane.
 */
#include "tool_center.h"

#include <QVariantMap>

void ToolCenter::setPendingVault(const QUrl &url)
{
    if (url == pendingVault_)
        return;
    pendingVault_ = url;
    emit pendingVaultChanged();
}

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
