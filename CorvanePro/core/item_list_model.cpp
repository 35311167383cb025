/*
 * item_list_model.cpp -- a keyed list of maps, updated row by row.
 */
#include "item_list_model.h"

#include <QSet>

ItemListModel::ItemListModel(QByteArray keyField, QList<QByteArray> fields, QObject *parent)
    : QAbstractListModel(parent), keyField_(std::move(keyField)), fields_(std::move(fields))
{
}

int ItemListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant ItemListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return QVariant();
    const QVariantMap &item = items_[index.row()];
    if (role == ItemRole)
        return item;
    const int field = role - ItemRole - 1;
    if (field < 0 || field >= fields_.size())
        return QVariant();
    return item.value(QString::fromLatin1(fields_[field]));
}

QHash<int, QByteArray> ItemListModel::roleNames() const
{
    QHash<int, QByteArray> names{{ItemRole, QByteArrayLiteral("item")}};
    for (int i = 0; i < fields_.size(); ++i)
        names.insert(ItemRole + 1 + i, fields_[i]);
    return names;
}

QVariantList ItemListModel::items() const
{
    QVariantList out;
    out.reserve(items_.size());
    for (const QVariantMap &item : items_)
        out << item;
    return out;
}

QVariantMap ItemListModel::get(int row) const
{
    return row >= 0 && row < count() ? items_[row] : QVariantMap();
}

int ItemListModel::indexOf(const QString &key) const
{
    for (int i = 0; i < count(); ++i)
        if (keyOf(items_[i]) == key)
            return i;
    return -1;
}

QVariant ItemListModel::find(const QString &key) const
{
    const int row = indexOf(key);
    return row < 0 ? QVariant() : QVariant(items_[row]);
}

void ItemListModel::setItems(const QList<QVariantMap> &given)
{
    /* one item per key, the first */
    QList<QVariantMap> wanted;
    QSet<QString> keys;
    for (const QVariantMap &item : given)
        if (!keys.contains(keyOf(item))) {
            keys.insert(keyOf(item));
            wanted << item;
        }

    const int before = count();
    bool touched = false;
    /* 1. rows whose key left */
    for (int row = count() - 1; row >= 0; --row) {
        if (keys.contains(keyOf(items_[row])))
            continue;
        beginRemoveRows(QModelIndex(), row, row);
        items_.removeAt(row);
        endRemoveRows();
        touched = true;
    }
    /* 2. in the new order: keep, move up, or insert; then compare */
    for (int i = 0; i < wanted.size(); ++i) {
        const QString key = keyOf(wanted[i]);
        if (i >= count() || keyOf(items_[i]) != key) {
            int from = -1;
            for (int j = i + 1; j < count(); ++j)
                if (keyOf(items_[j]) == key) {
                    from = j;
                    break;
                }
            if (from >= 0) {
                beginMoveRows(QModelIndex(), from, from, QModelIndex(), i);
                items_.move(from, i);
                endMoveRows();
            } else {
                beginInsertRows(QModelIndex(), i, i);
                items_.insert(i, wanted[i]);
                endInsertRows();
            }
            touched = true;
        }
        if (items_[i] != wanted[i]) {
            items_[i] = wanted[i];
            emit dataChanged(index(i), index(i));
            touched = true;
        }
    }
    if (count() != before)
        emit countChanged();
    if (touched)
        emit changed();
}
