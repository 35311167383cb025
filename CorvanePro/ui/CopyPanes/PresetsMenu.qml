pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation
import CorvanePro.CopyPanes

// The Presets menu: one submenu per saved preset (run now, load, the two
// automatic-run switches, delete), then the item that saves the pane's
// selection as a new preset.
//   pane: the CopyPane whose store it lists and whose actions it runs
Item {
    id: root
    property var pane: null
    // the saved presets as a list model, one submenu per row
    readonly property var presets: pane && pane.store && pane.store.presets ? pane.store.presets : null
    readonly property int presetCount: presets ? presets.count : 0
    readonly property alias menu: menu
    implicitWidth: label.implicitWidth + 8
    implicitHeight: Math.max(26, label.implicitHeight)
    opacity: enabled ? 1 : 0.45

    Row {
        id: label
        anchors.centerIn: parent
        spacing: 5
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            symbol: "bookmark.fill"
            pointSize: 12
            color: Theme.standardBlue
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Presets")
            font.pointSize: 0.75 * 12; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
            color: Theme.standardBlue
        }
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            symbol: "chevron.up.chevron.down"
            pointSize: 10
            color: Theme.standardBlue
        }
    }
    TapHandler {
        onTapped: root.open()
    }
    function open() { menu.popup(root, 0, root.height) }

    // the menus in the window's scheme
    component SchemeMenu: Menu {
        background: Rectangle {
            implicitWidth: 200
            implicitHeight: 40
            radius: 6
            color: Theme.dark ? "#2A2B33" : "#FCFCFE"
            border.color: Theme.alpha(Theme.primary, 0.18)
        }
        palette.windowText: Theme.primary
        palette.text: Theme.primary
        palette.buttonText: Theme.primary
        palette.brightText: Theme.primary
        palette.midlight: Theme.dark ? "#3D3F4C" : "#E4E6EE"
        palette.light: Theme.dark ? "#3D3F4C" : "#E4E6EE"
        palette.mid: Theme.alpha(Theme.primary, 0.2)
        palette.dark: Theme.alpha(Theme.primary, 0.6)
        palette.highlight: Theme.standardBlue
        palette.highlightedText: "white"
    }

    SchemeMenu {
        id: menu
        objectName: "presetsMenu"
        width: 360
        Instantiator {
            model: root.presets
            delegate: SchemeMenu {
                id: sub
                required property var item
                required property int index
                objectName: "presetSubmenu_" + index
                width: 320
                title: item.name + (item.sync === true ? " \u21C4" : "")
                MenuItem {
                    objectName: "runNowItem"
                    text: qsTr("Run now")
                    onTriggered: root.pane.runPresetNow(sub.item)
                }
                MenuItem {
                    objectName: "loadItem"
                    text: qsTr("Load in the window")
                    // a run under way keeps the pane as it is
                    enabled: !root.pane.busy
                    onTriggered: root.pane.loadPreset(sub.item)
                }
                MenuSeparator {}
                MenuItem {
                    objectName: "onPlugItem"
                    checkable: true
                    checked: sub.item.onPlug === true
                    text: qsTr("Run when its drive is plugged in")
                    onTriggered: root.pane.setPresetOnPlug(checked, sub.item)
                }
                MenuItem {
                    objectName: "dailyItem"
                    checkable: true
                    checked: sub.item.daily === true
                    text: qsTr("Run every day")
                    onTriggered: root.pane.setPresetDaily(checked, sub.item)
                }
                MenuSeparator {}
                MenuItem {
                    id: deleteItem
                    objectName: "deleteItem"
                    text: qsTr("Delete")
                    onTriggered: root.pane.deletePreset(sub.item)
                    contentItem: Text {
                        leftPadding: deleteItem.indicator ? deleteItem.indicator.width : 0
                        text: deleteItem.text
                        font: deleteItem.font
                        color: Theme.redPalette[1]
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
            onObjectAdded: (index, object) => menu.insertMenu(index, object)
            onObjectRemoved: (index, object) => menu.removeMenu(object)
        }
        MenuSeparator {
            objectName: "presetsDivider"
            visible: root.presetCount > 0
            height: visible ? implicitHeight : 0
        }
        MenuItem {
            objectName: "savePresetItem"
            text: qsTr("Save the current selection as a preset…")
            enabled: !!root.pane && root.pane.canSavePreset
            onTriggered: root.pane.beginSavingPreset()
        }
    }
}
