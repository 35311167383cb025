import QtQuick
import CorvanePro.Foundation

// The panel of one drive, opened over the grid from its card.
//   drive: one entry of AppModel.drives; model: AppModel; settings: AppSettings
Item {
    id: panel
    property var drive: null
    property var model: null
    property var settings: null
    signal close()
    implicitWidth: 560
    implicitHeight: 520
}
