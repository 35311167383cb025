import QtQuick
import CorvanePro.Drives

// The BitLocker unlock sheet over a shaded main view, loaded by its
// address only while the model asks for one (see ToolsLayer.qml).
//   host: the main view (MainContent)
Item {
    id: layer
    readonly property LayerLoader layerLoader: parent as LayerLoader
    readonly property var host: layerLoader ? layerLoader.host : null
    Rectangle { anchors.fill: parent; color: Qt.rgba(0, 0, 0, 0.3) }
    MouseArea { anchors.fill: parent }
    BitLockerUnlockSheet {
        anchors.centerIn: parent
        width: implicitWidth; height: implicitHeight
        drive: layer.host && layer.host.model ? layer.host.model.bitLockerPrompt : null
        model: layer.host ? layer.host.model : null
        onDone: layer.host.model.clearBitLockerPrompt()
    }
}
