import QtQuick
import CorvanePro.Foundation
import QtQuick.Controls

// The last measured speeds, read first and write second, rounded.
Item {
    id: root
    property real write: 0
    property real read: 0
    property bool compact: false
    readonly property string text: Texts.language < 0 ? "" : Texts.speedBadgeText(read, write)
    readonly property string tooltip: Texts.language < 0 ? "" : Texts.speedBadgeTooltip(read, write)

    implicitWidth: row.implicitWidth + 2 * (compact ? 6 : 8)
    implicitHeight: row.implicitHeight + (compact ? 0 : 2)

    Fill { anchors.fill: parent; radius: height / 2; colors: Theme.skyPalette; fillOpacity: 0.14 }
    Rectangle {
        anchors.fill: parent; radius: height / 2; color: "transparent"
        border.width: 0.8; border.color: Theme.alpha(Theme.skyPalette[0], 0.4)
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            symbol: "gauge.with.dots.needle.67percent"
            pointSize: root.compact ? 9.5 : 10.5
            ink: Theme.skyPalette
        }
        Text {
            objectName: "figures"
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            font.pointSize: 0.75 * (root.compact ? 10.5 : 11)
            font.weight: Font.DemiBold
            font.family: Theme.roundedFamily
            color: Theme.primary
            maximumLineCount: 1
        }
    }
    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered
    ToolTip.text: root.tooltip
}
