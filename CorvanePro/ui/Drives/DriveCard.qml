import QtQuick
import CorvanePro.Foundation

// One NTFS drive in the main window's grid.
//   drive: one entry of AppModel.drives; model: AppModel; settings: AppSettings
Item {
    id: card
    property var drive: null
    property var model: null
    property var settings: null
    signal open()
    implicitWidth: 340
    implicitHeight: 200
}
