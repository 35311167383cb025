import QtQuick
import CorvanePro.Foundation
import CorvanePro.Shell
// The tray popup with no drive and no recent eject.
MenuBarContent {
    FakeDriveSet { id: set; drives.items: []; ejected.items: []; extensionEnabled: false }
    model: set
    height: implicitHeight
}
