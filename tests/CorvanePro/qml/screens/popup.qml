import QtQuick
import CorvanePro.Shell
MenuBarContent {
    model: FakeDrives {}
    height: implicitHeight
}
