/*
 * copy_panes.h -- the path rules of the copy pane's forms.
 *
 * Items and folders reach the forms as file URLs (from the folder dialog,
 * the file dialog or a drop) and stay as the user gave them. The rules
 * compare them standardized: absolute, with ".", ".." and repeated or
 * trailing "/" removed, links not resolved, case counting. Only
 * isDirectory and exists ask the file system, each time they are called.
 */
#ifndef CORVANE_UI_COPY_PANES_H
#define CORVANE_UI_COPY_PANES_H

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class CopyRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    /* The local path of a file URL; a plain path as it is. */
    Q_INVOKABLE static QString localPath(const QString &url);
    /* The standardized path of a file URL or path ("" for ""). */
    Q_INVOKABLE static QString standardPath(const QString &url);
    /* A file URL for a local path. */
    Q_INVOKABLE static QString fileUrl(const QString &path);
    /* Whether a URL names a local file (drops of other URLs are ignored). */
    Q_INVOKABLE static bool isFileUrl(const QString &url);
    /* Both name the same item once standardized. */
    Q_INVOKABLE static bool sameItem(const QString &a, const QString &b);
    /* The destination is one of the items or lies below one: its path and
     * "/" begin with an item's path and "/". */
    Q_INVOKABLE static bool destinationInside(const QString &destination, const QStringList &items);
    /* One folder is the other or lies inside it (the same test both ways). */
    Q_INVOKABLE static bool foldersNested(const QString &a, const QString &b);
    /* The item reports itself as a folder; false when it cannot be asked. */
    Q_INVOKABLE static bool isDirectory(const QString &url);
    /* Something is at the path (a final link not followed). */
    Q_INVOKABLE static bool exists(const QString &url);
    /* The last path component ("/" for the root). */
    Q_INVOKABLE static QString lastComponent(const QString &url);
    /* The path with the home folder shown as "~". */
    Q_INVOKABLE static QString abbreviated(const QString &url);
    /* The folder holding the item, home shown as "~". */
    Q_INVOKABLE static QString parentAbbreviated(const QString &url);
    /* A stored bookmark (Base64, as the preset store shows it) as a file
     * URL when something is there; "" when it does not resolve. */
    Q_INVOKABLE static QString resolveBookmark(const QString &base64);

    /* ---- the picker's view of the file system ---- */

    /* What a folder holds, for the picker: maps of "name", "url" and
     * "folder", folders first, then by name as people sort them; names
     * beginning with "." left out; files too unless foldersOnly. Empty when
     * the folder cannot be read. */
    Q_INVOKABLE static QVariantList folderEntries(const QString &folderUrl, bool foldersOnly);
    /* The folder holding the item; "" for the root. */
    Q_INVOKABLE static QString parentFolder(const QString &url);
    /* The home folder as a file URL. */
    Q_INVOKABLE static QString homeFolder();
    /* A folder typed by the user ("~" for home, a path or a file URL) as a
     * file URL; "" when it is not an existing folder. */
    Q_INVOKABLE static QString typedFolder(const QString &text);
    /* The places the picker offers beside the list: home, then the mounted
     * drives (below ~/NTFS, /media, /run/media and /mnt), as maps of "name"
     * and "url". */
    Q_INVOKABLE static QVariantList places();
};

#endif
