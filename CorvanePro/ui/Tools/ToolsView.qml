import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvanePro.Foundation
import CorvanePro.Tools
import CorvanePro.ToolPanes
import CorvanePro.CopyPanes
import CorvanePro.VaultPanes

// The tools window: a glass panel over the dimmed main window with the
// nine tools in a sidebar and the selected tool's header, pane and the
// shared status area. While a tool runs it can be neither switched nor
// closed: the rows, the close button, Escape and the dimmer do nothing.
//   tools: ToolCenter; model: AppModel; settings: AppSettings
//   initialTool: the tool it opens at (a raw ToolKind value)
Item {
    id: toolsView
    objectName: "toolsView"
    property var tools: null
    property var model: null
    property var settings: null
    property string initialTool: "speed"
    signal close()

    readonly property bool running: !!tools && !!tools.running
    // the shown tool; a running tool wins, so a window made anew (a
    // language change) or one open while a run starts shows that run
    property string selected: running ? tools.running : initialTool
    readonly property var palette: Theme[ToolTable.paletteName(selected)]

    // the presenter asks for another tool (the dock, a vault file)
    onInitialToolChanged: if (!running) select(initialTool)
    Component.onCompleted: selected = running ? tools.running : initialTool
    Connections {
        target: toolsView.tools
        ignoreUnknownSignals: true
        function onRunningChanged() {
            if (toolsView.tools.running)
                toolsView.selected = toolsView.tools.running
        }
    }
    // a vault file handed over while the window is up
    Connections {
        target: toolsView.tools ? toolsView.tools.vault : null
        ignoreUnknownSignals: true
        function onPendingVaultChanged() {
            if (toolsView.tools.vault.pendingVault && !toolsView.running)
                toolsView.selected = "encrypt"
        }
    }

    function select(kind) {
        if (running)
            return
        selected = kind
    }
    function pickRow(kind) {
        if (running)
            return
        if (tools)
            tools.clearOutcome()
        selected = kind
    }
    function requestClose() {
        if (!running)
            close()
    }

    Shortcut {
        // Qt 6.4's linter does not know QtQuick's StandardKey
        sequences: [StandardKey.Cancel] // qmllint disable unqualified
        enabled: toolsView.visible && !toolsView.running
        onActivated: toolsView.requestClose()
    }

    // backdrop: the window's content seen through frosted glass
    Rectangle {
        anchors.fill: parent
        color: Theme.dark ? Qt.rgba(0.03, 0.05, 0.14, 0.55) : Qt.rgba(0.92, 0.94, 1, 0.55)
    }
    Rectangle {
        objectName: "dimmer"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.15)
        MouseArea {
            anchors.fill: parent
            onClicked: toolsView.requestClose()
        }
    }

    Item {
        id: panel
        objectName: "toolsPanel"
        width: 880; height: 600
        anchors.centerIn: parent
        // clicks on the panel never reach the dimmer
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }
        GlassBackground {
            anchors.fill: parent
            cornerRadius: 34
            tint: toolsView.palette
            elevation: 2.2
        }

        RowLayout {
            anchors.fill: parent
            spacing: 0

            ColumnLayout {
                Layout.preferredWidth: 230
                Layout.maximumWidth: 230
                Layout.fillHeight: true
                Layout.margins: 14
                spacing: 2
                Text {
                    objectName: "toolkitHeading"
                    text: qsTr("Toolkit")
                    leftPadding: 10; rightPadding: 10; bottomPadding: 4
                    font.pointSize: 0.75 * 13; font.weight: Font.Black; font.family: Theme.roundedFamily
                    color: Theme.secondary
                }
                Flickable {
                    objectName: "toolList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    contentHeight: rows.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    Column {
                        id: rows
                        width: parent.width
                        spacing: 2
                        Repeater {
                            model: ToolTable.kinds
                            // Qt 6.4's Loader cannot make bound components, so this file's components read its ids unbound
                            // qmllint disable unqualified
                            ToolRow {
                                id: toolRow
                                required property var modelData
                                width: rows.width
                                kind: toolRow.modelData
                                selected: toolRow.modelData === toolsView.selected
                                enabled: !toolsView.running
                                onClicked: toolsView.pickRow(toolRow.modelData)
                            }
                            // qmllint enable unqualified
                        }
                    }
                }
            }

            Rectangle {
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                color: Theme.primary
                opacity: 0.35 * 0.2
            }

            ColumnLayout {
                id: right
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: 24; Layout.rightMargin: 24
                Layout.topMargin: 22; Layout.bottomMargin: 22
                spacing: 16

                Column {
                    id: header
                    Layout.fillWidth: true
                    spacing: 3
                    PopText {
                        id: title
                        objectName: "headerTitle"
                        text: ToolTable.title(toolsView.selected)
                        font.pointSize: 0.75 * 24; font.weight: Font.Black; font.family: Theme.roundedFamily
                        colors: toolsView.palette.concat(["#FFFFFF"])
                        glow: 0.5
                    }
                    Text {
                        objectName: "headerSubtitle"
                        text: ToolTable.subtitle(toolsView.selected)
                        font.pointSize: 0.75 * 13; font.weight: Font.Medium; font.family: Theme.roundedFamily
                        color: Theme.secondary
                    }
                }

                Item {
                    id: paneArea
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    Loader {
                        id: paneLoader
                        objectName: "paneLoader"
                        width: paneArea.width
                        height: paneArea.height
                        sourceComponent: toolsView.paneFor(toolsView.selected)
                        onLoaded: entrance.restart()
                    }
                    ParallelAnimation {
                        id: entrance
                        NumberAnimation { target: paneLoader; property: "opacity"; from: 0; to: 1; duration: 350; easing.type: Easing.OutCubic }
                        Spring { target: paneLoader; property: "y"; from: 14; to: 0; response: 0.5; dampingFraction: 0.78 }
                    }
                    // The pane that leaves fades out over the one that rises:
                    // a picture of the pane area, kept up to date while it
                    // waits as one pixel outside the (clipped) area, frozen
                    // and laid over the area when the tool changes.
                    ShaderEffectSource {
                        id: leavingPane
                        objectName: "leavingPane"
                        sourceItem: paneLoader
                        hideSource: false
                        live: true
                        x: -1; width: 1; height: 1
                        property bool leaving: false
                        function leave() {
                            if (!leaving) {
                                live = false
                                leaving = true
                                x = 0
                                width = paneArea.width
                                height = paneArea.height
                            }
                            exit.restart()
                        }
                        function settle() {
                            leaving = false
                            x = -1; width = 1; height = 1
                            opacity = 1
                            live = true
                        }
                        NumberAnimation {
                            id: exit
                            target: leavingPane; property: "opacity"; from: 1; to: 0; duration: 250; easing.type: Easing.OutCubic
                            onFinished: leavingPane.settle()
                        }
                    }
                }

                StatusArea {
                    objectName: "statusArea"
                    Layout.fillWidth: true
                    Layout.preferredHeight: implicitHeight
                    tools: toolsView.tools
                    selected: toolsView.selected
                }
            }
        }

        IconButton {
            objectName: "closeButton"
            anchors.top: parent.top; anchors.right: parent.right
            anchors.margins: 16
            size: 30
            symbol: "xmark"
            enabled: !toolsView.running
            onClicked: toolsView.requestClose()
        }
    }

    onSelectedChanged: {
        titleEntrance.restart()
        if (visible && paneArea.width > 0)
            leavingPane.leave()
    }
    ParallelAnimation {
        id: titleEntrance
        NumberAnimation { target: title; property: "opacity"; from: 0; to: 1; duration: 300 }
        Spring { target: title; property: "x"; from: -12; to: 0; response: 0.5; dampingFraction: 0.78 }
    }

    function paneFor(kind) {
        switch (kind) {
        case "speed": return speedPane
        case "wipe": return wipePane
        case "defrag": return defragPane
        case "format": return formatPane
        case "clone": return clonePane
        case "rescue": return rescuePane
        case "copy": return copyPane
        case "encrypt": return vaultPane
        case "inspect": return inspectPane
        default: return placeholderPane
        }
    }

    // A pane in a vertical scroll view that shows its scroll bar. Room is
    // left below the pane for its last button's glow; a view scrolled to
    // the end stays at the end when the status area below takes room.
    component Scrolled: Flickable {
        id: flick
        default property alias pane: holder.data
        contentHeight: holder.childrenRect.height + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        property bool atEnd: false
        function noteEnd() { atEnd = contentHeight > height && contentY >= contentHeight - height - 2 }
        onContentYChanged: noteEnd()
        onContentHeightChanged: noteEnd()
        onHeightChanged: {
            if (atEnd)
                contentY = Math.max(0, contentHeight - height)
            else if (contentY > 0 && contentY > contentHeight - height)
                contentY = Math.max(0, contentHeight - height)
            noteEnd()
        }
        ScrollBar.vertical: ScrollBar { policy: flick.contentHeight > flick.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }
        Item { id: holder; width: flick.width - 12; height: childrenRect.height }
    }

    // Qt 6.4's Loader cannot make bound components, so this file's components read its ids unbound
    // qmllint disable unqualified
    Component { id: speedPane; SpeedPane { objectName: "speedPane"; tools: toolsView.tools; model: toolsView.model; settings: toolsView.settings } }
    Component { id: wipePane; Scrolled { WipePane { objectName: "wipePane"; width: parent.width; tools: toolsView.tools; model: toolsView.model; settings: toolsView.settings } } }
    Component { id: defragPane; Scrolled { DefragPane { objectName: "defragPane"; width: parent.width; tools: toolsView.tools; model: toolsView.model; settings: toolsView.settings } } }
    Component { id: formatPane; Scrolled { FormatPane { objectName: "formatPane"; width: parent.width; tools: toolsView.tools; model: toolsView.model; settings: toolsView.settings } } }
    Component { id: clonePane; Scrolled { ClonePane { objectName: "clonePane"; width: parent.width; tools: toolsView.tools; model: toolsView.model; settings: toolsView.settings } } }
    Component { id: rescuePane; Scrolled { RescuePane { objectName: "rescuePane"; width: parent.width; tools: toolsView.tools; model: toolsView.model; settings: toolsView.settings } } }
    Component { id: copyPane; Scrolled { CopyPane { objectName: "copyPane"; width: parent.width; tools: toolsView.tools; model: toolsView.model; settings: toolsView.settings } } }
    Component { id: vaultPane; Scrolled { VaultPane { objectName: "vaultPane"; width: parent.width; tools: toolsView.tools; model: toolsView.model; settings: toolsView.settings } } }
    Component { id: inspectPane; Scrolled { InspectPane { objectName: "inspectPane"; width: parent.width; tools: toolsView.tools; model: toolsView.model; settings: toolsView.settings } } }
    Component { id: placeholderPane; PanePlaceholder { objectName: "placeholderPane"; width: parent ? parent.width : 0; kind: toolsView.selected; tools: toolsView.tools; model: toolsView.model; settings: toolsView.settings } }
    // qmllint enable unqualified
}
