/*
 * item_list_model.h -- a list of maps for the views, one row per item,
 * each item known by one key field ("bsdName", "id", ...).
 *
 * setItems() takes the whole new list and tells the views only what
 * changed: rows that left are removed, new rows inserted where they
 * belong, rows that moved are moved, and a row whose map differs emits
 * dataChanged for that row alone. A list equal to the one shown emits
 * nothing. An item whose key an earlier item has is kept as a row of its
 * own, found by position (indexOf and find give the first).
 *
 * Roles: "item" is the whole map; every name given at construction is a
 * role of its own holding that field.
 *
 * ItemFilterModel shows the rows of such a list (or of any model with an
 * "item" role) whose item a subclass accepts, in the list's order, and
 * follows its rows as they come, go and change.
 */
#ifndef CORVANE_ITEM_LIST_MODEL_H
#define CORVANE_ITEM_LIST_MODEL_H

#include <QAbstractListModel>
#include <QSortFilterProxyModel>
#include <QByteArray>
#include <QList>
#include <QVariant>
#include <QStringList>
#include <QVariantMap>

class ItemListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    /* every item as a map, for the panes that filter or count the list */
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)

public:
    ItemListModel(QByteArray keyField, QList<QByteArray> fields, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(items_.size()); }
    QVariantList items() const;
    const QList<QVariantMap> &list() const { return items_; }

    /* The map at that row, or an empty map. */
    Q_INVOKABLE QVariantMap get(int row) const;
    /* The row of the item with that key, or -1. */
    Q_INVOKABLE int indexOf(const QString &key) const;
    /* The item with that key, or null. */
    Q_INVOKABLE QVariant find(const QString &key) const;

    void setItems(const QList<QVariantMap> &items);

    static constexpr int ItemRole = Qt::UserRole + 1;

signals:
    void countChanged();
    /* after every setItems that changed a row */
    void changed();

private:
    QString keyOf(const QVariantMap &item) const { return item.value(QString::fromLatin1(keyField_)).toString(); }

    QByteArray keyField_;
    QList<QByteArray> fields_;
    QList<QVariantMap> items_;
    QStringList keys_;   /* each row's own key, repeats told apart */
};

class ItemFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY changed)
    /* every item that passes, as a map */
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)

public:
    explicit ItemFilterModel(QObject *parent = nullptr);

    int count() const { return rowCount(); }
    QVariantList items() const;

signals:
    /* after the rows that pass changed */
    void changed();

protected:
    virtual bool acceptsItem(const QVariantMap &item) const = 0;
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QVariantMap itemAt(const QModelIndex &index) const;
};

#endif
