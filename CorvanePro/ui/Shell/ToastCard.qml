import QtQuick
import CorvanePro.Foundation

// The shape both toasts share: a mark, a title over a detail line, and a
// close button, on a glass card tinted green for a success, red otherwise.
// It rises in from the bottom edge, growing from 0.9 as it fades in.
Item {
    id: card
    property bool success: true
    property string title
    property string detail
    property bool limited: false      // the auto-run toast: 3 lines, 520 wide at most
    property alias mark: markSlot.data
    signal dismiss()
    readonly property var cardPalette: success ? Theme.greenPalette : Theme.redPalette
    property real entrance

    implicitWidth: content.implicitWidth + 36
    implicitHeight: content.implicitHeight + 24
    opacity: entrance
    scale: 0.9 + 0.1 * entrance
    transform: Translate { y: 30 * (1 - card.entrance) }
    NumberAnimation on entrance { from: 0; to: 1; duration: 350; easing.type: Easing.InOutQuad }

    GlassBackground {
        anchors.fill: parent
        cornerRadius: 24
        elevation: 1.2
        tint: card.cardPalette
    }
    Row {
        id: content
        x: 18; y: 12
        spacing: 14
        Item {
            id: markSlot
            width: 38; height: 38
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            readonly property real natural: Math.max(titleText.implicitWidth, detailText.implicitWidth)
            width: card.limited ? Math.min(520, natural) : natural
            Text {
                id: titleText
                objectName: "title"
                width: parent.width
                text: card.title
                color: Theme.primary
                font.pointSize: 0.75 * 14; font.bold: true; font.family: Theme.roundedFamily
            }
            Text {
                id: detailText
                objectName: "detail"
                width: parent.width
                text: card.detail
                wrapMode: Text.WordWrap
                maximumLineCount: card.limited ? 3 : 1000
                elide: card.limited ? Text.ElideRight : Text.ElideNone
                color: Theme.alpha(Theme.primary, 0.78)
                font.pointSize: 0.75 * 12; font.weight: Font.Medium; font.family: Theme.roundedFamily
            }
        }
        Item {
            width: 30; height: 24
            anchors.verticalCenter: parent.verticalCenter
            IconButton {
                objectName: "closeButton"
                x: 6
                size: 24; symbol: "xmark"
                onClicked: card.dismiss()
            }
        }
    }
}
