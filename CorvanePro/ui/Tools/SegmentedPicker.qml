pragma ComponentBehavior: Bound
import QtQuick
import CorvanePro.Foundation
import CorvanePro.Tools

// A segmented picker of two or more options; index is the chosen one.
Item {
    id: root
    property var options: []
    property int index: 0
    property real maximumWidth: 360
    signal picked(int index)
    // the width at which every option shows whole, 10 in from each side
    readonly property real neededWidth: {
        let widest = 0
        for (let i = 0; i < measures.count; ++i) {
            const m = measures.itemAt(i)
            if (m) widest = Math.max(widest, m.implicitWidth)
        }
        return 4 + Math.max(1, options.length) * (widest + 20)
    }
    // the width of each segment: equal shares when every option fits its
    // share; else each option gets what it needs and the rest is shared
    // out, so a short option gives room to a long one; only when the
    // options need more than the whole do they all shrink alike
    readonly property var segmentWidths: {
        const n = Math.max(1, options.length), inner = Math.max(0, width - 4), equal = inner / n
        if (measures.count < options.length)
            return options.map(() => equal)
        const needs = []
        let sum = 0
        for (let i = 0; i < options.length; ++i) {
            const m = measures.itemAt(i)
            const need = (m ? m.implicitWidth : 0) + 20
            needs.push(need)
            sum += need
        }
        if (needs.every(need => need <= equal) || sum <= 0)
            return needs.map(() => equal)
        if (sum <= inner)
            return needs.map(need => need + (inner - sum) / n)
        return needs.map(need => need * inner / sum)
    }
    function segmentX(i) {
        let x = 2
        for (let k = 0; k < i && k < segmentWidths.length; ++k)
            x += segmentWidths[k]
        return x
    }
    // at most maximumWidth, unless an option needs more; never wider than the owner
    implicitWidth: Math.min(Math.max(maximumWidth, neededWidth), parent ? parent.width : maximumWidth)
    implicitHeight: 26

    // what each option takes at its widest (chosen, semibold)
    Row {
        visible: false
        Repeater {
            id: measures
            model: root.options
            Text {
                id: measure
                required property var modelData
                text: measure.modelData
                font.pointSize: 0.75 * 12.5; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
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
        objectName: "segmentThumb"
        y: 2; height: parent.height - 4
        width: root.segmentWidths.length > root.index ? root.segmentWidths[root.index] : 0
        x: root.segmentX(root.index)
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
                id: segment
                required property var modelData
                required property int index
                objectName: "segment_" + segment.index
                width: root.segmentWidths.length > segment.index ? root.segmentWidths[segment.index] : 0
                height: parent.height
                Text {
                    objectName: "segmentText"
                    anchors.centerIn: parent
                    width: parent.width - 20
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    text: segment.modelData
                    font.pointSize: 0.75 * 12.5; font.weight: segment.index === root.index ? Font.DemiBold : Font.Medium
                    font.family: Theme.roundedFamily
                    color: Theme.primary
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: root.enabled
                    onClicked: if (root.index !== segment.index) { root.index = segment.index; root.picked(segment.index) }
                }
            }
        }
    }
}
