import QtQuick
import QtQuick.Layouts
import CorvanePro.Foundation
import CorvanePro.CopyPanes

// A folder row on the card background: the violet folder, the title, the
// folder's path (home as "~") or "No folder chosen", and "Choose…".
//   url: the folder ("" when none); choose(): the button was pressed
Item {
    id: root
    property string title: ""
    property string url: ""
    property bool chooseEnabled: true
    signal choose()
    implicitHeight: row.implicitHeight + 14
    implicitWidth: 400

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: Theme.alpha(Theme.primary, 0.05)
        border.width: 0.8
        border.color: Theme.alpha(Theme.primary, 0.08)
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12; anchors.rightMargin: 12
        anchors.topMargin: 7; anchors.bottomMargin: 7
        spacing: 10
        SymbolIcon {
            symbol: "folder.fill"
            pointSize: 15
            ink: Theme.violetPalette
        }
        Text {
            text: root.title
            font.pointSize: 0.75 * 13; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
            color: Theme.primary
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
        Text {
            objectName: "folderPath"
            Layout.maximumWidth: Math.max(40, row.width - 250)
            text: root.url === "" ? qsTr("No folder chosen")
                                  : CopyRules.abbreviated(root.url)
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font.pointSize: 0.75 * 12; font.weight: Font.Medium; font.family: Theme.roundedFamily
            color: root.url === "" ? Theme.secondary : Theme.primary
        }
        GlassButton {
            objectName: "chooseButton"
            compact: true
            text: qsTr("Choose…")
            enabled: root.chooseEnabled
            onClicked: root.choose()
        }
    }
}
