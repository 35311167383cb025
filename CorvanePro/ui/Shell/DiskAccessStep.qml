import QtQuick
import CorvanePro.Foundation

// The wizard's disk-access page. The disk tools reach disks through the
// privileged helper, which admits root and the members of its group: the
// page is done once the helper runs and the user may use it. It looks
// again every 1.5 s while it shows, and sets the helper up on request.
//   setup: SetupAssistant (diskAccess, helperEnabled, helperState,
//          helperProblem, helperGroup, inHelperGroup, serviceManager,
//          settingUpHelper, setUpHelper(), refreshHelper(), refreshMachine())
StepLayout {
    id: page
    objectName: "diskAccessStep"
    property var setup: null
    readonly property bool granted: !!setup && setup.diskAccess

    function refresh() {
        if (!setup)
            return
        setup.refreshMachine()
        setup.refreshHelper()
    }
    function pathText() {
        if (!setup)
            return ""
        const parts = []
        if (!setup.helperEnabled) {
            if (setup.helperGroup === "")
                return qsTr("The helper’s configuration (/etc/corvane/helper.conf) is missing: install the helper first.")
            parts.push(setup.serviceManager
                ? qsTr("The button enables the system service “corvane-helper.socket” with administrator rights.")
                : qsTr("Without systemd, the button starts the helper directly, as root, with administrator rights."))
        }
        if (!setup.root && setup.helperGroup !== "" && !setup.inHelperGroup)
            parts.push(groupText())
        return parts.join(" ")
    }
    function groupText() {
        const g = setup.helperGroup
        return qsTr("Your account is not in the group “%1”: an administrator adds it (adduser), then you log in again.").arg(g)
    }

    title: Texts.language < 0 ? "" : qsTr("Allow the disk tools")
    subtitle: Texts.language < 0 ? "" : qsTr("Format, Defragment and Clone work on a disk directly, through the privileged helper. Linux allows that only to root and to the members of the helper’s group.")

    Timer { interval: 1500; repeat: true; running: page.visible; onTriggered: page.refresh() }
    Component.onCompleted: refresh()

    art: Item {
        width: 76; height: 76
        anchors.centerIn: parent
        SymbolIcon {
            objectName: "lockSymbol"
            anchors.centerIn: parent
            symbol: page.granted ? "lock.open.fill" : "lock.shield.fill"
            pointSize: 54
            ink: page.granted ? Theme.greenPalette : Theme.amberPalette
        }
    }

    Column {
        width: parent.width
        spacing: 14
        StatusLine {
            objectName: "diskAccessStatus"
            width: parent.width
            done: page.granted
            text: Texts.language < 0 ? "" : page.granted
                  ? qsTr("The helper is running and you may use it.")
                  : qsTr("Waiting for the helper. Reading and writing drives works without it; you can also do this later.")
        }
        Text {
            objectName: "diskAccessPath"
            visible: !page.granted && text !== ""
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: Texts.language < 0 ? "" : page.pathText()
            color: Theme.secondary
            font.pointSize: 0.75 * 11.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
        }
        GlowButton {
            objectName: "setUpHelperButton"
            visible: !page.granted && !(page.setup && page.setup.helperEnabled)
            enabled: !!page.setup && !page.setup.settingUpHelper
            anchors.horizontalCenter: parent.horizontalCenter
            colors: Theme.skyPalette
            symbol: "gear"
            text: Texts.language < 0 ? "" : qsTr("Set up the helper")
            onClicked: page.setup.setUpHelper()
        }
        Text {
            objectName: "helperStatus"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: (Texts.language < 0 ? "" : qsTr("Helper: "))
                  + (page.setup ? page.setup.helperState : "unknown")
                  + (page.setup && page.setup.helperProblem !== "" ? " · " + page.setup.helperProblem : "")
            color: Theme.secondary
            font.pointSize: 0.75 * 11; font.weight: Font.Medium; font.family: Theme.roundedFamily
        }
    }
}
