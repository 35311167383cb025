pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation
import CorvanePro.Drives
import CorvanePro.Shell
import CorvanePro.Core

// The settings window's content: the header with the extension's state,
// then the cards Drives, Notifications, Appearance, Drives kept read-only,
// Good to know and Disk tools. Every control writes its setting at once.
//   model: AppModel (extensionState, drives, bitLockerWriteAllowed ...)
//   settings: AppSettings; setup: SetupAssistant (the helper row)
//   version: the application's version, "" when unknown
Item {
    id: root
    property var model: null
    property var settings: null
    property var setup: null
    property string version: ""
    // the header's pill: where the extension is switched on
    signal openExtensionSettings()
    implicitWidth: 560
    implicitHeight: 680

    readonly property var readOnlyKeys: settings && settings.readOnlyDrives
                                        ? settings.readOnlyDrives.slice().sort((a, b) => a < b ? -1 : a > b ? 1 : 0) : []

    // the label of a kept-read-only drive: the connected volume's name,
    // else the name part of a name-and-size key, else the key (a UUID)
    function protectedDriveLabel(key) {
        const drives = model && model.drives ? model.drives.items : []
        for (const d of drives)
            if (d.volumeKey === key)
                return Texts.volumeTitle(d.volumeName)
        const bar = key.indexOf("|")
        return bar >= 0 ? key.substring(0, bar) : key
    }
    function allowWriting(key) {
        if (!settings)
            return
        settings.readOnlyDrives = settings.readOnlyDrives.filter(k => k !== key)
        settings.pushDriveSetsToGate()
    }
    function setSetting(name, on) { if (settings) settings[name] = on }

    AuroraBackground { anchors.fill: parent; accent: Theme.deepBluePalette }

    Flickable {
        id: scroller
        objectName: "settingsScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Column {
            id: column
            x: 24; y: 24
            width: scroller.width - 48
            spacing: 18

            // the header
            Item {
                width: parent.width
                height: Math.max(mark.height, heading.implicitHeight, pill.implicitHeight)
                AppMark { id: mark; size: 40; appeared: true; anchors.verticalCenter: parent.verticalCenter }
                Column {
                    id: heading
                    anchors.left: mark.right; anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 1
                    Text {
                        objectName: "settingsTitle"
                        text: Texts.language < 0 ? "" : qsTr("Settings")
                        color: Theme.primary
                        font.pointSize: 0.75 * 24; font.bold: true; font.family: Theme.roundedFamily
                    }
                    Text {
                        objectName: "versionLine"
                        text: AppInfo.displayName + " " + root.version
                        color: Theme.secondary
                        font.pointSize: 0.75 * 12; font.weight: Font.Medium; font.family: Theme.roundedFamily
                    }
                }
                ExtensionPill {
                    id: pill
                    objectName: "extensionPill"
                    anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter
                    height: 26
                    extensionState: root.model ? root.model.extensionState : "unknown"
                    onClicked: root.openExtensionSettings()
                }
            }

            SectionCard {
                width: parent.width
                title: Texts.language < 0 ? "" : qsTr("Drives")
                OptionRow {
                    objectName: "loginRow"
                    width: parent.width
                    symbol: "sunrise.fill"; colors: Theme.amberPalette
                    title: Texts.language < 0 ? "" : qsTr("Open %1 when I log in").arg(AppInfo.displayName)
                    detail: Texts.language < 0 ? "" : qsTr("Keeps the system tray tally, the notifications and the scheduled copy jobs working.")
                    isOn: !!root.settings && root.settings.launchAtLogin
                    onTurned: (on) => root.setSetting("launchAtLogin", on)
                }
                OptionRow {
                    objectName: "menuBarRow"
                    width: parent.width
                    symbol: "menubar.rectangle"; colors: Theme.skyPalette
                    title: Texts.language < 0 ? "" : qsTr("Show %1 in the system tray").arg(AppInfo.displayName)
                    isOn: !!root.settings && root.settings.showMenuBarExtra
                    onTurned: (on) => root.setSetting("showMenuBarExtra", on)
                }
            }

            SectionCard {
                width: parent.width
                title: Texts.language < 0 ? "" : qsTr("Notifications")
                OptionRow {
                    objectName: "mountNoticeRow"
                    width: parent.width
                    symbol: "bell.badge.fill"; colors: Theme.skyPalette
                    title: Texts.language < 0 ? "" : qsTr("When a drive is ready")
                    isOn: !!root.settings && root.settings.notifyOnMount
                    onTurned: (on) => root.setSetting("notifyOnMount", on)
                }
                OptionRow {
                    objectName: "ejectNoticeRow"
                    width: parent.width
                    symbol: "checkmark.shield.fill"; colors: Theme.greenPalette
                    title: Texts.language < 0 ? "" : qsTr("When a drive is safe to unplug")
                    isOn: !!root.settings && root.settings.notifyOnEject
                    onTurned: (on) => root.setSetting("notifyOnEject", on)
                }
            }

            SectionCard {
                width: parent.width
                title: Texts.language < 0 ? "" : qsTr("Appearance")
                PickerRow {
                    objectName: "themeRow"
                    width: parent.width
                    label: Texts.language < 0 ? "" : qsTr("Theme")
                    options: Texts.language < 0 ? [] : [
                        { value: "system", text: qsTr("System") },
                        { value: "light", text: qsTr("Light") },
                        { value: "dark", text: qsTr("Dark") } ]
                    value: root.settings ? root.settings.appearance : "system"
                    onChosen: (v) => { if (root.settings) root.settings.appearance = v }
                }
                PickerRow {
                    objectName: "languageRow"
                    width: parent.width
                    label: Texts.language < 0 ? "" : qsTr("Language")
                    options: Texts.language < 0 ? [] : [
                        { value: "system", text: qsTr("System") },
                        { value: "english", text: "English" },
                        { value: "french", text: "Français" },
                        { value: "spanish", text: "Español" } ]
                    value: root.settings ? root.settings.language : "system"
                    onChosen: (v) => { if (root.settings) root.settings.language = v }
                }
                OptionRow {
                    objectName: "reduceMotionRow"
                    width: parent.width
                    symbol: "tortoise.fill"; colors: Theme.slatePalette
                    title: Texts.language < 0 ? "" : qsTr("Reduce motion")
                    detail: Texts.language < 0 ? "" : qsTr("Stops the flowing background, floating drives and tilting cards.")
                    isOn: !!root.settings && root.settings.reduceMotion
                    onTurned: (on) => root.setSetting("reduceMotion", on)
                }
            }

            SectionCard {
                objectName: "readOnlyCard"
                width: parent.width
                title: Texts.language < 0 ? "" : qsTr("Drives kept read-only")
                Text {
                    objectName: "noReadOnlyDrives"
                    visible: root.readOnlyKeys.length === 0
                    width: parent.width
                    leftPadding: 4; rightPadding: 4
                    wrapMode: Text.Wrap
                    text: Texts.language < 0 ? "" : qsTr("None. Open a drive in the main window to protect it from writes.")
                    color: Theme.secondary
                    font.pointSize: 0.75 * 12.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
                }
                Repeater {
                    objectName: "readOnlyRows"
                    model: root.readOnlyKeys
                    Item {
                        id: readOnlyRow
                        required property var modelData
                        objectName: "readOnly_" + readOnlyRow.modelData
                        width: parent.width
                        height: Math.max(allow.implicitHeight, label.implicitHeight)
                        SymbolIcon {
                            id: lock
                            x: 4
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "lock.fill"; pointSize: 13; ink: Theme.amberPalette
                        }
                        Text {
                            id: label
                            objectName: "label"
                            anchors.left: lock.right; anchors.leftMargin: 10
                            anchors.right: allow.left; anchors.rightMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            elide: Text.ElideMiddle; maximumLineCount: 1
                            text: Texts.language < 0 ? "" : root.protectedDriveLabel(readOnlyRow.modelData)
                            color: Theme.primary
                            font.pointSize: 0.75 * 12.5; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                        }
                        GlassButton {
                            id: allow
                            objectName: "allowWrites"
                            anchors.right: parent.right; anchors.rightMargin: 4
                            anchors.verticalCenter: parent.verticalCenter
                            compact: true
                            text: Texts.language < 0 ? "" : qsTr("Allow writes")
                            onClicked: root.allowWriting(readOnlyRow.modelData)
                        }
                    }
                }
            }

            SectionCard {
                width: parent.width
                title: Texts.language < 0 ? "" : qsTr("Good to know")
                Column {
                    objectName: "notes"
                    width: parent.width
                    spacing: 8
                    Repeater {
                        model: Texts.language < 0 ? [] : [
                            qsTr("No journal: a drive unplugged without eject is checked and repaired at its next mount, but what was being written at that moment can be lost."),
                            qsTr("Compressed and encrypted files can be read (compressed) but not modified."),
                            qsTr("A very fragmented file is rewritten in fewer pieces the first time its size changes, which needs free space for one copy of it."),
                            // the backslash goes in as an argument: lupdate would drop it from the text
                            qsTr("Names Windows cannot use (%1 / : * ? \" < > |, or ending with a dot or a space) are refused.").arg("\\"),
                            qsTr("Windows symbolic links appear as ordinary files and folders; none are created.")
                        ]
                        Item {
                            id: noteRow
                            required property var modelData
                            required property int index
                            width: parent.width
                            height: note.implicitHeight
                            Fill { x: 4; y: 5; width: 6; height: 6; radius: 3; colors: Theme.deepBluePalette }
                            Text {
                                id: note
                                objectName: "note" + noteRow.index
                                x: 18; width: parent.width - 22
                                wrapMode: Text.Wrap
                                text: noteRow.modelData
                                color: Theme.primary
                                font.pointSize: 0.75 * 12.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
                            }
                        }
                    }
                }
            }

            SectionCard {
                width: parent.width
                title: Texts.language < 0 ? "" : qsTr("Disk tools")
                HelperStatusRow {
                    objectName: "helperRow"
                    x: 4; width: parent.width - 8
                    setup: root.setup
                }
                Item { width: 1; height: 6 }
                BitLockerWriteRow {
                    objectName: "bitLockerWriteRow"
                    x: 4; width: parent.width - 8
                    model: root.model
                }
            }
        }
    }
}
