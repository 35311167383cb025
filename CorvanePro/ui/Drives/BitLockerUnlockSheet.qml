import QtQuick
import CorvanePro.Foundation

// The sheet that asks for a BitLocker drive's password or recovery key.
//   drive: the drive of AppModel.bitLockerPrompt; model: AppModel
Item {
    id: sheet
    property var drive: null
    property var model: null
    signal done()
    implicitWidth: 440
    implicitHeight: 320
}
