import QtQuick
import CorvanePro.Foundation
import CorvanePro.Core

// The wizard's extension page. The picture is the extension's own switch:
// while it is off it slides on and off slowly (with motion allowed) to show
// what to do; a click on it, or on the button, lets corvanefs serve. The
// status says what is missing: the FUSE host, FUSE itself, or the switch.
//   model: AppModel (extensionState, checkExtension())
//   setup: SetupAssistant (fuseAvailable, enableExtension())
StepLayout {
    id: page
    objectName: "extensionStep"
    property var model: null
    property var setup: null
    property bool motionEnabled: Theme.motionFor(Window.window)
    property bool demoOn: false
    readonly property string extensionState: model ? model.extensionState : "unknown"
    readonly property bool extensionOn: extensionState === "enabled"
    readonly property bool fuseMissing: !!setup && !setup.fuseAvailable

    function switchOn() {
        if (setup)
            setup.enableExtension()
        if (model)
            model.checkExtension()
    }
    function statusText() {
        if (extensionOn)
            return qsTr("The extension is enabled.")
        if (extensionState === "notInstalled")
            return qsTr("The extension’s FUSE host, corvanefs, is not installed. Install it with the application, then come back here.")
        if (fuseMissing)
            return qsTr("FUSE is not available here: /dev/fuse or fusermount3 is missing. Install the fuse3 package.")
        return qsTr("Waiting for you to switch it on…")
    }

    title: Texts.language < 0 ? "" : qsTr("Switch on the file system extension")
    subtitle: Texts.language < 0 ? "" : qsTr("Linux lets %1 handle drives through FUSE once you switch on its file system extension here.")
              .arg(AppInfo.displayName)

    // the switch demonstration: on and off, slowly, for as long as the page shows
    SequentialAnimation {
        running: page.motionEnabled && !page.extensionOn
        loops: Animation.Infinite
        PauseAnimation { duration: 600 }
        PropertyAction { target: page; property: "demoOn"; value: true }
        PauseAnimation { duration: 1300 }
        PropertyAction { target: page; property: "demoOn"; value: false }
        PauseAnimation { duration: 700 }
        onRunningChanged: if (!running) page.demoOn = false
    }

    art: Item {
        objectName: "settingsRow"
        width: 380; height: 76
        anchors.centerIn: parent
        GlassBackground {
            objectName: "rowGlass"
            anchors.fill: parent; cornerRadius: 22; elevation: 1
            tint: page.extensionOn ? Theme.greenPalette : []
        }
        AppMark { id: mark; x: 20; size: 40; appeared: true; anchors.verticalCenter: parent.verticalCenter }
        Column {
            anchors.left: mark.right; anchors.leftMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                text: AppInfo.displayName
                color: Theme.primary
                font.pointSize: 0.75 * 15; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
            }
            Text {
                text: Texts.language < 0 ? "" : qsTr("File System Extension")
                color: Theme.secondary
                font.pointSize: 0.75 * 11.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
            }
        }
        Item {
            id: toggle
            objectName: "extensionSwitch"
            readonly property bool on: page.extensionOn || page.demoOn
            readonly property real glow: page.extensionOn || page.demoOn ? 0.6 : 0
            width: 52; height: 30
            anchors.right: parent.right; anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                anchors.centerIn: parent
                width: parent.width + 12; height: parent.height + 12; radius: height / 2
                color: Theme.alpha(Theme.first(Theme.greenPalette), 0.3 * toggle.glow)
                Behavior on color { ColorAnimation { duration: 450 } }
            }
            Rectangle {
                anchors.fill: parent; radius: height / 2
                color: Theme.alpha(Theme.primary, 0.2)
            }
            Fill {
                anchors.fill: parent; radius: height / 2
                colors: Theme.greenPalette
                opacity: toggle.on ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 450 } }
            }
            Rectangle {
                width: 26; height: 26; radius: 13
                y: 2; x: toggle.on ? toggle.width - width - 2 : 2
                color: "white"
                border.width: 0.5; border.color: Qt.rgba(0, 0, 0, 0.15)
                Behavior on x { Spring { response: 0.45; dampingFraction: 0.6 } }
            }
            MouseArea {
                anchors.fill: parent
                enabled: !page.extensionOn
                cursorShape: Qt.PointingHandCursor
                onClicked: page.switchOn()
            }
        }
    }

    Column {
        width: parent.width
        spacing: 14
        StatusLine {
            objectName: "extensionStatus"
            width: parent.width
            done: page.extensionOn
            text: Texts.language < 0 ? "" : page.statusText()
        }
        Text {
            objectName: "extensionPath"
            visible: !page.extensionOn
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: Texts.language < 0 ? "" : qsTr("The switch lets corvanefs mount NTFS drives through FUSE (/dev/fuse, fusermount3).")
            color: Theme.secondary
            font.pointSize: 0.75 * 11.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
        }
        GlowButton {
            objectName: "switchOnButton"
            visible: !page.extensionOn
            anchors.horizontalCenter: parent.horizontalCenter
            colors: Theme.skyPalette
            symbol: "gear"
            text: Texts.language < 0 ? "" : qsTr("Switch on the extension")
            onClicked: page.switchOn()
        }
    }
}
