pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation

// A one-line card: a label on the left and a pop-up menu on the right in
// which the user picks a disk, a partition or one of a few extra entries.
// selection is the chosen entry's tag: a disk's bsdName, an extra's tag,
// or "" for none. A pick is reported first (picked), so an owner that binds
// selection keeps its binding; a menu nobody answers takes the pick itself.
Item {
    id: root
    property string title
    property var disks: []
    property var extras: []          // [{ tag, label }]
    property string selection: ""
    signal picked(string tag)
    implicitWidth: 420
    implicitHeight: row.implicitHeight + 14

    // "Choose…", the extras, then the disks, each { tag, label }
    readonly property var entries: {
        if (Texts.language < 0)
            return []
        var out = [{ tag: "", label: qsTr("Choose…") }]
        for (var i = 0; i < (extras ? extras.length : 0); ++i)
            out.push({ tag: extras[i].tag, label: extras[i].label })
        for (var j = 0; j < (disks ? disks.length : 0); ++j)
            out.push({ tag: disks[j].bsdName, label: Texts.diskLabel(disks[j]) })
        return out
    }
    readonly property int currentIndex: {
        for (var i = 0; i < entries.length; ++i)
            if (entries[i].tag === selection)
                return i
        return -1
    }
    readonly property string currentLabel: currentIndex >= 0 ? entries[currentIndex].label : ""

    function choose(tag) {
        picked(tag)
        if (selection !== tag)
            selection = tag
    }

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: Theme.alpha(Theme.primary, 0.05)
        border.width: 0.8
        border.color: Theme.alpha(Theme.primary, 0.08)
    }
    Row {
        id: row
        x: 12; y: 7
        width: parent.width - 24
        spacing: 12
        Text {
            id: label
            objectName: "diskMenuTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            font.pointSize: 0.75 * 13; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
            color: Theme.primary
        }
        Item { width: Math.max(0, row.width - label.width - button.width - 2 * row.spacing); height: 1 }
        AbstractButton {
            id: button
            objectName: "diskMenuButton"
            width: Math.min(300, row.width - label.width - row.spacing)
            height: 26
            hoverEnabled: true
            onClicked: menu.open()
            contentItem: CurrentEntry { text: root.currentLabel }
            background: Rectangle {
                radius: 6
                color: Theme.dark ? Qt.rgba(1, 1, 1, button.hovered ? 0.16 : 0.1) : Qt.rgba(1, 1, 1, button.hovered ? 1 : 0.85)
                border.width: 0.8
                border.color: Theme.alpha(Theme.primary, 0.14)
            }
        }
    }
    Menu {
        id: menu
        objectName: "diskMenuPopup"
        y: button.y + button.height
        x: row.x + button.x
        width: Math.max(button.width, 280)
        Repeater {
            model: root.entries
            MenuItem {
                id: entry
                required property var modelData
                objectName: "diskMenuEntry_" + (entry.modelData.tag === "" ? "none" : entry.modelData.tag)
                text: entry.modelData.label
                font.bold: entry.modelData.tag === root.selection
                onTriggered: root.choose(entry.modelData.tag)
            }
        }
    }

    // the chosen entry's label, cut in the middle, before the menu's chevron
    component CurrentEntry: Item {
        property alias text: current.text
        Text {
            id: current
            objectName: "diskMenuCurrent"
            anchors.left: parent.left; anchors.leftMargin: 10
            anchors.right: chevron.left; anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            elide: Text.ElideMiddle
            font.pointSize: 0.75 * 13; font.family: Theme.roundedFamily
            color: Theme.primary
        }
        SymbolIcon {
            id: chevron
            anchors.right: parent.right; anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            symbol: "chevron.up.chevron.down"; pointSize: 11
            color: Theme.secondary
        }
    }
}
