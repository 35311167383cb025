pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation
import CorvanePro.ToolPanes

// The plan of a whole disk split into two to four partitions: a bar of
// the shares, one row per plan (name, file system, share or "the rest",
// size), add and remove buttons and the first broken size rule. Edits
// go out as a new list through edited(plans).
Item {
    id: root
    property var plans: []
    property real totalBytes: 0
    property var choices: DiskPanes.allFileSystems()
    signal edited(var plans)

    readonly property var planPalettes: [Theme.skyPalette, Theme.violetPalette, Theme.mintPalette, Theme.amberPalette]
    readonly property var storedShares: plans.map(p => p.share)
    readonly property var effective: DiskPanes.effectiveShares(storedShares)
    readonly property string problemText: Texts.language < 0 ? "" : DiskPanes.planProblem(plans, totalBytes)

    function newId() { return "plan-" + Date.now() + "-" + Math.floor(Math.random() * 1e9) }
    function withPlan(i, change) {
        const next = plans.map(p => Object.assign({}, p))
        Object.assign(next[i], change)
        edited(next)
    }
    function setShare(i, v) { withPlan(i, { share: DiskPanes.cappedShare(storedShares, i, v) }) }
    function addPartition() {
        if (plans.length > 3) return
        const rest = effective.length > 0 ? effective[effective.length - 1] : NaN
        if (!(rest >= 10)) return
        const half = DiskPanes.roundHalfAway(rest * 0.5)
        const next = plans.map(p => Object.assign({}, p))
        next[next.length - 1].share = half
        next.push({ id: newId(), name: "", choice: "ntfs", share: rest - half })
        edited(next)
    }
    function removeLast() {
        if (plans.length > 2) edited(plans.slice(0, plans.length - 1))
    }
    function sizeText(i) {
        const share = effective[i]
        return Texts.byteCount(Math.floor(share * totalBytes / 100)) + " · " + DiskPanes.roundHalfAway(share) + " %"
    }

    implicitWidth: 520
    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: root.width
        spacing: 8
        Row {
            id: bar
            objectName: "planBar"
            width: parent.width; height: 18
            spacing: 2
            Repeater {
                model: root.effective
                delegate: Fill {
                    id: planSegment
                    required property var modelData
                    required property int index
                    objectName: "planSegment_" + index
                    width: Math.max(4, planSegment.modelData * (bar.width - 2 * (root.plans.length - 1)) / 100); height: 18
                    radius: 5; colors: root.planPalettes[planSegment.index % 4]
                }
            }
        }
        Repeater {
            model: root.plans
            delegate: Row {
                id: planRow
                required property var modelData
                required property int index
                objectName: "planRow_" + index
                readonly property int at: index
                readonly property bool isLast: index === root.plans.length - 1
                spacing: 8
                height: 30
                Fill { width: 10; height: 10; radius: 5; colors: root.planPalettes[planRow.at % 4]; anchors.verticalCenter: parent.verticalCenter }
                TextField {
                    id: nameField
                    objectName: "planName"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 130; height: 26
                    leftPadding: 8; rightPadding: 8; topPadding: 0; bottomPadding: 0
                    verticalAlignment: TextInput.AlignVCenter
                    placeholderText: Texts.language < 0 ? "" : qsTr("Name")
                    text: planRow.modelData.name
                    color: Theme.primary
                    placeholderTextColor: Theme.secondary
                    selectionColor: Theme.standardBlue
                    font.pointSize: 0.75 * 12.5; font.family: Theme.roundedFamily
                    background: Rectangle {
                        radius: 6
                        color: Theme.dark ? Qt.rgba(1, 1, 1, 0.08) : "white"
                        border.width: 0.8
                        border.color: nameField.activeFocus ? Theme.standardBlue : Theme.alpha(Theme.primary, 0.2)
                    }
                    onTextEdited: root.withPlan(planRow.at, { name: nameField.text })
                }
                ComboBox {
                    id: choiceBox
                    objectName: "planChoice"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 150; height: 26
                    hoverEnabled: true
                    model: Texts.language < 0 ? [] : root.choices.map(c => DiskPanes.fileSystemTitle(c))
                    currentIndex: root.choices.indexOf(planRow.modelData.choice)
                    font.pointSize: 0.75 * 12.5; font.family: Theme.roundedFamily
                    onActivated: i => root.withPlan(planRow.at, { choice: root.choices[i] })
                    indicator: SymbolIcon {
                        x: choiceBox.width - width - 8
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "chevron.up.chevron.down"; pointSize: 11
                        color: Theme.secondary
                    }
                    contentItem: Text {
                        leftPadding: 10; rightPadding: 26
                        verticalAlignment: Text.AlignVCenter
                        text: choiceBox.displayText
                        elide: Text.ElideRight
                        font: choiceBox.font
                        color: Theme.primary
                    }
                    background: Rectangle {
                        radius: 6
                        color: Theme.dark ? Qt.rgba(1, 1, 1, choiceBox.hovered ? 0.16 : 0.1)
                                          : Qt.rgba(1, 1, 1, choiceBox.hovered ? 1 : 0.85)
                        border.width: 0.8
                        border.color: choiceBox.visualFocus ? Theme.standardBlue : Theme.alpha(Theme.primary, 0.14)
                    }
                    delegate: ItemDelegate {
                        id: choiceItem
                        width: choiceBox.width
                        required property int index
                        required property var modelData
                        highlighted: choiceBox.highlightedIndex === index
                        contentItem: Text {
                            text: choiceItem.modelData
                            font.pointSize: 0.75 * 12.5; font.family: Theme.roundedFamily
                            font.bold: choiceItem.index === choiceBox.currentIndex
                            color: Theme.primary
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            radius: 5
                            color: choiceItem.highlighted ? Theme.alpha(Theme.standardBlue, 0.35) : "transparent"
                        }
                    }
                    popup: Popup {
                        y: choiceBox.height + 2
                        width: choiceBox.width
                        implicitHeight: contentItem.implicitHeight + 8
                        padding: 4
                        contentItem: ListView {
                            clip: true
                            implicitHeight: contentHeight
                            model: choiceBox.popup.visible ? choiceBox.delegateModel : null
                            currentIndex: choiceBox.highlightedIndex
                        }
                        background: Rectangle {
                            radius: 8
                            color: Theme.dark ? "#1C2238" : "white"
                            border.width: 0.8
                            border.color: Theme.alpha(Theme.primary, 0.14)
                        }
                    }
                }
                Item {
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(60, column.width - 10 - 130 - 150 - 118 - 4 * 8)
                    height: 26
                    Slider {
                        id: shareSlider
                        objectName: "planShare"
                        visible: !planRow.isLast
                        anchors.fill: parent
                        from: 5; to: 90; stepSize: 1
                        value: planRow.modelData.share
                        onMoved: root.setShare(planRow.at, shareSlider.value)
                    }
                    Text {
                        objectName: "theRest"
                        visible: planRow.isLast
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("the rest")
                        font.pointSize: 0.75 * 11; font.weight: Font.Medium; font.family: Theme.roundedFamily
                        color: Theme.secondary
                    }
                }
                Text {
                    objectName: "planSize"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 118
                    horizontalAlignment: Text.AlignRight
                    text: Texts.language < 0 ? "" : root.sizeText(planRow.at)
                    font.pointSize: 0.75 * 11.5; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                    color: Theme.primary
                }
            }
        }
        Row {
            spacing: 8
            GlassButton {
                objectName: "addPartition"
                compact: true; symbol: "plus"
                text: qsTr("Add a partition")
                enabled: root.plans.length <= 3
                onClicked: root.addPartition()
            }
            GlassButton {
                objectName: "removePartition"
                compact: true; symbol: "minus"
                text: qsTr("Remove the last one")
                enabled: root.plans.length >= 3
                onClicked: root.removeLast()
            }
        }
        Item {
            width: parent.width
            height: problem.implicitHeight
            visible: root.problemText !== ""
            Text {
                id: problem
                objectName: "planProblem"
                width: parent.width
                text: root.problemText
                wrapMode: Text.Wrap
                font.pointSize: 0.75 * 12; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                color: Theme.redPalette[1]
            }
        }
    }
}
