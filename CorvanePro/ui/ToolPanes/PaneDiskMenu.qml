import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvanePro.Foundation
import CorvanePro.ToolPanes

// A card with a label on the left and a pop-up menu of disks on the right:
// "Choose…" (tag ""), the extras, then each disk by its label. The menu
// never changes the selection itself; picked(tag) reports the user's pick.
Item {
    id: root
    property string title
    property var disks: []
    property var extras: []
    property string selection: ""
    signal picked(string tag)

    readonly property var entries: {
        const out = [{ tag: "", label: Texts.pick("Choose…", "Choisir…", "Elegir…") }]
        for (const e of root.extras)
            out.push({ tag: e.tag, label: e.label })
        for (const d of root.disks)
            out.push({ tag: d.bsdName, label: DiskPanes.diskLabel(d) })
        return out
    }
    readonly property var tags: entries.map(e => e.tag)
    readonly property int selectedIndex: tags.indexOf(selection)

    implicitWidth: 420
    implicitHeight: Math.max(titleText.implicitHeight, menu.implicitHeight) + 14

    Rectangle {
        anchors.fill: parent; radius: 16
        color: Theme.alpha(Theme.primary, 0.05)
        border.width: 0.8; border.color: Theme.alpha(Theme.primary, 0.08)
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12; anchors.rightMargin: 12; anchors.topMargin: 7; anchors.bottomMargin: 7
        spacing: 8
        Text {
            id: titleText
            text: root.title
            font.pointSize: 0.75 * 13; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
            color: Theme.primary
            Layout.minimumWidth: implicitWidth
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
        ComboBox {
            palette.button: Theme.dark ? "#3A3B42" : "#FFFFFF"
            palette.buttonText: Theme.primary
            palette.base: Theme.dark ? "#2B2C32" : "#FFFFFF"
            palette.text: Theme.primary
            palette.window: Theme.dark ? "#2B2C32" : "#FFFFFF"
            palette.windowText: Theme.primary
            palette.placeholderText: Theme.secondary
            palette.mid: Theme.alpha(Theme.primary, 0.25)
            palette.dark: Theme.alpha(Theme.primary, 0.4)
            palette.light: Theme.dark ? "#45464E" : "#F4F4F6"
            id: menu
            objectName: "diskMenu"
            Layout.fillWidth: true
            Layout.maximumWidth: 300
            model: root.entries
            textRole: "label"
            currentIndex: root.selectedIndex
            displayText: root.selectedIndex >= 0 ? root.entries[root.selectedIndex].label : ""
            font.pointSize: 0.75 * 12.5; font.family: Theme.roundedFamily
            onActivated: index => {
                root.picked(root.entries[index].tag)
                currentIndex = Qt.binding(() => root.selectedIndex)
            }
        }
    }
}
