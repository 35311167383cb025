import QtQuick
import CorvanePro.Foundation
import CorvanePro.Drives
// The BitLocker write switch as the settings window places it.
Rectangle {
    width: 480; height: row.implicitHeight + 40
    color: Theme.dark ? "#1C1E2B" : "#F2F3F8"
    FakeDriveSet { id: set }
    BitLockerWriteRow { id: row; x: 20; y: 20; width: 440; model: set }
}
