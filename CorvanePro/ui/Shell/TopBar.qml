import QtQuick
import CorvanePro.Foundation

// The main window's top bar: the mark, the application's title and the
// update element.
Item {
    id: root
    property var checker: null
    signal openUpdate(url url)
    height: 64

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        AppMark { size: 34; anchors.verticalCenter: parent.verticalCenter }
        PopText {
            anchors.verticalCenter: parent.verticalCenter
            text: appDisplayName
            font.pointSize: 0.75 * (22); font.weight: Font.Black; font.family: Theme.roundedFamily
            colors: Theme.auroraPalette
            glow: 0.55
        }
    }
    UpdateButton {
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        checker: root.checker
        onOpenRequested: (url) => root.openUpdate(url)
    }
}
