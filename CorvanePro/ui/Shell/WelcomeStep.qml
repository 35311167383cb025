import QtQuick
import CorvanePro.Foundation
import CorvanePro.Core

// The wizard's first page: the mark and two safety notes.
StepLayout {
    objectName: "welcomeStep"
    title: Texts.language < 0 ? "" : qsTr("Welcome to %1").arg(AppInfo.displayName)
    subtitle: Texts.language < 0 ? "" : qsTr("Read and write Windows NTFS drives on your computer.")
    art: AppMark { size: 96; anchors.centerIn: parent }
    Column {
        width: parent.width
        spacing: 10
        Banner {
            objectName: "backupBanner"
            width: parent.width
            colors: Theme.amberPalette; symbol: "exclamationmark.shield.fill"
            text: Texts.language < 0 ? "" : qsTr("As with any disk tool, keep a backup of anything important.")
        }
        Banner {
            objectName: "ejectBanner"
            width: parent.width
            colors: Theme.skyPalette; symbol: "info.circle.fill"
            text: Texts.language < 0 ? "" : qsTr("Always eject before unplugging. A drive pulled out without ejecting is checked and repaired the next time, but what was being written can be lost.")
        }
    }
}
