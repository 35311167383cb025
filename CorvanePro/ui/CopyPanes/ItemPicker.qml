pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvanePro.Foundation
import CorvanePro.CopyPanes

// The copy pane's open panel, drawn by the application so that it can do
// what the desktop's dialogs cannot: take files and folders in one
// selection, and take the folder being shown (an empty folder, a drive's
// root) as the answer of a folder panel.
//   foldersOnly: files are not listed; the answer is one folder, the one
//                ticked or else the folder shown
//   acceptLabel: the confirm button's text
//   chosen(urls): the user confirmed; urls in the order they were ticked
Dialog {
    id: picker
    objectName: "itemPicker"
    property bool foldersOnly: false
    property string acceptLabel: ""
    property string folder: CopyRules.homeFolder()
    property var selection: []
    property var entries: []
    readonly property var placeList: CopyRules.places()
    readonly property bool canAccept: foldersOnly ? folder !== "" : selection.length > 0
    signal chosen(var urls)

    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(620, parent ? parent.width - 40 : 620)
    height: Math.min(460, parent ? parent.height - 40 : 460)
    padding: 14
    closePolicy: Popup.CloseOnEscape

    onFolderChanged: reload()
    Component.onCompleted: reload()

    function reload() {
        entries = CopyRules.folderEntries(folder, foldersOnly)
        selection = []
        location.text = CopyRules.abbreviated(folder)
    }
    function openFolder(url) {
        if (url !== "" && CopyRules.isDirectory(url))
            folder = url
    }
    function toggle(url) {
        if (selection.indexOf(url) >= 0)
            selection = selection.filter(u => u !== url)
        else
            selection = foldersOnly ? [url] : selection.concat([url])
    }
    function confirm() {
        if (!canAccept)
            return
        const urls = foldersOnly ? [selection.length > 0 ? selection[0] : folder] : selection.slice()
        chosen(urls)
        close()
    }

    background: Rectangle {
        radius: 14
        color: Theme.dark ? "#2A2B33" : "#F7F7FA"
        border.width: 0.8
        border.color: Theme.alpha(Theme.primary, 0.12)
    }

    // made at once, not deferred: the picker sets its location field by id
    contentItem: ColumnLayout { // qmllint disable deferred-property-id
        spacing: 10
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            IconButton {
                objectName: "pickerUp"
                size: 26
                symbol: "arrow.left"
                enabled: CopyRules.parentFolder(picker.folder) !== ""
                opacity: enabled ? 1 : 0.4
                onClicked: picker.openFolder(CopyRules.parentFolder(picker.folder))
            }
            TextField {
                id: location
                objectName: "pickerLocation"
                Layout.fillWidth: true
                color: Theme.primary
                selectByMouse: true
                background: Rectangle {
                    implicitHeight: 28
                    radius: 6
                    color: Theme.dark ? "#1E1F26" : "white"
                    border.width: location.activeFocus ? 2 : 1
                    border.color: location.activeFocus ? Theme.standardBlue : Theme.alpha(Theme.primary, 0.25)
                }
                onAccepted: {
                    const url = CopyRules.typedFolder(text)
                    if (url !== "" && url !== picker.folder)
                        picker.folder = url
                    else
                        picker.reload()
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 10
            ListView {
                id: places
                objectName: "pickerPlaces"
                Layout.preferredWidth: 150
                Layout.fillHeight: true
                clip: true
                spacing: 2
                model: picker.placeList
                delegate: ItemDelegate {
                    id: place
                    required property var modelData
                    required property int index
                    objectName: "pickerPlace_" + index
                    width: places.width
                    height: 28
                    highlighted: CopyRules.sameItem(modelData.url, picker.folder)
                    contentItem: RowLayout {
                        spacing: 6
                        SymbolIcon {
                            symbol: place.index === 0 ? "folder.fill" : "externaldrive.fill"
                            pointSize: 11
                            color: Theme.secondary
                        }
                        Text {
                            Layout.fillWidth: true
                            text: place.modelData.name
                            elide: Text.ElideRight
                            font.pointSize: 0.75 * 12; font.weight: Font.Medium; font.family: Theme.roundedFamily
                            color: Theme.primary
                        }
                    }
                    background: Rectangle {
                        radius: 6
                        color: place.highlighted ? Theme.alpha(Theme.standardBlue, 0.18)
                                                 : place.hovered ? Theme.alpha(Theme.primary, 0.06) : "transparent"
                    }
                    onClicked: picker.openFolder(modelData.url)
                }
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                radius: 8
                color: Theme.dark ? "#1E1F26" : "white"
                border.width: 0.8
                border.color: Theme.alpha(Theme.primary, 0.12)
                ListView {
                    id: list
                    objectName: "pickerList"
                    anchors.fill: parent
                    anchors.margins: 4
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: picker.entries
                    ScrollBar.vertical: ScrollBar {}
                    delegate: ItemDelegate {
                        id: row
                        required property var modelData
                        readonly property bool ticked: picker.selection.indexOf(modelData.url) >= 0
                        objectName: "pickerRow_" + modelData.name
                        width: list.width
                        height: 28
                        highlighted: ticked
                        contentItem: RowLayout {
                            spacing: 8
                            SymbolIcon {
                                symbol: row.modelData.folder ? "folder.fill" : "doc.on.doc.fill"
                                pointSize: 12
                                color: row.modelData.folder ? Theme.standardBlue : Theme.secondary
                            }
                            Text {
                                Layout.fillWidth: true
                                text: row.modelData.name
                                elide: Text.ElideMiddle
                                font.pointSize: 0.75 * 12.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
                                color: Theme.primary
                            }
                            SymbolIcon {
                                visible: row.ticked
                                symbol: "checkmark"
                                pointSize: 11
                                color: Theme.standardBlue
                            }
                        }
                        background: Rectangle {
                            radius: 6
                            color: row.ticked ? Theme.alpha(Theme.standardBlue, 0.18)
                                              : row.hovered ? Theme.alpha(Theme.primary, 0.06) : "transparent"
                        }
                        // a click ticks or unticks; a double click opens a folder
                        onClicked: picker.toggle(modelData.url)
                        onDoubleClicked: if (modelData.folder) picker.openFolder(modelData.url)
                    }
                }
                Text {
                    objectName: "pickerEmpty"
                    anchors.centerIn: parent
                    visible: picker.entries.length === 0
                    text: qsTr("Empty folder")
                    font.pointSize: 0.75 * 12; font.family: Theme.roundedFamily
                    color: Theme.secondary
                }
            }
        }
    }

    footer: Item {
        implicitHeight: buttons.implicitHeight + 24
        Row {
            id: buttons
            anchors.right: parent.right; anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            GlassButton {
                objectName: "pickerCancel"
                compact: true
                text: qsTr("Cancel")
                onClicked: picker.close()
            }
            GlowButton {
                objectName: "pickerAccept"
                compact: true
                colors: Theme.violetPalette
                enabled: picker.canAccept
                text: picker.acceptLabel
                onClicked: picker.confirm()
            }
        }
    }
}
