pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvanePro.Foundation

// The naming dialog of a new preset: opened while the pane's namingPreset
// is on; "Save" saves, either button closes it and turns namingPreset off.
Dialog {
    id: dialog
    property var pane: null
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 380
    padding: 18
    title: qsTr("Save as a preset")
    onClosed: if (pane) pane.namingPreset = false
    onAboutToShow: nameField.text = pane ? pane.presetName : ""
    onOpened: nameField.forceActiveFocus()
    Connections {
        target: dialog.pane
        function onNamingPresetChanged() {
            if (dialog.pane.namingPreset)
                dialog.open()
            else
                dialog.close()
        }
    }

    background: Rectangle {
        radius: 14
        color: Theme.dark ? "#2A2B33" : "#F7F7FA"
        border.width: 0.8
        border.color: Theme.alpha(Theme.primary, 0.12)
    }
    header: Text {
        text: dialog.title
        topPadding: 18; leftPadding: 18; rightPadding: 18
        font.pointSize: 0.75 * 15; font.bold: true; font.family: Theme.roundedFamily
        color: Theme.primary
    }
    // made at once, not deferred: the dialog fills and focuses its field by id
    contentItem: ColumnLayout { // qmllint disable deferred-property-id
        spacing: 12
        TextField {
            id: nameField
            objectName: "presetNameField"
            Layout.fillWidth: true
            placeholderText: qsTr("Name")
            color: Theme.primary
            placeholderTextColor: Theme.secondary
            background: Rectangle {
                implicitHeight: 30
                radius: 6
                color: Theme.dark ? "#1E1F26" : "white"
                border.width: nameField.activeFocus ? 2 : 1
                border.color: nameField.activeFocus ? Theme.standardBlue : Theme.alpha(Theme.primary, 0.25)
            }
            onTextEdited: if (dialog.pane) dialog.pane.presetName = text
            onAccepted: dialog.save()
        }
        Text {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: qsTr("Keeps these files, the destination and the options for one click. From the Presets menu it can also run by itself.")
            font.pointSize: 0.75 * 12; font.family: Theme.roundedFamily
            color: Theme.secondary
        }
    }
    footer: Item {
        implicitHeight: buttons.implicitHeight + 24
        Row {
            id: buttons
            anchors.right: parent.right; anchors.rightMargin: 18
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            GlassButton {
                objectName: "cancelPresetButton"
                compact: true
                text: qsTr("Cancel")
                onClicked: dialog.close()
            }
            GlowButton {
                objectName: "savePresetButton"
                compact: true
                colors: Theme.violetPalette
                text: qsTr("Save")
                onClicked: dialog.save()
            }
        }
    }
    function save() {
        if (pane)
            pane.savePreset()
        close()
    }
}
