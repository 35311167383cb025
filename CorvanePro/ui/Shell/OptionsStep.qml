import QtQuick
import CorvanePro.Foundation
import CorvanePro.Core

// The wizard's options page: three switches that write their settings the
// moment they are flipped.
//   settings: AppSettings (notifyOnMount, notifyOnEject, launchAtLogin)
StepLayout {
    id: page
    objectName: "optionsStep"
    property var settings: null
    function set(name, on) { if (settings) settings[name] = on }

    title: Texts.language < 0 ? "" : qsTr("How should drives behave?")
    subtitle: Texts.language < 0 ? "" : qsTr("You can change all of this later in Settings.")
    art: Row {
        anchors.centerIn: parent
        spacing: 18
        DriveGlyph { colors: Theme.mintPalette; live: true; size: 84; floats: true; anchors.verticalCenter: parent.verticalCenter }
        DriveGlyph { colors: Theme.amberPalette; live: false; size: 64; floats: true; anchors.verticalCenter: parent.verticalCenter }
    }
    Column {
        width: parent.width
        spacing: 10
        OptionRow {
            objectName: "notifyMountRow"
            width: parent.width
            symbol: "bell.badge.fill"; colors: Theme.skyPalette
            title: Texts.language < 0 ? "" : qsTr("Notify me when a drive is ready")
            isOn: !!page.settings && page.settings.notifyOnMount
            onTurned: (on) => page.set("notifyOnMount", on)
        }
        OptionRow {
            objectName: "notifyEjectRow"
            width: parent.width
            symbol: "checkmark.shield.fill"; colors: Theme.greenPalette
            title: Texts.language < 0 ? "" : qsTr("Notify me when a drive is safe to unplug")
            isOn: !!page.settings && page.settings.notifyOnEject
            onTurned: (on) => page.set("notifyOnEject", on)
        }
        OptionRow {
            objectName: "loginRow"
            width: parent.width
            symbol: "sunrise.fill"; colors: Theme.amberPalette
            title: Texts.language < 0 ? "" : qsTr("Open %1 when I log in").arg(AppInfo.displayName)
            isOn: !!page.settings && page.settings.launchAtLogin
            onTurned: (on) => page.set("launchAtLogin", on)
        }
    }
}
