pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import CorvanePro.Foundation
import CorvanePro.Tools

// One tool of the sidebar: its symbol on a palette tile, its title and
// its short description; the selected row is tinted and outlined.
AbstractButton {
    id: root
    property string kind
    property bool selected: false
    readonly property var palette: Theme[ToolTable.paletteName(kind)]
    objectName: "toolRow_" + kind
    padding: 7
    hoverEnabled: true
    implicitWidth: 202

    contentItem: Row {
        spacing: 11
        // a row that cannot be picked (a tool runs) is dimmed
        opacity: root.enabled ? 1 : 0.45
        Behavior on opacity { NumberAnimation { duration: 200 } }
        ToolFace { anchors.verticalCenter: parent.verticalCenter }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: root.availableWidth - 34 - 11
            spacing: 1
            Text {
                objectName: "toolTitle"
                width: parent.width
                text: ToolTable.title(root.kind)
                elide: Text.ElideRight
                font.pointSize: 0.75 * 13.5; font.bold: true; font.family: Theme.roundedFamily
                color: Theme.primary
            }
            Text {
                objectName: "toolSubtitle"
                width: parent.width
                text: ToolTable.subtitle(root.kind)
                // a description longer than the row (French, Spanish) goes
                // on to a second line rather than being cut off
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pointSize: 0.75 * 10.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
                color: Theme.secondary
            }
        }
    }
    background: Item {
        Fill {
            anchors.fill: parent; radius: 16
            colors: root.palette
            opacity: root.selected ? 0.16 : 0
        }
        Rectangle {
            anchors.fill: parent; radius: 16; color: "transparent"
            border.width: 0.8
            border.color: Theme.alpha(Theme.first(root.palette), root.selected ? 0.5 : 0)
        }
    }

    // the tool's symbol on its palette tile, lit while the row is chosen
    component ToolFace: Item {
        width: 34; height: 34
        DropShadow {
            anchors.fill: face; source: face
            radius: root.selected ? 9 : 3; samples: 19; verticalOffset: 3
            color: Theme.alpha(Theme.first(root.palette), root.selected ? 0.7 : 0.25)
        }
        Fill { id: face; anchors.fill: parent; radius: 10; colors: root.palette }
        SymbolIcon {
            anchors.centerIn: parent
            symbol: ToolTable.symbol(root.kind)
            pointSize: 14
            color: "white"
        }
    }
}
