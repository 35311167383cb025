import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation
import CorvanePro.ToolPanes

// The sheet that shrinks or grows one NTFS partition: it measures the
// volume when it opens, takes the new size in GB (and, for a shrink, a
// new partition in the freed space), and after the typed word "RESIZE"
// closes and starts the resize. dismissed(resizing) tells the pane how it
// closed: without a resize the pane mounts the volume again.
//   tools: ToolCenter; part: the partition's toolDisks entry
Popup {
    id: sheet
    property var tools: null
    property var part: null

    property var limits: null
    property string gigabytes: ""
    property bool addPartition: false
    property string choice: "exfat"
    property string label: ""
    property string typed: ""
    property var request: null
    property bool resizing: false
    signal dismissed(bool resizing)

    readonly property real now: part ? Number(part.mediaSize) : 0
    readonly property string displayName: part ? (part.volumeName ? part.volumeName : part.deviceName) : ""
    readonly property real newSize: limits ? DiskPanes.newSize(gigabytes, Number(limits.minimum), Number(limits.maximum), now) : -1
    readonly property bool isShrink: newSize > 0 && newSize < now
    readonly property bool busy: !!(tools && tools.running)
    readonly property bool canResize: newSize > 0 && typed === "RESIZE" && !busy
    readonly property var fileSystems: tools && tools.fileSystemChoiceNames ? tools.fileSystemChoiceNames() : DiskPanes.allFileSystems()

    function measure() {
        limits = null; gigabytes = ""; addPartition = false; choice = "exfat"; label = ""; typed = ""; resizing = false
        if (!tools || !part) return
        const r = tools.resize.measureResizeFor(part.bsdName)
        request = r
        if (!r) return
        r.measured.connect(function (l) {
            if (sheet.request !== r) return
            sheet.request = null
            sheet.limits = l ? l : null
            if (l) sheet.gigabytes = DiskPanes.gigabytes(Math.max(Number(l.minimum), sheet.now))
        })
    }
    function resize() {
        const size = newSize
        if (!(size > 0)) return
        const fs = size < now && addPartition ? choice : ""
        const name = label
        const target = part.bsdName
        resizing = true
        close()
        tools.resize.resizePartition(target, size, fs, name)
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    width: 520
    padding: 24
    onAboutToShow: measure()
    onClosed: { request = null; dismissed(resizing) }
    background: Rectangle {
        radius: 16
        color: Theme.dark ? "#2A2A2E" : "#F7F7F9"
        border.width: 0.8; border.color: Theme.alpha(Theme.primary, 0.12)
    }
    // the sheet reaches its switch and buttons by id; a Popup makes its content at once anyway
    contentItem: Column { // qmllint disable deferred-property-id
        width: sheet.availableWidth
        spacing: 14
        Text {
            objectName: "resizeTitle"
            width: sheet.availableWidth
            text: qsTr("Resize “%1”").arg(sheet.displayName)
            elide: Text.ElideMiddle
            font.pointSize: 0.75 * 17; font.bold: true; font.family: Theme.roundedFamily
            color: Theme.primary
        }
        Banner {
            width: sheet.availableWidth
            colors: Theme.amberPalette
            symbol: "flask.fill"
            text: qsTr("Experimental. The files stay in place, but this has not yet been checked by chkdsk in Windows. Use it on a drive whose content you also have elsewhere, and run chkdsk on it afterwards.")
        }
        Text {
            objectName: "measureFailed"
            visible: !sheet.limits && !sheet.busy
            width: sheet.availableWidth
            wrapMode: Text.Wrap
            text: qsTr("The volume could not be measured. Close this window and look at the message in the Format pane.")
            font.pointSize: 0.75 * 12.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
            color: Theme.primary
        }
        Row {
            objectName: "measuring"
            visible: !sheet.limits && sheet.busy
            spacing: 10
            Spinner { width: 18; height: 18; colors: Theme.skyPalette; lineWidth: 3; turning: sheet.visible; anchors.verticalCenter: parent.verticalCenter }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Measuring the volume…")
                font.pointSize: 0.75 * 12.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
                color: Theme.primary
            }
        }
        Column {
            objectName: "limitsRows"
            visible: !!sheet.limits
            width: sheet.availableWidth
            spacing: 14
            Text {
                objectName: "limitsText"
                width: parent.width
                wrapMode: Text.Wrap
                text: !sheet.limits ? "" : Texts.args(qsTr("Now %1 GB. Smallest possible: %2 GB. Largest possible: %3 GB."),
                                                      [DiskPanes.gigabytes(sheet.now),
                                                       DiskPanes.gigabytes(Number(sheet.limits.minimum)),
                                                       DiskPanes.gigabytes(Number(sheet.limits.maximum))])
                font.pointSize: 0.75 * 12.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
                color: Theme.primary
            }
            Row {
                spacing: 8
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("New size (GB)")
                    font.pointSize: 0.75 * 13; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                    color: Theme.primary
                }
                TextField {
                    palette.button: Theme.dark ? "#3A3B42" : "#FFFFFF"
                    palette.buttonText: Theme.primary
                    palette.base: Theme.dark ? "#2B2C32" : "#FFFFFF"
                    palette.text: Theme.primary
                    palette.window: Theme.dark ? "#2B2C32" : "#FFFFFF"
                    palette.windowText: Theme.primary
                    placeholderTextColor: Theme.secondary
                    palette.mid: Theme.alpha(Theme.primary, 0.25)
                    palette.dark: Theme.alpha(Theme.primary, 0.4)
                    palette.light: Theme.dark ? "#45464E" : "#F4F4F6"
                    objectName: "sizeField"
                    width: 110
                    text: sheet.gigabytes
                    onTextEdited: sheet.gigabytes = text
                    font.pointSize: 0.75 * 12.5; font.family: Theme.roundedFamily
                }
                GlassButton {
                    objectName: "smallestButton"
                    compact: true
                    text: qsTr("Smallest")
                    onClicked: sheet.gigabytes = DiskPanes.gigabytes(Number(sheet.limits.minimum) + 1048576)
                }
                GlassButton {
                    objectName: "largestButton"
                    compact: true
                    enabled: !!sheet.limits && sheet.now < Number(sheet.limits.maximum)
                    text: qsTr("Largest")
                    onClicked: sheet.gigabytes = DiskPanes.gigabytes(Number(sheet.limits.maximum))
                }
            }
            Column {
                visible: sheet.isShrink
                width: parent.width
                spacing: 10
                ToggleSwitch {
                    id: addSwitch
                    objectName: "addPartitionSwitch"
                    checked: sheet.addPartition
                    onToggled: sheet.addPartition = checked
                    text: qsTr("Add a partition in the freed space")
                    font.pointSize: 0.75 * 13; font.weight: Font.Medium; font.family: Theme.roundedFamily
                }
                ChoiceChips {
                    objectName: "newPartitionChips"
                    visible: sheet.addPartition
                    width: parent.width
                    choices: sheet.fileSystems
                    selection: sheet.choice
                    colors: Theme.amberPalette
                    title: v => DiskPanes.fileSystemTitle(v)
                    onPicked: v => sheet.choice = v
                }
                Row {
                    visible: sheet.addPartition
                    spacing: 8
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Name")
                        font.pointSize: 0.75 * 13; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                        color: Theme.primary
                    }
                    TextField {
                        palette.button: Theme.dark ? "#3A3B42" : "#FFFFFF"
                        palette.buttonText: Theme.primary
                        palette.base: Theme.dark ? "#2B2C32" : "#FFFFFF"
                        palette.text: Theme.primary
                        palette.window: Theme.dark ? "#2B2C32" : "#FFFFFF"
                        palette.windowText: Theme.primary
                        placeholderTextColor: Theme.secondary
                        palette.mid: Theme.alpha(Theme.primary, 0.25)
                        palette.dark: Theme.alpha(Theme.primary, 0.4)
                        palette.light: Theme.dark ? "#45464E" : "#F4F4F6"
                        objectName: "newPartitionName"
                        width: 220
                        placeholderText: qsTr("Untitled")
                        text: sheet.label
                        onTextEdited: sheet.label = text
                        font.pointSize: 0.75 * 12.5; font.family: Theme.roundedFamily
                    }
                }
            }
            Row {
                spacing: 8
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Type RESIZE to confirm")
                    font.pointSize: 0.75 * 13; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                    color: Theme.primary
                }
                TextField {
                    palette.button: Theme.dark ? "#3A3B42" : "#FFFFFF"
                    palette.buttonText: Theme.primary
                    palette.base: Theme.dark ? "#2B2C32" : "#FFFFFF"
                    palette.text: Theme.primary
                    palette.window: Theme.dark ? "#2B2C32" : "#FFFFFF"
                    palette.windowText: Theme.primary
                    placeholderTextColor: Theme.secondary
                    palette.mid: Theme.alpha(Theme.primary, 0.25)
                    palette.dark: Theme.alpha(Theme.primary, 0.4)
                    palette.light: Theme.dark ? "#45464E" : "#F4F4F6"
                    objectName: "confirmField"
                    width: 110
                    text: sheet.typed
                    onTextEdited: sheet.typed = text
                    font.pointSize: 0.75 * 12.5; font.family: Theme.roundedFamily
                }
            }
        }
        Item {
            width: sheet.availableWidth
            height: buttons.implicitHeight
            Row {
                id: buttons
                anchors.right: parent.right
                spacing: 8
                GlassButton {
                    objectName: "cancelButton"
                    compact: true
                    text: qsTr("Cancel")
                    onClicked: sheet.close()
                }
                GlowButton {
                    objectName: "resizeButton"
                    compact: true
                    colors: Theme.redPalette
                    text: qsTr("Resize")
                    enabled: sheet.canResize
                    onClicked: sheet.resize()
                }
            }
        }
    }
}
