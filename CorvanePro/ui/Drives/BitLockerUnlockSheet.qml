pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation
import CorvanePro.Core

// The sheet that asks for a BitLocker drive's password or recovery key
// (or nothing, when its protection is suspended) and has the core unlock
// and mount it. The secret lives only here and is cleared once used.
//   drive: the drive of AppModel.bitLockerPrompt; model: AppModel
Item {
    id: sheet
    objectName: "unlockSheet"
    property var drive: null
    property var model: null
    signal done()

    property bool useRecoveryKey: false
    property string password: ""
    property string recoveryKey: ""
    property bool remember: false
    property bool working: false
    property var problem: undefined
    property bool remembered: false
    // read from the write gate once, when the sheet is made
    property bool writeAllowed: false
    // what the running unlock asked to keep, until it ends
    property var pending: null
    // a remembered secret is being read (after the user confirmed)
    property bool recalling: false

    readonly property string volumeKey: drive ? drive.volumeKey || "" : ""
    // "chip", "suspended" or "secret"
    readonly property string form: !drive ? "secret"
        : !!drive.suspended ? "suspended"
        : !!drive.protectorsKnown && !drive.hasPassword && !drive.hasRecoveryKey ? "chip"
        : "secret"
    readonly property bool recoveryMode: useRecoveryKey || (!!drive && !!drive.protectorsKnown && !drive.hasPassword)
    readonly property bool showsPicker: !!drive && (!drive.protectorsKnown || (!!drive.hasPassword && !!drive.hasRecoveryKey))
    readonly property string formattedKey: model ? model.formatRecoveryKey(recoveryKey) : ""
    readonly property bool canSubmit: form === "suspended" ? true
        : form === "chip" ? false
        : recoveryMode ? formattedKey !== "" : password !== ""

    function loadRemembered() {
        useRecoveryKey = !!drive && !!drive.protectorsKnown && !drive.hasPassword
        remembered = model && volumeKey !== "" ? model.bitLockerRemembered(volumeKey) : false
        const field = recoveryMode ? keyField : passwordField
        if (form === "secret") field.forceActiveFocus()
    }
    function dismiss() {
        if (working) return
        password = ""
        recoveryKey = ""
        if (model) model.promptBitLocker("")
        done()
    }
    function submit() {
        if (working || !canSubmit) return
        if (form === "suspended") unlockTask(null, false, false)
        else if (recoveryMode) unlockTask(formattedKey, true, remember)
        else unlockTask(password, false, remember)
    }
    function unlockTask(secret, isRecoveryKey, keep) {
        working = true
        problem = undefined
        pending = { secret: secret, isRecoveryKey: isRecoveryKey, keep: keep }
        if (model) model.unlockAndMount(drive.bsdName, secret, isRecoveryKey)
    }
    function finished(failure) {
        const asked = pending
        pending = null
        working = false
        if (failure !== "") {
            problem = failure
            return
        }
        if (asked && asked.keep && asked.secret)
            model.rememberBitLockerKey(asked.secret, asked.isRecoveryKey, volumeKey)
        password = ""
        recoveryKey = ""
        if (model) model.promptBitLocker("")
        done()
    }
    function unlockWithSaved() {
        if (working || !model) return
        working = true
        recalling = true
        problem = undefined
        model.recallBitLockerKey(volumeKey)
    }
    function recalled(got) {
        recalling = false
        working = false
        if (got && got.secret)
            unlockTask(got.secret, got.isRecoveryKey, false)
    }
    function forget() {
        if (model) model.forgetBitLockerKey(volumeKey)
        remembered = false
    }

    Connections {
        target: sheet.model
        ignoreUnknownSignals: true
        function onUnlockFinished(name, failure) {
            if (sheet.pending && sheet.drive && name === sheet.drive.bsdName)
                sheet.finished(failure)
        }
        function onBitLockerKeyRecalled(key, got) {
            if (sheet.recalling && key === sheet.volumeKey)
                sheet.recalled(got)
        }
    }
    Component.onCompleted: {
        writeAllowed = model ? model.bitLockerWriteAllowed() : false
        loadRemembered()
    }

    width: 480
    implicitWidth: 480
    implicitHeight: column.implicitHeight + 48
    height: implicitHeight

    GlassBackground { anchors.fill: parent; cornerRadius: 22; elevation: 2 }
    MouseArea { anchors.fill: parent }
    // Qt 6.4's linter does not know QtQuick's StandardKey
    Shortcut { sequence: StandardKey.Cancel; enabled: !sheet.working; onActivated: sheet.dismiss() } // qmllint disable unqualified

    Column {
        id: column
        x: 24; y: 24
        width: parent.width - 48
        spacing: 16

        Row {
            spacing: 12
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                symbol: "lock.shield.fill"; pointSize: 28; ink: Theme.amberPalette
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    text: Texts.language < 0 ? "" : qsTr("Unlock this BitLocker drive")
                    color: Theme.primary
                    font.pointSize: 0.75 * (17); font.bold: true; font.family: Theme.roundedFamily
                }
                Text {
                    objectName: "driveLine"
                    text: {
                        if (Texts.language < 0 || !sheet.drive) return ""
                        const parts = []
                        if (sheet.drive.model) parts.push(Texts.deviceWords(sheet.drive.model))
                        const t = sheet.drive ? sheet.drive.capacityBytes || 0 : 0
                        if (t > 0) parts.push(Texts.byteCount(t))
                        parts.push(sheet.drive.deviceName || ("/dev/" + sheet.drive.bsdName))
                        return parts.join(" · ")
                    }
                    color: Theme.secondary
                    font.pointSize: 0.75 * (12); font.weight: Font.Medium; font.family: Theme.roundedFamily
                }
            }
        }

        Text {
            objectName: "formText"
            visible: sheet.form !== "secret"
            width: parent.width; wrapMode: Text.Wrap
            color: Theme.primary
            font.pointSize: 0.75 * (13); font.weight: Font.Medium; font.family: Theme.roundedFamily
            text: Texts.language < 0 ? "" : sheet.form === "chip"
                ? qsTr("This drive is protected with BitLocker and tied to the security chip of the PC it comes from. It has no password and no recovery key that could be typed here, so it can only be opened on that PC.")
                : qsTr("BitLocker protection is suspended on this drive: Windows opens it without asking, and so does %1.").arg(AppInfo.displayName)
        }

        Column {
            objectName: "secretForm"
            visible: sheet.form === "secret"
            width: parent.width
            spacing: 12
            Row {
                objectName: "picker"
                visible: sheet.showsPicker
                spacing: 0
                Repeater {
                    model: Texts.language < 0 ? [] : [
                        { key: false, name: "passwordChoice", text: qsTr("Password") },
                        { key: true, name: "recoveryChoice", text: qsTr("Recovery key") },
                    ]
                    AbstractButton {
                        id: choice
                        required property var modelData
                        objectName: choice.modelData.name
                        readonly property bool chosen: sheet.useRecoveryKey === choice.modelData.key
                        implicitWidth: implicitContentWidth + 28; implicitHeight: implicitContentHeight + 10
                        background: Rectangle {
                            radius: 7
                            color: choice.chosen ? Theme.alpha(Theme.primary, Theme.dark ? 0.22 : 0.12) : Theme.alpha(Theme.primary, 0.04)
                            border.width: 0.8; border.color: Theme.alpha(Theme.primary, 0.12)
                        }
                        contentItem: Text {
                            text: choice.modelData.text; color: Theme.primary
                            horizontalAlignment: Text.AlignHCenter
                            font.pointSize: 0.75 * (12.5); font.weight: choice.chosen ? Font.DemiBold : Font.Medium
                            font.family: Theme.roundedFamily
                        }
                        onClicked: {
                            sheet.useRecoveryKey = choice.modelData.key
                            ;(sheet.recoveryMode ? keyField : passwordField).forceActiveFocus()
                        }
                    }
                }
            }
            TextField {
                id: keyField
                color: Theme.primary
                placeholderTextColor: Theme.secondary
                background: Rectangle {
                    radius: 7
                    color: Theme.alpha(Theme.primary, 0.05)
                    border.width: parent.activeFocus ? 1.5 : 0.8
                    border.color: parent.activeFocus ? Theme.standardBlue : Theme.alpha(Theme.primary, 0.2)
                }
                objectName: "recoveryKeyField"
                visible: sheet.recoveryMode
                width: parent.width
                placeholderText: Texts.language < 0 ? "" : qsTr("48 digits, e.g. 123456-123456-…")
                font.pointSize: 0.75 * (13); font.family: "monospace"
                text: sheet.recoveryKey
                onTextEdited: sheet.recoveryKey = text
                onAccepted: sheet.submit()
            }
            Text {
                visible: sheet.recoveryMode
                width: parent.width; wrapMode: Text.Wrap
                color: Theme.secondary
                font.pointSize: 0.75 * (11.5); font.weight: Font.Medium; font.family: Theme.roundedFamily
                text: Texts.language < 0 ? "" : qsTr("The recovery key was shown (and could be printed or saved to a Microsoft account) when BitLocker was switched on. Spaces and dashes do not matter.")
            }
            TextField {
                id: passwordField
                color: Theme.primary
                placeholderTextColor: Theme.secondary
                background: Rectangle {
                    radius: 7
                    color: Theme.alpha(Theme.primary, 0.05)
                    border.width: parent.activeFocus ? 1.5 : 0.8
                    border.color: parent.activeFocus ? Theme.standardBlue : Theme.alpha(Theme.primary, 0.2)
                }
                objectName: "passwordField"
                visible: !sheet.recoveryMode
                width: parent.width
                echoMode: TextInput.Password
                placeholderText: Texts.language < 0 ? "" : qsTr("Password")
                text: sheet.password
                onTextEdited: sheet.password = text
                onAccepted: sheet.submit()
            }
            CheckBox {
                id: rememberBox
                objectName: "rememberBox"
                width: parent.width
                checked: sheet.remember
                onToggled: sheet.remember = checked
                contentItem: Text {
                    leftPadding: rememberBox.indicator.width + rememberBox.spacing
                    text: rememberBox.text; font: rememberBox.font
                    color: Theme.primary; wrapMode: Text.Wrap
                    verticalAlignment: Text.AlignVCenter
                }
                text: Texts.language < 0 ? "" : qsTr("Remember it in my keyring (your password to use it)")
                font.pointSize: 0.75 * (12.5); font.weight: Font.Medium; font.family: Theme.roundedFamily
            }
            Row {
                objectName: "savedRow"
                visible: sheet.remembered
                enabled: !sheet.working
                spacing: 10
                GlassButton {
                    objectName: "savedUnlockButton"
                    compact: true; symbol: "touchid"
                    anchors.verticalCenter: parent.verticalCenter
                    text: Texts.language < 0 ? "" : qsTr("Unlock with the saved one")
                    onClicked: sheet.unlockWithSaved()
                }
                AbstractButton {
                    id: forgetButton
                    objectName: "forgetButton"
                    anchors.verticalCenter: parent.verticalCenter
                    contentItem: Text {
                        text: Texts.language < 0 ? "" : qsTr("Forget the saved one")
                        color: Theme.standardBlue; font.underline: forgetButton.hovered
                        font.pointSize: 0.75 * (12); font.weight: Font.Medium; font.family: Theme.roundedFamily
                    }
                    hoverEnabled: true
                    onClicked: sheet.forget()
                }
            }
        }

        Text {
            objectName: "writeNote"
            visible: sheet.form !== "chip"
            width: parent.width; wrapMode: Text.Wrap
            color: Theme.secondary
            font.pointSize: 0.75 * (11.5); font.weight: Font.Medium; font.family: Theme.roundedFamily
            text: Texts.language < 0 ? "" : sheet.writeAllowed
                ? qsTr("Experimental writing to BitLocker drives is switched on (Settings): this drive will be opened for reading and writing. Use it only on a drive whose content you have elsewhere.")
                : qsTr("The drive will be opened read-only. Writing to BitLocker drives is experimental and can be switched on in Settings.")
        }

        Row {
            objectName: "problemLine"
            visible: sheet.problem !== undefined
            width: parent.width
            spacing: 6
            SymbolIcon { id: warn; symbol: "exclamationmark.triangle.fill"; pointSize: 12.5; ink: Theme.redPalette }
            Text {
                objectName: "problemText"
                width: parent.width - warn.width - 6; wrapMode: Text.Wrap
                text: sheet.problem !== undefined ? sheet.problem : ""
                color: Theme.last(Theme.redPalette)
                font.pointSize: 0.75 * (12.5); font.weight: Font.DemiBold; font.family: Theme.roundedFamily
            }
        }

        Item {
            width: parent.width; height: buttons.implicitHeight
            Row {
                objectName: "workingLine"
                visible: sheet.working
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Spinner { width: 18; height: 18; colors: Theme.skyPalette; lineWidth: 3; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: Texts.language < 0 ? "" : qsTr("Checking… this takes a few seconds.")
                    color: Theme.secondary
                    font.pointSize: 0.75 * (12); font.weight: Font.Medium; font.family: Theme.roundedFamily
                }
            }
            Row {
                id: buttons
                anchors.right: parent.right
                spacing: 10
                GlassButton {
                    objectName: "cancelButton"
                    compact: true
                    // while the core works the answer must reach this sheet
                    enabled: !sheet.working
                    text: Texts.language < 0 ? "" : sheet.form === "chip" ? qsTr("Close") : qsTr("Cancel")
                    onClicked: sheet.dismiss()
                }
                GlowButton {
                    objectName: "unlockButton"
                    visible: sheet.form !== "chip"
                    enabled: !sheet.working && sheet.canSubmit
                    compact: true; colors: Theme.amberPalette
                    text: Texts.language < 0 ? "" : qsTr("Unlock")
                    onClicked: sheet.submit()
                }
            }
        }
    }
    Keys.onReturnPressed: sheet.submit()
}
