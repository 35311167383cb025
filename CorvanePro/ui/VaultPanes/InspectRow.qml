import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation

// One found item on its card. As a file row (junk false): name, location,
// size, "show in the file manager" and delete (no delete where deleting
// is not offered). As a leftover row: its checkbox, name, kind and
// location, a warning when removing it costs the user something, size.
Rectangle {
    id: row
    property var file: ({})
    property bool junk: false
    property bool checked: false
    property bool offerDelete: true
    property bool controlsEnabled: true
    signal reveal()
    signal remove()
    signal toggled(bool on)

    readonly property string location: file.location || ""
    readonly property string warning: file.warning || ""
    implicitHeight: content.implicitHeight + 8
    radius: 10
    color: Theme.alpha(Theme.primary, 0.05)

    Row {
        id: content
        x: 10; y: 4
        width: row.width - 20
        spacing: 8
        CheckBox {
            objectName: "tick"
            // the box and its tick in the scheme's colours
            palette.base: Theme.dark ? "#2B2C32" : "#FFFFFF"
            palette.light: Theme.dark ? "#3A3B42" : "#F0F0F0"
            palette.text: Theme.primary
            palette.windowText: Theme.primary
            palette.mid: Theme.alpha(Theme.primary, 0.25)
            palette.dark: Theme.alpha(Theme.primary, 0.5)
            visible: row.junk
            anchors.verticalCenter: parent.verticalCenter
            checked: row.checked
            enabled: row.controlsEnabled
            padding: 0
            onToggled: row.toggled(checked)
        }
        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            width: content.width - (row.junk ? 30 : 0) - sizeText.width - (row.junk ? 0 : 2 * 30) - 16
            spacing: 1
            Text {
                width: parent.width
                text: row.file.name || ""
                elide: Text.ElideMiddle
                font.pointSize: 0.75 * 12.5; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                color: Theme.primary
            }
            Text {
                objectName: "secondLine"
                width: parent.width
                visible: text !== ""
                text: row.junk ? (row.file.note || "") + (row.location !== "" ? " · " + row.location : "")
                               : row.location
                elide: row.junk ? Text.ElideMiddle : Text.ElideLeft
                font.pointSize: 0.75 * 11; font.weight: Font.Medium; font.family: Theme.roundedFamily
                color: Theme.secondary
            }
            Text {
                objectName: "packageFlag"
                visible: !row.junk && !!row.file.inPackage
                text: qsTr("Inside an application or package")
                font.pointSize: 0.75 * 10.5; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                color: Theme.first(Theme.slatePalette)
            }
            Row {
                objectName: "warningLine"
                visible: row.junk && row.warning !== ""
                width: parent.width
                spacing: 4
                SymbolIcon { symbol: "exclamationmark.triangle.fill"; pointSize: 9; color: Theme.first(Theme.amberPalette) }
                Text {
                    width: parent.width - 16
                    text: row.warning
                    wrapMode: Text.Wrap
                    font.pointSize: 0.75 * 10.5; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                    color: Theme.last(Theme.amberPalette)
                }
            }
        }
        Text {
            id: sizeText
            anchors.verticalCenter: parent.verticalCenter
            text: Texts.byteCount(row.file.size || 0)
            font.pointSize: 0.75 * 12; font.bold: true; font.family: Theme.roundedFamily
            color: Theme.primary
        }
        IconButton {
            objectName: "revealButton"
            visible: !row.junk
            anchors.verticalCenter: parent.verticalCenter
            size: 22
            symbol: "folder.fill"
            onClicked: row.reveal()
            ToolTipArea { text: qsTr("Show in the file manager") }
        }
        IconButton {
            objectName: "deleteButton"
            visible: !row.junk
            opacity: row.offerDelete ? 1 : 0
            enabled: row.offerDelete && row.controlsEnabled
            anchors.verticalCenter: parent.verticalCenter
            size: 22
            symbol: "trash.fill"
            tint: Theme.redPalette
            onClicked: row.remove()
            ToolTipArea { text: row.offerDelete ? qsTr("Delete") : "" }
        }
    }
}
