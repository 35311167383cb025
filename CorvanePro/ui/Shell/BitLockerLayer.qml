// qmllint disable type unqualified
import QtQuick
import CorvanePro.Drives

// The BitLocker unlock sheet over a shaded main view, loaded by its
// address only while the model asks for one (see ToolsLayer.qml).
//   host: the main view (MainContent)
Item {
    readonly property var host: parent ? parent.host : null
    Rectangle { anchors.fill: parent; color: Qt.rgba(0, 0, 0, 0.3) }
    MouseArea { anchors.fill: parent }
    BitLockerUnlockSheet {
        anchors.centerIn: parent
        width: implicitWidth; height: implicitHeight
        drive: host && host.model ? host.model.bitLockerPrompt : null
        model: host ? host.model : null
        onDone: host.model.clearBitLockerPrompt()
    }
}
