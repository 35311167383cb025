import QtQuick
import CorvanePro.Foundation
import CorvanePro.Shell
MainContent {
    width: 1000; height: 680
    model: FakeDrives {}
    checker: QtObject {
        property bool hasUpdate: true
        property string version: "2.0"
        property url url: "https://tevo.ca/releases/2.0"
        property string notes: "Faster mounts."
    }
}
