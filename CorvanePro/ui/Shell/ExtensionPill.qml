import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation
import CorvanePro.Shell

// The top bar's capsule that says whether the file-system extension is
// ready: a dot (green and still when healthy, amber and rippling
// otherwise) and a few words. What a click does is the owner's.
AbstractButton {
    id: pill
    property string extensionState: "unknown"     // "unknown", "notInstalled", "disabled", "enabled"
    property string foreignOwner: ""
    readonly property bool healthy: ShellRules.pillHealthy(extensionState, foreignOwner)
    readonly property var dotPalette: healthy ? Theme.greenPalette : Theme.amberPalette
    readonly property string label: Texts.language < 0 ? "" : ShellRules.pillText(extensionState, foreignOwner)

    hoverEnabled: true
    leftPadding: 2; rightPadding: 12; topPadding: 0; bottomPadding: 0
    ToolTipArea {
        text: Texts.language < 0 ? "" : qsTr("File system extension status")
    }
    contentItem: Row {
        spacing: 4
        PulseDot {
            objectName: "dot"
            anchors.verticalCenter: parent.verticalCenter
            size: 8
            colors: pill.dotPalette
            live: !pill.healthy
        }
        Text {
            objectName: "label"
            anchors.verticalCenter: parent.verticalCenter
            text: pill.label
            color: Theme.primary
            font.pointSize: 0.75 * 11.5; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
        }
    }
    background: Rectangle {
        radius: height / 2
        color: Theme.dark ? Qt.rgba(0.16, 0.17, 0.23, 0.8) : Qt.rgba(0.97, 0.97, 0.99, 0.8)
        border.width: 0.8
        border.color: Theme.alpha(Theme.first(pill.dotPalette), 0.5)
    }
}
