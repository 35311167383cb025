import QtQuick
import CorvanePro.Foundation
import CorvanePro.Shell
// The tray popup with a drive in each status and two recent ejects.
MenuBarContent {
    FakeDriveSet { id: set }
    model: set
    settings: set
    height: implicitHeight
}
