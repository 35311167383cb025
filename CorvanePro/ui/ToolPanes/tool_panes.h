/*
 * tool_panes.h -- the C++ side of the format, rescue and clone panes.
 *
 * DeletedFileModel: the open rescue list as the pane shows it, so a list
 * of a hundred thousand entries is never copied into QML. Its source is the
 * rescue's list model (DeletedFileList, or any model with its roles); it
 * leaves out the system leftovers unless asked, keeps the ticked records,
 * and follows the source and the leftovers switch by inserting, removing
 * and changing rows, never by a reset.
 *
 * ReadableDrives: the drive list without the volumes that cannot be read.
 *
 * DiskPanes: the pure rules the panes share: file-system names and
 * details, the size rule, the partition editor's arithmetic and the
 * resize sheet's reading of a typed size.
 */
#ifndef CORVANE_UI_TOOL_PANES_H
#define CORVANE_UI_TOOL_PANES_H

#include "item_list_model.h"
#include "tool_center.h"
#include "tools/deleted_runs.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class DeletedFileModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QAbstractItemModel *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool showSystem READ showSystem WRITE setShowSystem NOTIFY showSystemChanged)
    /* entries shown, hidden leftovers, entries of the whole list */
    Q_PROPERTY(int count READ count NOTIFY listChanged)
    Q_PROPERTY(int hiddenCount READ hiddenCount NOTIFY listChanged)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY listChanged)
    Q_PROPERTY(bool listIsCarved READ listIsCarved NOTIFY listChanged)
    Q_PROPERTY(int chosenCount READ chosenCount NOTIFY chosenChanged)
    /* The language the row texts are in; the view binds it to the
     * foundation's, and a change remakes the texts of the rows shown. */
    Q_PROPERTY(int language READ language WRITE setLanguage NOTIFY languageChanged)

public:
    enum Role {
        RecordRole = Qt::UserRole + 1,
        NameRole,
        FolderLineRole,
        ModifiedTextRole,
        SizeTextRole,
        BadgeTextRole,
        BadgeKindRole,      /* "intact", "partial", "overwritten", "carved" */
        CarvedRole,
        TickedRole,
    };

    explicit DeletedFileModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QAbstractItemModel *source() const { return source_; }
    void setSource(QAbstractItemModel *source);
    bool showSystem() const { return showSystem_; }
    void setShowSystem(bool on);
    int count() const { return int(visible_.size()); }
    int hiddenCount() const { return hiddenCount_; }
    int totalCount() const { return int(files_.size()); }
    bool listIsCarved() const { return !files_.isEmpty() && files_.first().carved; }
    int chosenCount() const { return int(chosen_.size()); }
    int language() const { return language_; }
    void setLanguage(int language);

    /* Ticks or unticks the entry shown at row. */
    Q_INVOKABLE void toggle(int row);
    /* Every shown intact entry (every shown entry of a carved list), and nothing else. */
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void clearChosen();
    Q_INVOKABLE bool isChosen(const QVariant &record) const;
    /* The ticked records among the shown entries, in list order. */
    Q_INVOKABLE QVariantList chosenRecords() const;
    Q_INVOKABLE QVariantList visibleRecords() const;
    /* The second line of the row of a shown entry. */
    Q_INVOKABLE QString folderLineAt(int row) const;

    /* The second line of a row: the former folder, readable. */
    static QString folderLine(const DeletedFile &file);
    static QString stateLabel(DeletedFile::State state);
    static DeletedFile fromMap(const QVariantMap &map);

signals:
    void sourceChanged();
    void showSystemChanged();
    void listChanged();
    void chosenChanged();
    void languageChanged();

private:
    void reload();
    QList<DeletedFile> readSource() const;
    /* Shows the files: rows kept where the record at both ends of the list
     * stays, the rows between them removed and inserted. */
    void takeFiles(QList<DeletedFile> files);
    /* The rows of files_ shown; rows leave and come in runs. */
    QList<int> visibleOf(const QList<DeletedFile> &files, const QList<bool> &hidden) const;
    void showRows(const QList<int> &next);

    QPointer<QAbstractItemModel> source_;
    QList<QMetaObject::Connection> sourceConnections_;
    bool showSystem_ = false;
    QList<DeletedFile> files_;
    QList<bool> hidden_;
    QList<int> visible_;     /* indexes into files_ */
    int hiddenCount_ = 0;
    QSet<quint64> chosen_;
    int language_ = -1;
};

/* The drives of the drive list whose volume can be read: a BitLocker
 * volume still locked shows only its encryption, nothing to check or scan. */
class ReadableDrives : public ItemFilterModel {
    Q_OBJECT
    QML_ELEMENT

public:
    using ItemFilterModel::ItemFilterModel;

protected:
    bool acceptsItem(const QVariantMap &drive) const override;
};

class DiskPanes : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    /* The five choices, in order, by raw value. */
    Q_INVOKABLE QStringList allFileSystems() const;
    Q_INVOKABLE QString fileSystemTitle(const QString &choice) const;
    Q_INVOKABLE QString fileSystemDetail(const QString &choice) const;
    /* The broken size rule's text, or "". */
    Q_INVOKABLE QString sizeProblem(double bytes, const QString &choice) const;
    /* One line for a disk or partition of the model's toolDisks: name,
     * size, kind and the kernel device. */
    Q_INVOKABLE QString diskLabel(const QVariantMap &disk) const;
    /* The EFI system partition by its partition type. */
    Q_INVOKABLE bool isEfi(const QString &mediaContent) const;

    /* A typed size in GB as bytes rounded down to whole MiB, or -1: digits
     * with at most one decimal separator ("." or ","), nothing else. */
    Q_INVOKABLE double typedBytes(const QString &text) const;
    /* The new size of the resize sheet, or -1 when the text gives none:
     * not a size, outside [minimum, maximum], or within 0.01 GB of now. */
    Q_INVOKABLE double newSize(const QString &text, double minimum, double maximum, double now) const;
    /* x / 10^9 with two decimals and a point. */
    Q_INVOKABLE QString gigabytes(double bytes) const;

    /* Halves away from zero. */
    Q_INVOKABLE double roundHalfAway(double v) const;
    /* The share a slider stores for plan i of the shares (all plans, the
     * last one's unused) when it is moved to v. */
    Q_INVOKABLE double cappedShare(const QVariantList &shares, int index, double value) const;
    /* The stored shares of all but the last plan, then the rest. */
    Q_INVOKABLE QVariantList effectiveShares(const QVariantList &shares) const;
    /* The first plan's rule text of the editor, or "". plans: maps with choice and share. */
    Q_INVOKABLE QString planProblem(const QVariantList &plans, double totalBytes) const;

    /* A file URL or path with the home folder shortened to "~". */
    Q_INVOKABLE QString abbreviatedPath(const QString &urlOrPath) const;

    /* The file URL of name in the home folder: where a save panel starts. */
    Q_INVOKABLE QString homeFileUrl(const QString &name) const;

    /* A cell map as published (bytes, or a list of kinds) as a list of kinds. */
    Q_INVOKABLE QVariantList mapCells(const QVariant &map) const;
    /* The same map as bytes, one a cell, as the map item draws it. */
    Q_INVOKABLE QByteArray mapBytes(const QVariant &map) const;

    /* The time-left text of a clone: "" unless progress and time allow. */
    Q_INVOKABLE QString timeLeftText(double progress, double elapsedSeconds) const;
};

#endif
