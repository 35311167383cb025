import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation

// Whether the privileged helper is set up, and the button that sets it up
// while it is not. It asks for the helper's status when it shows and every
// 2 s while it shows.
//   setup: SetupAssistant (helperState, helperProblem, helperEnabled,
//          settingUpHelper, serviceManager, refreshHelper(), setUpHelper())
Column {
    id: row
    property var setup: null
    readonly property bool enabledHelper: !!setup && setup.helperEnabled
    readonly property string state: setup ? setup.helperState : "unknown"
    readonly property string problem: setup ? setup.helperProblem : ""
    spacing: 8
    width: 420

    function noteText() {
        if (enabledHelper)
            return qsTr("Format and Defragment go through the helper, running in the background.")
        const systemd = !setup || setup.serviceManager
        return systemd
            ? qsTr("Format and Defragment ask for the administrator password at every run. To use the helper instead, set it up: the system service “corvane-helper.socket” is enabled with administrator rights (pkexec).")
            : qsTr("Format and Defragment ask for the administrator password at every run. To use the helper instead, set it up: without systemd, the helper is started directly, as root, with administrator rights (pkexec).")
    }

    Timer {
        interval: 2000; repeat: true
        running: row.visible && !!row.setup
        onTriggered: row.setup.refreshHelper()
    }
    Component.onCompleted: if (setup) setup.refreshHelper()

    Item {
        width: parent.width
        height: Math.max(icon.height, note.implicitHeight, button.visible ? button.implicitHeight : 0)
        SymbolIcon {
            id: icon
            objectName: "helperIcon"
            anchors.verticalCenter: parent.verticalCenter
            symbol: "lock.shield.fill"; pointSize: 18
            ink: row.enabledHelper ? Theme.greenPalette : Theme.amberPalette
        }
        Text {
            id: note
            objectName: "helperNote"
            anchors.left: icon.right; anchors.leftMargin: 10
            anchors.right: button.visible ? button.left : parent.right
            anchors.rightMargin: button.visible ? 10 : 0
            anchors.verticalCenter: parent.verticalCenter
            wrapMode: Text.Wrap
            text: Texts.language < 0 ? "" : row.noteText()
            color: Theme.primary
            font.pointSize: 0.75 * 13; font.weight: Font.Medium; font.family: Theme.roundedFamily
        }
        GlassButton {
            id: button
            objectName: "setUpHelperButton"
            anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter
            visible: !row.enabledHelper
            enabled: !!row.setup && !row.setup.settingUpHelper
            compact: true
            text: Texts.language < 0 ? "" : qsTr("Set up the helper…")
            onClicked: row.setup.setUpHelper()
        }
    }
    TextEdit {
        objectName: "helperStatus"
        width: parent.width
        readOnly: true; selectByMouse: true
        wrapMode: TextEdit.Wrap
        text: (Texts.language < 0 ? "" : qsTr("Helper: "))
              + row.state + (row.problem !== "" ? " · " + row.problem : "")
        color: Theme.secondary
        font.pointSize: 0.75 * 11; font.weight: Font.Medium; font.family: Theme.roundedFamily
    }
}
