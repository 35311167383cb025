/*
 * tool_qml_main.cpp -- what the main window reads and sets on the tools
 * controller: the auto-run note its toasts show, and the vault file handed
 * to the encrypt pane.
 */
#include "tool_center.h"

#include <QUuid>
#include <QVariantMap>

void ToolCenter::setAutoRunNote(const QVariant &note)
{
    QVariant value = note.canConvert<QVariantMap>() && !note.toMap().isEmpty() ? note : QVariant();
    if (value == autoRunNote_)
        return;
    autoRunNote_ = value;
    emit autoRunNoteChanged();
}

void ToolCenter::setPendingVault(const QUrl &url)
{
    if (url == pendingVault_)
        return;
    pendingVault_ = url;
    emit pendingVaultChanged();
}

void ToolCenter::receiveDriveNote(const QString &name, const QString &text, bool ok, const QString &title)
{
    QVariantMap note{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                     {QStringLiteral("name"), name},
                     {QStringLiteral("text"), text},
                     {QStringLiteral("ok"), ok},
                     {QStringLiteral("title"), title.isEmpty() ? QVariant() : QVariant(title)}};
    setAutoRunNote(note);
}

void ToolCenter::expireAutoRunNote(const QString &id)
{
    if (!id.isEmpty() && autoRunNote_.toMap().value(QStringLiteral("id")).toString() == id)
        setAutoRunNote(QVariant());
}
