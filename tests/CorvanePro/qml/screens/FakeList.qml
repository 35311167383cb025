import QtQuick

// A list as the drive model publishes its lists: one row per entry of
// `items` (the "item" role), `count`, and find() by the `key` field.
ListModel {
    property var items: []
    property string key: "bsdName"
    function find(k) {
        for (const it of items)
            if (it[key] === k)
                return it
        return null
    }
    onItemsChanged: {
        clear()
        for (const it of items)
            append({ item: it })
    }
    Component.onCompleted: itemsChanged()
}
