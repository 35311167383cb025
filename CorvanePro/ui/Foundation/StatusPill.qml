import QtQuick
import CorvanePro.Foundation

// A drive's state in its colour: a pulsing dot (or a spinner while
// working) and the status label, on a tinted capsule.
Item {
    id: root
    // "working", "readWrite", "readOnly", "systemReadOnly", "unmounted",
    // "lockedBitLocker" or "error"; workingText is shown while working
    property string status: "unmounted"
    property string workingText: ""
    property bool compact: false
    // the widest the capsule may be: a longer label is cut short with an
    // ellipsis rather than running past its place
    property real maximumWidth: Infinity

    readonly property var palette: Theme.statusPalette(status)
    readonly property string label: Texts.language < 0 ? "" : Texts.statusLabel(status, workingText)
    readonly property bool live: status === "readWrite"

    readonly property real padding: 2 + (compact ? 9 : 12)
    implicitWidth: row.implicitWidth + padding
    implicitHeight: row.implicitHeight + (compact ? 0 : 2)

    Fill { anchors.fill: parent; radius: height / 2; colors: root.palette; fillOpacity: 0.18 }
    Rectangle {
        anchors.fill: parent; radius: height / 2; color: "transparent"
        border.width: 0.8; border.color: Theme.alpha(Theme.first(root.palette), 0.45)
    }
    Row {
        id: row
        x: 2
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Loader {
            id: mark
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: root.status === "working" ? spinner : dot
        }
        Text {
            objectName: "label"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, root.maximumWidth - root.padding - mark.width - row.spacing)
            text: root.label
            font.pointSize: 0.75 * (root.compact ? 11 : 12)
            font.weight: Font.DemiBold
            font.family: Theme.roundedFamily
            color: Theme.primary
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
    Component { id: spinner; Item { objectName: "spinner"; width: 22; height: 12
        Spinner { x: 5; width: 12; height: 12; colors: Theme.skyPalette; lineWidth: 2 } } }
    // Qt 6.4's Loader cannot make bound components, so this file's components read its ids unbound
    // qmllint disable unqualified
    Component { id: dot; PulseDot { objectName: "dot"; colors: root.palette; live: root.live; size: root.compact ? 7 : 9 } }
    // qmllint enable unqualified
}
