pragma ComponentBehavior: Bound
import QtQuick
import CorvanePro.Foundation

// A segmented switch of two or more choices, each a text with an optional
// symbol; index is the chosen one (the owner binds it) and picked(index)
// tells a user's pick.
Item {
    id: root
    property var options: []      // texts
    property var symbols: []      // symbol names, or empty
    property int index: 0
    property real maximumWidth: 320
    signal picked(int index)
    // the width at which every choice shows whole, 10 in from each side
    readonly property real neededWidth: {
        let widest = 0
        for (let i = 0; i < measures.count; ++i) {
            const m = measures.itemAt(i)
            if (m) widest = Math.max(widest, m.implicitWidth)
        }
        return 4 + Math.max(1, options.length) * (widest + 20)
    }
    implicitWidth: maximumWidth
    implicitHeight: 26

    // what each choice takes at its widest (chosen, semibold)
    Row {
        visible: false
        Repeater {
            id: measures
            model: root.options
            Row {
                id: measure
                required property var modelData
                required property int index
                spacing: 5
                Item { width: root.symbols.length > measure.index ? 10 * 4 / 3 : 0; height: 1; visible: root.symbols.length > measure.index }
                Text {
                    text: measure.modelData
                    font.pointSize: 0.75 * 12.5; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                }
            }
        }
    }
    opacity: enabled ? 1 : 0.5

    Rectangle {
        anchors.fill: parent
        radius: 7
        color: Theme.alpha(Theme.primary, Theme.dark ? 0.1 : 0.07)
    }
    Rectangle {
        y: 2; height: parent.height - 4
        width: root.options.length ? (root.width - 4) / root.options.length : 0
        x: 2 + root.index * width
        radius: 6
        color: Theme.dark ? Qt.rgba(1, 1, 1, 0.22) : "white"
        border.width: 0.5
        border.color: Qt.rgba(0, 0, 0, 0.08)
        Behavior on x { Spring { response: 0.3; dampingFraction: 0.8 } }
    }
    Row {
        anchors.fill: parent
        anchors.margins: 2
        Repeater {
            model: root.options
            Item {
                id: choice
                required property var modelData
                required property int index
                objectName: "choice_" + choice.index
                width: (root.width - 4) / Math.max(1, root.options.length)
                height: parent.height
                Row {
                    id: choiceRow
                    anchors.centerIn: parent
                    spacing: 5
                    SymbolIcon {
                        id: choiceSymbol
                        anchors.verticalCenter: parent.verticalCenter
                        visible: root.symbols.length > choice.index
                        symbol: root.symbols.length > choice.index ? root.symbols[choice.index] : ""
                        pointSize: 10
                        color: Theme.primary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        // inside the segment, 10 in from each side
                        width: Math.min(implicitWidth, parent.parent.width - 20
                                        - (choiceSymbol.visible ? choiceSymbol.width + choiceRow.spacing : 0))
                        text: choice.modelData
                        elide: Text.ElideRight
                        font.pointSize: 0.75 * 12.5; font.weight: choice.index === root.index ? Font.DemiBold : Font.Medium
                        font.family: Theme.roundedFamily
                        color: Theme.primary
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: root.enabled
                    onClicked: if (root.index !== choice.index) root.picked(choice.index)
                }
            }
        }
    }
}
