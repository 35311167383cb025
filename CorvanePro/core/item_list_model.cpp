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
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : count();
}

QVariant ItemListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return QVariant();
    const QVariantMap &item = items_[index.row()];
    if (role == ItemRole)
        return item;
    // Field roles follow ItemRole directly: ItemRole + 1 gives field 0 and ItemRole + 3 gives
    // field 2. Built-in roles such as Qt::DisplayRole come out negative and answer null.
    const int field = role - ItemRole - 1;
    if (field < 0 || field >= fields_.size())
        return QVariant();
    return item.value(QString::fromLatin1(fields_[field]));
}

QHash<int, QByteArray> ItemListModel::roleNames() const
{
    QHash<int, QByteArray> names{{ItemRole, QByteArrayLiteral("item")}};
    // The numbering must stay the inverse of the subtraction in data(), or a name would read
    // another field.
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
    return static_cast<int>(keys_.indexOf(key));
}

QVariant ItemListModel::find(const QString &key) const
{
    const int row = indexOf(key);
    return row < 0 ? QVariant() : QVariant(items_[row]);
}

void ItemListModel::setItems(const QList<QVariantMap> &wanted)
{
    /* each row's own key: a repeated key counts its repeats */
    QStringList wantedKeys;
    QHash<QString, int> seen;
    for (const QVariantMap &item : wanted) {
        const QString key = keyOf(item);
        const int repeat = seen[key]++;
        // Three items keyed "a" become "a", "a" + U+001F + "1" and "a" + U+001F + "2". The first
        // keeps the plain key, which is why indexOf finds that one.
        wantedKeys << (repeat == 0 ? key : key + QChar(0x1F) + QString::number(repeat));
    }
    const QSet<QString> keys(wantedKeys.cbegin(), wantedKeys.cend());

    const int before = count();
    bool touched = false;
    /* 1. rows whose key left */
    for (int row = count() - 1; row >= 0; --row) {
        if (keys.contains(keys_[row]))
            continue;
        // Going from the last row up, a removal shifts only rows already checked. items_ and keys_
        // must change together between the begin and end calls.
        beginRemoveRows(QModelIndex(), row, row);
        items_.removeAt(row);
        keys_.removeAt(row);
        endRemoveRows();
        touched = true;
    }
    /* 2. in the new order: keep, move up, or insert; then compare */
    for (int i = 0; i < wanted.size(); ++i) {
        const QString &key = wantedKeys[i];
        if (i >= count() || keys_[i] != key) {
            // Rows before i are already final, so only later ones are searched. With A, B, C shown
            // and C, A, B wanted, C is found at 2 and moved to 0; A and B then match without
            // further moves.
            const qsizetype from = keys_.indexOf(key, i + 1);
            if (from >= 0) {
                // from is greater than i here, so the move goes upward and Qt's ban on moving a
                // row onto itself is never met.
                beginMoveRows(QModelIndex(), static_cast<int>(from), static_cast<int>(from), QModelIndex(), i);
                items_.move(from, i);
                keys_.move(from, i);
                endMoveRows();
            } else {
                beginInsertRows(QModelIndex(), i, i);
                items_.insert(i, wanted[i]);
                keys_.insert(i, key);
                endInsertRows();
            }
            touched = true;
        }
        // A row just inserted already equals its wanted map; this catches kept or moved rows whose
        // other fields differ.
        if (items_[i] != wanted[i]) {
            items_[i] = wanted[i];
            // Without a role list, views treat every role of the row as changed.
            emit dataChanged(index(i), index(i));
            touched = true;
        }
    }
    // Only the net count matters: one row removed and another inserted emits changed() alone.
    if (count() != before)
        emit countChanged();
    if (touched)
        emit changed();
}

/* ---- the filtered rows ---------------------------------------------------------- */

ItemFilterModel::ItemFilterModel(QObject *parent) : QSortFilterProxyModel(parent)
{
    connect(this, &QAbstractItemModel::rowsInserted, this, &ItemFilterModel::changed);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &ItemFilterModel::changed);
    connect(this, &QAbstractItemModel::rowsMoved, this, &ItemFilterModel::changed);
    connect(this, &QAbstractItemModel::dataChanged, this, &ItemFilterModel::changed);
    connect(this, &QAbstractItemModel::modelReset, this, &ItemFilterModel::changed);
    connect(this, &QAbstractItemModel::layoutChanged, this, &ItemFilterModel::changed);
}

QVariantMap ItemFilterModel::itemAt(const QModelIndex &index) const
{
    const QAbstractItemModel *model = index.model();
    if (!model)
        return QVariantMap();
    // The role is looked up by name, so the source may number it differently; without an "item"
    // role the map is empty.
    const int role = model->roleNames().key(QByteArrayLiteral("item"), -1);
    return role < 0 ? QVariantMap() : model->data(index, role).toMap();
}

QVariantList ItemFilterModel::items() const
{
    QVariantList out;
    // itemAt() reads from the index's own model, so the proxy row is mapped to its source first.
    for (int row = 0; row < rowCount(); ++row)
        out << itemAt(mapToSource(index(row, 0)));
    return out;
}

bool ItemFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    return acceptsItem(itemAt(sourceModel()->index(sourceRow, 0, sourceParent)));
}
