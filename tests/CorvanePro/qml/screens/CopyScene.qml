import QtQuick
import "sample.js" as Sample
import CorvanePro.Foundation
import CorvanePro.Tools

// The tools window at the copy tool over a plain main window, on the fake
// copy controller with two saved presets.
Item {
    id: scene
    width: 1000; height: 680
    property alias tools: fakeTools
    property alias view: toolsView
    // called once the pane is built, to put it in the state to show
    property var prepare: function (pane) {}
    // true once prepare has run on the copy pane: the picture waits for it
    property bool ready: false
    property bool begun: false

    FakeCopyTools {
        id: fakeTools
        Component.onCompleted: presetRuns.presetStore.presets.items = [
            { id: "ID-1", name: Sample.pick(Texts.language, "Photos backup", "Sauvegarde photos", "Copia de fotos"), sources: [Qt.btoa("/home/ana/Pictures")],
              destination: Qt.btoa("/media/ana/TRIP/Backup"), policy: "update", verify: true, keepStructure: false, onPlug: true, daily: false },
            { id: "ID-2", name: Sample.pick(Texts.language, "Work folder", "Dossier de travail", "Carpeta de trabajo"), sources: [Qt.btoa("/home/ana/Work")],
              destination: Qt.btoa("/media/ana/TRIP/Work"), policy: "update", verify: true, keepStructure: false, onPlug: false, daily: true, sync: true },
        ]
    }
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
        initialTool: "copy"
    }
    // The copy pane is prepared once the window is up (the picture program
    // calls begin) and the pane area has loaded it (it may load another
    // pane first).
    function begin() {
        begun = true
        preparePane()
    }
    function preparePane() {
        if (ready || !begun)
            return
        const pane = find(toolsView, "copyPane")
        if (!pane)
            return
        prepare(pane)
        ready = true
    }
    // the pane area is looked up once the scene is made: its controls make
    // their deferred parts as they complete, which a lookup in a binding
    // would run early
    Connections {
        id: paneArea
        target: null
        function onLoaded() { Qt.callLater(scene.preparePane) }
    }
    Component.onCompleted: paneArea.target = find(toolsView, "paneLoader")
    function find(item, name) {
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
            const found = find(kids[i], name)
            if (found)
                return found
        }
        return null
    }
}
