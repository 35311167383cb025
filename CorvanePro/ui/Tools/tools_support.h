/*
 * tools_support.h -- the C++ side of the tools window: the tool table and
 * the rules the panes show (disk labels, the wipe's progress line, the
 * speed gauge's scale). The cell maps the disk panes share with it are the
 * foundation's (cell_map.h).
 *
 * Everything here is a plain function of its arguments and the process-wide
 * language.
 */
#ifndef CORVANE_UI_TOOLS_SUPPORT_H
#define CORVANE_UI_TOOLS_SUPPORT_H

#include "cell_map.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

/* Title, subtitle, symbol and palette of each tool, keyed by raw value. */
class ToolTable : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    /* "copy" ... "rescue", in the sidebar's and the dock's order */
    Q_PROPERTY(QStringList kinds READ kinds CONSTANT)

public:
    using QObject::QObject;
    static QStringList kinds();
    Q_INVOKABLE static QString title(const QString &kind);
    Q_INVOKABLE static QString subtitle(const QString &kind);
    Q_INVOKABLE static QString symbol(const QString &kind);
    /* the name of the kind's palette in Theme ("skyPalette") */
    Q_INVOKABLE static QString paletteName(const QString &kind);
};

/* The rules the panes and the status area show. */
class PaneRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    /* "Backup · 500 GB · partition · /dev/sdb2" of a disk entry (keys
     * volumeName, model, mediaSize, isWhole, deviceName, bsdName) */
    Q_INVOKABLE static QString diskLabel(const QVariantMap &disk);
    /* What the status area shows: "progress" while a tool runs, "outcome"
     * after one, "" with neither. */
    Q_INVOKABLE static QString statusForm(const QString &running, const QVariantMap &outcome);
    /* The whole-disk wipe's line under its map, at the time now. */
    Q_INVOKABLE static QString wipeProgressLine(const QByteArray &map, qint64 total, const QDateTime &started,
                                                const QVariant &progress, const QDateTime &now);
    /* "about 3 h left", or "" when no estimate is shown yet. */
    static QString timeLeftText(double progress, double elapsedSeconds);
    /* A model's list (drives, disks) as a plain list for the views. */
    Q_INVOKABLE static QVariantList asList(const QVariant &list) { return list.toList(); }
    /* The number of cells of a published map. */
    Q_INVOKABLE static int cellCount(const QByteArray &cells) { return int(cells.size()); }
    /* The speed gauge's full scale for a value in MB/s. */
    Q_INVOKABLE static int speedScale(double value);
    /* A whole number, halves away from zero, as plain digits. */
    Q_INVOKABLE static QString wholeNumber(double value);
    /* The file systems this computer can make, as raw values, and their
     * names and one-line descriptions. */
    Q_INVOKABLE static QStringList fileSystemChoices();
    Q_INVOKABLE static QString fileSystemTitle(const QString &choice);
    Q_INVOKABLE static QString fileSystemDetail(const QString &choice);
};

#endif
