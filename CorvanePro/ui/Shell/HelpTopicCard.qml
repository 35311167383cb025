pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation

// One question of the help window: its tile and title, which open and
// close it, and while open its text, numbered steps and button.
//   topic: { id, symbol, colors, title, text, steps, buttonTitle, action }
Item {
    id: card
    property var topic
    property bool open: false
    signal toggle()
    signal act()
    objectName: "topic_" + (topic ? topic.id : "")
    implicitHeight: body.implicitHeight + 28
    clip: true
    Behavior on implicitHeight { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }

    CardBackground { anchors.fill: parent }
    Column {
        id: body
        x: 14; y: 14
        width: card.width - 28
        spacing: 10
        Item {
            objectName: "titleButton"
            width: parent.width
            height: Math.max(30, title.implicitHeight)
            Item {
                id: tile
                width: 30; height: 30
                anchors.verticalCenter: parent.verticalCenter
                Fill { anchors.fill: parent; radius: 9; colors: card.topic.colors }
                SymbolIcon { anchors.centerIn: parent; symbol: card.topic.symbol; pointSize: 15; color: "white" }
            }
            Text {
                id: title
                objectName: "title"
                anchors.left: tile.right; anchors.leftMargin: 12
                anchors.right: chevron.left; anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                wrapMode: Text.Wrap
                text: card.topic.title
                color: Theme.primary
                font.pointSize: 0.75 * 14; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
            }
            SymbolIcon {
                id: chevron
                objectName: "chevron"
                anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter
                symbol: "chevron.right"; pointSize: 11; color: Theme.secondary
                rotation: card.open ? 90 : 0
                Behavior on rotation { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
            }
            MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: card.toggle() }
        }
        TextEdit {
            objectName: "text"
            visible: card.open
            width: parent.width
            readOnly: true; selectByMouse: true
            wrapMode: TextEdit.Wrap
            text: card.topic.text
            color: Theme.primary
            font.pointSize: 0.75 * 13; font.family: Theme.roundedFamily
        }
        Column {
            objectName: "steps"
            visible: card.open && card.topic.steps.length > 0
            width: parent.width
            spacing: 6
            Repeater {
                model: card.topic.steps
                Item {
                    id: step
                    required property var modelData
                    required property int index
                    objectName: "step" + (step.index + 1)
                    width: parent.width
                    height: Math.max(18, stepText.implicitHeight)
                    Item {
                        id: badge
                        width: 18; height: 18
                        Fill { anchors.fill: parent; radius: 9; colors: card.topic.colors }
                        Text {
                            objectName: "badge"
                            anchors.centerIn: parent
                            text: step.index + 1
                            color: "white"
                            font.pointSize: 0.75 * 11; font.weight: Font.Black; font.family: Theme.roundedFamily
                        }
                    }
                    TextEdit {
                        id: stepText
                        x: 26; width: parent.width - 26
                        readOnly: true; selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        text: step.modelData
                        color: Theme.primary
                        font.pointSize: 0.75 * 13; font.weight: Font.Medium; font.family: Theme.roundedFamily
                    }
                }
            }
        }
        GlassButton {
            objectName: "topicButton"
            visible: card.open && !!card.topic.buttonTitle && !!card.topic.action
            compact: true
            text: card.topic.buttonTitle || ""
            onClicked: card.act()
        }
    }
}
