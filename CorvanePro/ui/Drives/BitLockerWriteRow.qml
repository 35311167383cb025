import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation

// The switch that lets unlocked BitLocker volumes be written, with its
// warning; turning it on asks first, turning it off does not. A gate
// that cannot be written puts the switch back and says so.
//   model: AppModel (bitLockerWriteAllowed, setBitLockerWriteAllowed)
Column {
    id: row
    property var model: null
    // read from the gate once, when the row is made
    property bool allowed: false
    property bool confirming: false
    property bool failed: false
    spacing: 6
    width: 420

    function turn(on) {
        failed = false
        if (on) {
            confirming = true
            return
        }
        if (model && !model.setBitLockerWriteAllowed(false)) {
            failed = true
            return
        }
        allowed = false
    }
    function confirm() {
        confirming = false
        if (model && !model.setBitLockerWriteAllowed(true)) {
            failed = true
            return
        }
        allowed = true
    }

    Component.onCompleted: allowed = model ? model.bitLockerWriteAllowed() : false
    onConfirmingChanged: confirming ? confirmation.open() : confirmation.close()

    Item {
        width: parent.width; height: Math.max(label.implicitHeight, toggle.implicitHeight)
        Row {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.language < 0 ? "" : qsTr("Write to BitLocker drives")
                color: Theme.primary
                font.pointSize: 0.75 * (13); font.weight: Font.Medium; font.family: Theme.roundedFamily
            }
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: badge.implicitWidth + 12; height: badge.implicitHeight + 4
                radius: height / 2; color: Qt.rgba(1, 0.58, 0, 0.25)
                Text {
                    id: badge
                    anchors.centerIn: parent
                    text: Texts.language < 0 ? "" : qsTr("EXPERIMENTAL")
                    color: Theme.primary
                    font.pointSize: 0.75 * (9.5); font.weight: Font.Black; font.family: Theme.roundedFamily
                }
            }
        }
        ToggleSwitch {
            id: toggle
            objectName: "writeSwitch"
            anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter
            checked: row.allowed
            onToggled: {
                const want = checked
                checked = Qt.binding(() => row.allowed)
                row.turn(want)
            }
        }
    }
    Text {
        width: parent.width
        wrapMode: Text.Wrap
        text: Texts.language < 0 ? "" : qsTr("Off: unlocked BitLocker drives are opened read-only. On: they can be written, from the next time one is unlocked. This has been tested on test volumes only, not yet against Windows: use it on drives whose content you also have elsewhere.")
        color: Theme.secondary
        font.pointSize: 0.75 * (11.5); font.weight: Font.Medium; font.family: Theme.roundedFamily
    }
    Text {
        objectName: "writeFailure"
        visible: row.failed
        width: parent.width
        wrapMode: Text.Wrap
        text: Texts.language < 0 ? "" : qsTr("The setting could not be saved; nothing was changed.")
        color: Theme.last(Theme.redPalette)
        font.pointSize: 0.75 * (11.5); font.weight: Font.DemiBold; font.family: Theme.roundedFamily
    }

    // the confirmation before writing is allowed
    Dialog {
        id: confirmation
        objectName: "writeConfirmation"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 380
        title: Texts.language < 0 ? "" : qsTr("Allow writing to BitLocker drives?")
        onClosed: row.confirming = false
        contentItem: Column {
            spacing: 14
            Text {
                width: 340
                wrapMode: Text.Wrap
                text: Texts.language < 0 ? "" : qsTr("Reading BitLocker drives is the tested part. Writing has not been checked against Windows yet: a mistake could damage the drive’s content. Keep a copy of anything that matters.")
                color: Theme.primary
                font.pointSize: 0.75 * (12.5); font.family: Theme.roundedFamily
            }
            Row {
                anchors.right: parent.right
                spacing: 10
                GlassButton {
                    objectName: "cancelWriteButton"
                    compact: true
                    text: Texts.language < 0 ? "" : qsTr("Cancel")
                    onClicked: row.confirming = false
                }
                GlowButton {
                    objectName: "allowWriteButton"
                    compact: true; colors: Theme.redPalette
                    text: Texts.language < 0 ? "" : qsTr("Allow (experimental)")
                    onClicked: row.confirm()
                }
            }
        }
    }
}
