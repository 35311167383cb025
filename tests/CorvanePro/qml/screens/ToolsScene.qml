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
    Timer {
        interval: 50; running: true
        onTriggered: {
            const loader = findLoader(toolsView)
            scene.prepare(loader ? loader.item : null)
        }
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
