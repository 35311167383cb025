import QtQuick
import CorvanePro.Foundation
import CorvanePro.Shell
// The tray popup with a drive in each status and two recent ejects.
MenuBarContent {
    FakeDriveSet { id: set; driveSpeeds: ({ "K1": { write: 412, read: 538 } }) }
    model: set
    height: implicitHeight
}
