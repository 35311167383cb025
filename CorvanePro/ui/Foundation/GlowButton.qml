pragma ComponentBehavior: Bound
import QtQuick
import CorvanePro.Foundation
import QtQuick.Controls

// The primary action: a glowing gradient capsule with white bold text.
AbstractButton {
    id: root
    property var colors: Theme.skyPalette
    property bool compact: false
    property string symbol: ""
    readonly property bool hovering: hovered && enabled

    hoverEnabled: true
    font.pointSize: 0.75 * (compact ? 12 : 13.5)
    font.bold: true
    font.family: Theme.roundedFamily
    leftPadding: compact ? 14 : 20; rightPadding: leftPadding
    topPadding: compact ? 7 : 10; bottomPadding: topPadding
    scale: pressed ? 0.95 : hovering ? 1.04 : 1
    opacity: enabled ? 1 : 0.45
    Behavior on scale { Spring { response: 0.22; dampingFraction: 0.6 } }

    // the label sits in the middle of whatever width the button is given
    contentItem: ButtonLabel {}
    background: GlowFace { colors: root.colors; hovering: root.hovering; dimmed: !root.enabled }

    // the capsule with its coloured glow, desaturated while disabled. The
    // glow is drawn as geometry (no layer of the face, no blur made at run
    // time); the face is drawn twice, as the drop shadow that stood here
    // drew a copy of it with its glow, so its sheen keeps its strength
    component GlowFace: Item {
        id: glow
        property var colors
        property bool hovering
        property bool dimmed
        SoftShadow {
            anchors.fill: parent
            cornerRadius: height / 2
            radius: glow.hovering ? 16 : 8
            verticalOffset: glow.hovering ? 8 : 4
            color: Theme.alpha(Theme.last(glow.colors), glow.hovering ? 0.8 : 0.5)
            covered: true
        }
        Repeater {
            model: 2
            Item {
                anchors.fill: parent
                Fill { anchors.fill: parent; radius: height / 2; colors: glow.colors }
                Rectangle {
                    anchors.fill: parent; radius: height / 2
                    gradient: Gradient {
                        GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.22) }
                        GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0) }
                    }
                    border.width: 0.8; border.color: Qt.rgba(1, 1, 1, 0.35)
                }
            }
        }
        // the desaturation's effect is read from its own file when a button
        // is first disabled, not with every button
        property Component paling: null
        onDimmedChanged: if (dimmed && !paling)
                             paling = Qt.createComponent("DimmedEffect.qml", Component.PreferSynchronous, glow)
        Component.onCompleted: if (dimmed)
                                   paling = Qt.createComponent("DimmedEffect.qml", Component.PreferSynchronous, glow)
        layer.enabled: glow.dimmed
        layer.effect: glow.paling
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
                symbol: root.symbol; pointSize: root.font.pointSize / 0.75; color: "white"
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.text; font: root.font; color: "white"
            }
        }
    }
}
