import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation
import CorvanePro.Shell
import CorvanePro.Core

// The strip across the top of the main window: the mark, the name and the
// summary of the drives; then eject-all, the update button, the extension
// pill, help and settings.
//   model: AppModel (drives, writableCount, mountedCount, toolDisks,
//          extensionState, foreignExtensionOwner, ejectAllDrives())
//   checker: the update checker ({ hasUpdate, version, url, notes }) or null
Item {
    id: bar
    property var model: null
    property var checker: null
    // the root view's tools flag: handed in, neither read nor written here
    property bool showTools: false
    signal openUpdate(url url)
    // the extension pill asks for the set-up wizard
    signal showSetup()
    signal openHelp()
    signal openSettings()

    readonly property int driveCount: model && model.drives ? model.drives.count : 0
    readonly property int mountedCount: model ? model.mountedCount || 0 : 0
    OtherDrives {
        id: others
        sourceModel: bar.model && bar.model.toolDisks && bar.model.toolDisks.rowCount ? bar.model.toolDisks : null
    }
    readonly property int otherCount: others.count
    readonly property string summary: Texts.language < 0 ? ""
        : ShellRules.summaryLine(driveCount, model ? model.writableCount || 0 : 0, otherCount)
    readonly property string extensionState: model && model.extensionState ? model.extensionState : "unknown"
    readonly property string foreignOwner: model && model.foreignExtensionOwner ? model.foreignExtensionOwner : ""

    implicitHeight: 34 + row.implicitHeight + 16

    function pillAction() {
        if (foreignOwner === "" || extensionState !== "enabled")
            showSetup()
        else if (twoExtensions.item)
            // the loaded alert is a MessageDialog; qmllint sees the Loader's QObject
            twoExtensions.item.open() // qmllint disable type
        else
            twoExtensions.active = true
    }

    Row {
        id: row
        x: 30; y: 34
        width: parent.width - 60
        spacing: 14
        AppMark { id: mark; size: 36; anchors.verticalCenter: parent.verticalCenter }
        Column {
            id: titles
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            PopText {
                text: AppInfo.displayName
                font.pointSize: 0.75 * 20; font.weight: Font.Black; font.family: Theme.roundedFamily
                colors: Theme.auroraPalette
                glow: 0.55
            }
            Text {
                objectName: "summaryLine"
                text: bar.summary
                color: Theme.alpha(Theme.primary, 0.78)
                font.pointSize: 0.75 * 11.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
            }
        }
        Item {
            height: 1
            width: Math.max(0, row.width - mark.width - titles.implicitWidth - trailing.width - 3 * row.spacing)
        }
        Row {
            id: trailing
            anchors.verticalCenter: parent.verticalCenter
            spacing: 14
            IconButton {
                id: eject
                objectName: "ejectAllButton"
                anchors.verticalCenter: parent.verticalCenter
                size: 32; symbol: "eject.fill"; tint: Theme.greenPalette
                readonly property bool shown: bar.mountedCount >= 1
                visible: shown || opacity > 0.01
                opacity: shown ? 1 : 0
                scale: shown ? 1 : 0.8
                Behavior on opacity { NumberAnimation { duration: 250 } }
                Behavior on scale { Spring { response: 0.5; dampingFraction: 0.78 } }
                ToolTipArea {
                    text: Texts.language < 0 ? "" : bar.mountedCount === 1
                        ? qsTr("Eject the drive")
                        : qsTr("Eject all drives")
                }
                onClicked: if (bar.model) bar.model.ejectAllDrives()
            }
            UpdateButton {
                anchors.verticalCenter: parent.verticalCenter
                visible: shown
                checker: bar.checker
                onOpenRequested: (url) => bar.openUpdate(url)
            }
            ExtensionPill {
                objectName: "extensionPill"
                anchors.verticalCenter: parent.verticalCenter
                height: 26
                extensionState: bar.extensionState
                foreignOwner: bar.foreignOwner
                onClicked: bar.pillAction()
            }
            IconButton {
                objectName: "helpButton"
                anchors.verticalCenter: parent.verticalCenter
                size: 32; symbol: "questionmark"
                Accessible.name: Texts.language < 0 ? "" : qsTr("Help")
                ToolTipArea { text: Texts.language < 0 ? "" : qsTr("Help") }
                onClicked: bar.openHelp()
            }
            IconButton {
                objectName: "settingsButton"
                anchors.verticalCenter: parent.verticalCenter
                size: 32; symbol: "gearshape.fill"
                Accessible.name: Texts.language < 0 ? "" : qsTr("Settings")
                ToolTipArea { text: Texts.language < 0 ? "" : qsTr("Settings") }
                onClicked: bar.openSettings()
            }
        }
    }
    Loader {
        id: twoExtensions
        active: false
        source: "TwoExtensionsAlert.qml"
        onLoaded: {
            item.foreignOwner = Qt.binding(() => bar.foreignOwner)
            item.open()
        }
    }
}
