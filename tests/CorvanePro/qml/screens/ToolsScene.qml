import QtQuick
import CorvanePro.Foundation
import CorvanePro.Tools

// The tools window over a plain main window, on the fake models.
Item {
    id: scene
    width: 1000; height: 680
    property alias tools: fakeTools
    property alias model: fakeModel
    property alias view: toolsView
    property string tool: "speed"
    // called once the pane is built, to put it in the state to show
    property var prepare: function (pane) {}
    // true once prepare has run on the tool's pane: the picture waits for it
    property bool ready: false
    property bool begun: false

    FakeToolCenter { id: fakeTools }
    FakeToolModel { id: fakeModel }
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.dark ? "#0A1440" : "#DCE6FF" }
            GradientStop { position: 1; color: Theme.dark ? "#1B0B3A" : "#F2E6FF" }
        }
    }
    ToolsView {
        id: toolsView
        anchors.fill: parent
        tools: fakeTools
        model: fakeModel
        initialTool: scene.tool
    }
    // The pane is prepared once the window is up (the picture program calls
    // begin) and the pane area has loaded the tool's own pane (it may load
    // another first).
    function begin() {
        begun = true
        preparePane()
    }
    function preparePane() {
        const loader = findLoader(toolsView)
        if (ready || !begun || !loader || !loader.item || toolsView.selected !== tool)
            return
        prepare(loader.item)
        ready = true
    }
    Connections {
        target: scene.findLoader(toolsView)
        function onLoaded() { Qt.callLater(scene.preparePane) }
    }
    function findLoader(item) {
        if (item.objectName === "paneLoader")
            return item
        for (var i = 0; i < item.children.length; ++i) {
            const found = findLoader(item.children[i])
            if (found)
                return found
        }
        return null
    }
    // the pane inside its scroll view
    function paneOf(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        const kids = []
        for (var k = 0; k < item.children.length; ++k)
            kids.push(item.children[k])
        if (item.contentItem)
            kids.push(item.contentItem)
        for (var i = 0; i < kids.length; ++i) {
            const found = paneOf(kids[i], name)
            if (found)
                return found
        }
        return null
    }
}
