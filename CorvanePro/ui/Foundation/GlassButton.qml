pragma ComponentBehavior: Bound
import QtQuick
import CorvanePro.Foundation
import QtQuick.Controls

// The secondary action: a frosted capsule with text in the primary colour.
AbstractButton {
    id: root
    property bool compact: false
    property string symbol: ""
    readonly property bool hovering: hovered && enabled

    hoverEnabled: true
    font.pointSize: 0.75 * (compact ? 12 : 13.5)
    font.weight: Font.Medium
    font.family: Theme.roundedFamily
    leftPadding: compact ? 12 : 18; rightPadding: leftPadding
    topPadding: compact ? 7 : 10; bottomPadding: topPadding
    scale: pressed ? 0.95 : hovering ? 1.03 : 1
    opacity: enabled ? 1 : 0.45
    Behavior on scale { Spring { response: 0.22; dampingFraction: 0.6 } }

    // the label sits in the middle of whatever width the button is given
    contentItem: ButtonLabel {}
    background: GlassFace { hovering: root.hovering }

    // the frosted capsule with its shadow, drawn as geometry (no layer of
    // the face, no blur made at run time). The face is drawn twice, as the
    // drop shadow that stood here drew a copy of it with its shadow: the
    // frost keeps the strength it had; the shadow takes the face's alpha
    component GlassFace: Item {
        id: glass
        property bool hovering
        readonly property real faceAlpha: Theme.dark ? 0.85 : 0.9
        SoftShadow {
            anchors.fill: parent
            cornerRadius: height / 2
            radius: glass.hovering ? 10 : 4
            verticalOffset: glass.hovering ? 5 : 2
            color: Qt.rgba(0, 0, 0, (glass.hovering ? 0.22 : 0.1) * glass.faceAlpha)
            covered: true
        }
        Repeater {
            model: 2
            Rectangle {
                anchors.fill: parent; radius: height / 2
                color: Theme.dark ? Qt.rgba(0.22, 0.23, 0.3, glass.faceAlpha) : Qt.rgba(0.95, 0.95, 0.97, glass.faceAlpha)
                border.width: 0.8; border.color: Qt.rgba(1, 1, 1, Theme.dark ? 0.22 : 0.7)
                Rectangle {
                    anchors.fill: parent; radius: height / 2
                    color: Qt.rgba(1, 1, 1, glass.hovering ? (Theme.dark ? 0.14 : 0.5) : 0)
                }
            }
        }
    }

    component ButtonLabel: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        Row {
            id: label
            anchors.centerIn: parent
            spacing: 6
            SymbolIcon {
                visible: root.symbol !== ""
                anchors.verticalCenter: parent.verticalCenter
                symbol: root.symbol; pointSize: root.font.pointSize / 0.75
            }
            Text { anchors.verticalCenter: parent.verticalCenter; text: root.text; font: root.font; color: Theme.primary }
        }
    }
}
