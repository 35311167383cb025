/*
 * shell_rules.h -- the main window's rules that its views share: the
 * other-drives filter (the top bar counts what the list shows), the
 * summary line, the window's palette, the extension pill's words and the
 * toasts' titles. Pure: they read only their arguments and the language.
 *
 * Disks and drives are the maps the application model publishes
 * (AppModel.toolDisks, AppModel.drives). OtherDrives is the other-drives
 * filter over the tool disks' list model.
 */
#ifndef CORVANE_UI_SHELL_RULES_H
#define CORVANE_UI_SHELL_RULES_H

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "item_list_model.h"

class ShellRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    /* A volume the system reads and writes by itself: not a whole disk, no
     * NTFS (by kind, by our own kind "corvane", or a Windows_NTFS partition
     * of unknown kind), no EFI system partition, mounted or of a known kind. */
    Q_INVOKABLE static bool isOtherDrive(const QVariantMap &disk);
    /* " · 1 other drive below", " · n other drives below", or "". */
    Q_INVOKABLE static QString otherDrivesCount(int others);
    /* The line under the title: drives, writable ones, other drives. */
    Q_INVOKABLE static QString summaryLine(int drives, int writable, int others);
    /* The row's second line: size, model, protocol joined with " · ". */
    Q_INVOKABLE static QString diskDetails(const QVariantMap &disk);

    /* The status whose colour the window takes (Theme.statusPalette):
     * the selected drive's, else the first mounted drive's; empty when
     * there is neither. */
    Q_INVOKABLE static QString windowStatus(const QVariantList &drives, const QString &selectedID);

    /* The extension pill: healthy only when enabled and no other copy
     * owns the extension. */
    Q_INVOKABLE static bool pillHealthy(const QString &state, const QString &foreignOwner);
    Q_INVOKABLE static QString pillText(const QString &state, const QString &foreignOwner);
    /* The two-extensions warning's text, naming the other copy. */
    Q_INVOKABLE static QString twoExtensionsText(const QString &owner);

    /* The toasts: "“Name” ran by itself", "« Name » peut être débranché", ... */
    Q_INVOKABLE static QString autoRunTitle(const QVariantMap &note);
    Q_INVOKABLE static QString ejectedTitle(const QString &name, bool clean);
    Q_INVOKABLE static QString ejectedDetail(bool clean);

    /* The tools in the dock's order, and each tool's title, subtitle,
     * symbol and palette name (a Theme property). */
    Q_INVOKABLE static QStringList toolKinds();
    Q_INVOKABLE static QString toolTitle(const QString &kind);
    Q_INVOKABLE static QString toolSubtitle(const QString &kind);
    Q_INVOKABLE static QString toolSymbol(const QString &kind);
    Q_INVOKABLE static QString toolPaletteName(const QString &kind);
};

/* The tool disks that are other drives (ShellRules::isOtherDrive), in order. */
class OtherDrives : public ItemFilterModel {
    Q_OBJECT
    QML_ELEMENT

public:
    using ItemFilterModel::ItemFilterModel;

protected:
    bool acceptsItem(const QVariantMap &disk) const override { return ShellRules::isOtherDrive(disk); }
};

#endif
