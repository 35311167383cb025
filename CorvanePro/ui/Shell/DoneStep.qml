pragma ComponentBehavior: Bound
import QtQuick
import CorvanePro.Foundation

// The wizard's last page: what happens next, depending on whether the
// extension is on.
//   model: AppModel (extensionState)
StepLayout {
    id: page
    objectName: "doneStep"
    property var model: null
    readonly property bool extensionOn: !!model && model.extensionState === "enabled"

    title: Texts.language < 0 ? "" : qsTr("You are all set")
    subtitle: Texts.language < 0 ? "" : extensionOn
        ? qsTr("Plug in an NTFS drive: it shows up in the window, in the system tray and in the file manager.")
        : qsTr("Drives stay read-only until the extension is switched on. The pill at the top of the window brings you back here.")
    art: SafeBurst {
        objectName: "doneBurst"
        anchors.centerIn: parent
        size: 96
        colors: page.extensionOn ? Theme.greenPalette : Theme.amberPalette
    }
    Column {
        width: parent.width
        spacing: 9
        Repeater {
            model: Texts.language < 0 ? [] : [
                { symbol: "eject.fill", text: qsTr("Eject before unplugging. The window tells you when it is safe.") },
                { symbol: "lock.fill", text: qsTr("A drive that Windows hibernated, or that needs chkdsk, is mounted read-only and the app explains why.") },
                { symbol: "folder.fill", text: qsTr("Drives appear in the file manager like any other drive.") } ]
            Item {
                id: tipRow
                required property var modelData
                required property int index
                width: parent.width
                height: Math.max(tip.implicitHeight, 18)
                SymbolIcon {
                    width: 18; y: 2
                    symbol: tipRow.modelData.symbol; pointSize: 12; ink: Theme.deepBluePalette
                }
                Text {
                    id: tip
                    objectName: "tip" + tipRow.index
                    x: 28; width: parent.width - 28
                    wrapMode: Text.Wrap
                    text: tipRow.modelData.text
                    color: Theme.primary
                    font.pointSize: 0.75 * 12.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
                }
            }
        }
    }
}
