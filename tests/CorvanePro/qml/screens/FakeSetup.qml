import QtQuick

// The set-up assistant as a plain object: its published state, and a
// record of what the views asked of it.
QtObject {
    property string helperState: "not registered"
    property string helperProblem: ""
    readonly property bool helperEnabled: helperState === "enabled"
    property bool settingUpHelper: false
    property bool serviceManager: true
    property bool root: false
    property string helperGroup: "corvane"
    property bool inHelperGroup: true
    readonly property bool diskAccess: helperEnabled && (root || inHelperGroup)
    property bool fuseAvailable: true
    property int refreshes: 0
    property int machineLooks: 0
    property int setUps: 0
    property int enables: 0
    function refreshHelper() { refreshes++ }
    function refreshMachine() { machineLooks++ }
    function setUpHelper() { setUps++ }
    function enableExtension() { enables++ }
}
