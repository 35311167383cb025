pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvanePro.Foundation
import CorvanePro.ToolPanes
import CorvanePro.CopyPanes

// The copy-and-verify form: the drop zone with the chosen items, the
// header row (add, clear, presets, summary), the destination, what to do
// with files already there, the three switches, the inside warning and
// the start button. Every value is the pane's.
Column {
    id: form
    property var pane: null
    readonly property bool busy: !!pane && pane.busy
    readonly property var policies: ["skip", "replace", "keepBoth", "update"]
    spacing: 10

    // ---- 1, 2: the drop zone and the items ----
    DropArea {
        id: dropArea
        objectName: "dropZone"
        width: form.width
        height: 104
        keys: ["text/uri-list"]
        onEntered: drag => {
            if (!drag.hasUrls) { drag.accepted = false; return }
            form.pane.dropTargeted = true
        }
        onExited: form.pane.dropTargeted = false
        onDropped: drop => {
            form.pane.dropTargeted = false
            form.dropUrls(drop.urls)
            drop.acceptProposedAction()
        }

        Fill {
            anchors.fill: parent
            radius: 20
            colors: Theme.violetPalette
            fillOpacity: form.pane && form.pane.dropTargeted ? 0.22 : 0.07
            Behavior on fillOpacity { NumberAnimation { duration: 200 } }
        }
        Canvas {
            id: outline
            anchors.fill: parent
            readonly property bool targeted: !!form.pane && form.pane.dropTargeted
            readonly property bool dashed: !!form.pane && form.pane.items.length === 0
            onTargetedChanged: requestPaint()
            onDashedChanged: requestPaint()
            onWidthChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const w = targeted ? 2 : 1.2, r = 20, x = w / 2, y = w / 2
                const ww = width - w, hh = height - w
                ctx.lineWidth = w
                const c = Qt.color(Theme.violetPalette[0])
                ctx.strokeStyle = Qt.rgba(c.r, c.g, c.b, targeted ? 0.9 : 0.45)
                ctx.setLineDash(dashed ? [7 / w, 6 / w] : [])
                ctx.beginPath()
                ctx.moveTo(x + r, y)
                ctx.arcTo(x + ww, y, x + ww, y + hh, r)
                ctx.arcTo(x + ww, y + hh, x, y + hh, r)
                ctx.arcTo(x, y + hh, x, y, r)
                ctx.arcTo(x, y, x + ww, y, r)
                ctx.closePath()
                ctx.stroke()
            }
        }
        Column {
            objectName: "dropHint"
            visible: !!form.pane && form.pane.items.length === 0
            anchors.centerIn: parent
            spacing: 8
            SymbolIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                symbol: "tray.and.arrow.down.fill"
                pointSize: 34
                ink: Theme.violetPalette
                scale: form.pane && form.pane.dropTargeted ? 1.15 : 1
                Behavior on scale { Spring { response: 0.5; dampingFraction: 0.78 } }
            }
            Column {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 2
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("Drop files and folders here")
                    font.pointSize: 0.75 * 14; font.bold: true; font.family: Theme.roundedFamily
                    color: Theme.primary
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("or use “Add files and folders…”")
                    font.pointSize: 0.75 * 11.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
                    color: Theme.secondary
                }
            }
        }
        ListView {
            id: itemList
            objectName: "itemList"
            visible: !!form.pane && form.pane.items.length > 0
            anchors.fill: parent
            anchors.margins: 8
            clip: true
            spacing: 4
            boundsBehavior: Flickable.StopAtBounds
            // shown whenever the list runs past its frame, so a long list
            // says it has more before anyone scrolls it
            ScrollBar.vertical: ScrollBar {
                id: itemScrollBar
                objectName: "itemScrollBar"
                policy: itemList.contentHeight > itemList.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            model: form.pane ? form.pane.items : []
            delegate: Item {
                id: itemRow
                objectName: "itemRow_" + index
                required property string modelData
                required property int index
                width: itemList.width - (itemScrollBar.policy === ScrollBar.AlwaysOn ? itemScrollBar.width + 2 : 0)
                height: 34
                Rectangle { anchors.fill: parent; radius: 10; color: Theme.alpha(Theme.primary, 0.05) }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 10; anchors.rightMargin: 10
                    anchors.topMargin: 5; anchors.bottomMargin: 5
                    spacing: 10
                    SymbolIcon {
                        Layout.preferredWidth: 22
                        symbol: CopyRules.isDirectory(itemRow.modelData) ? "folder.fill" : "doc.on.doc.fill"
                        pointSize: 16
                        color: Theme.secondary
                    }
                    Text {
                        text: CopyRules.lastComponent(itemRow.modelData)
                        maximumLineCount: 1
                        font.pointSize: 0.75 * 12.5; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                        color: Theme.primary
                    }
                    Text {
                        Layout.fillWidth: true
                        Layout.minimumWidth: 6
                        text: CopyRules.parentAbbreviated(itemRow.modelData)
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        font.pointSize: 0.75 * 11; font.weight: Font.Medium; font.family: Theme.roundedFamily
                        color: Theme.secondary
                    }
                    IconButton {
                        objectName: "removeItem"
                        size: 22
                        symbol: "xmark"
                        enabled: !form.busy
                        opacity: enabled ? 1 : 0.45
                        onClicked: form.pane.removeItem(itemRow.modelData)
                    }
                }
            }
        }
    }

    // ---- 3: the header row ----
    RowLayout {
        objectName: "headerRow"
        width: form.width
        spacing: 8
        enabled: !form.busy
        GlassButton {
            objectName: "addItemsButton"
            compact: true
            symbol: "plus"
            text: qsTr("Add files and folders…")
            onClicked: form.pane.chooseItems()
        }
        GlassButton {
            objectName: "clearButton"
            visible: !!form.pane && form.pane.items.length > 0
            compact: true
            text: qsTr("Clear")
            onClicked: form.pane.clearItems()
        }
        PresetsMenu {
            objectName: "copyPresets"
            pane: form.pane
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "itemSummary"
            text: form.pane ? (form.pane.items, Texts.language, form.pane.itemSummary()) : ""
            font.pointSize: 0.75 * 12; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
            color: Theme.secondary
        }
    }

    // ---- 4: the destination ----
    FolderRow {
        objectName: "destinationRow"
        width: form.width
        title: qsTr("Copy into")
        url: form.pane ? form.pane.destination : ""
        chooseEnabled: !form.busy
        onChoose: form.pane.chooseDestination()
    }

    // ---- 5: files already there ----
    Column {
        width: form.width
        spacing: 6
        enabled: !form.busy
        Text {
            text: qsTr("If a file is already there")
            font.pointSize: 0.75 * 13; font.weight: Font.Medium; font.family: Theme.roundedFamily
            color: Theme.primary
        }
        PaneSegmented {
            objectName: "policyPicker"
            width: parent.width
            labels: [qsTr("Skip it"), qsTr("Replace it"),
                     qsTr("Keep both"),
                     qsTr("Update if changed")]
            current: form.pane ? Math.max(0, form.policies.indexOf(form.pane.policy)) : 0
            onPicked: i => form.pane.policy = form.policies[i]
            ToolTipArea {
                text: qsTr("Update if changed: a backup. Only new and changed files are copied.")
            }
        }
    }

    // ---- 6, 7: the switches ----
    PaneSwitch {
        objectName: "verifySwitch"
        width: form.width
        enabled: !form.busy
        checked: !!form.pane && form.pane.verify
        onToggled: form.pane.verify = checked
        text: qsTr("Verify after copying: read every file back and compare it with the original (SHA-256)")
    }
    Flow {
        width: form.width
        spacing: 18
        enabled: !form.busy
        PaneSwitch {
            objectName: "keepStructureSwitch"
            checked: !!form.pane && form.pane.keepStructure
            onToggled: form.pane.keepStructure = checked
            text: qsTr("Keep the folder structure of the drive")
            tip: qsTr("Each item is placed under the same folders it had on its drive.")
        }
        PaneSwitch {
            objectName: "moveSwitch"
            enabled: !!form.pane && form.pane.verify
            checked: !!form.pane && form.pane.move
            onToggled: form.pane.move = checked
            text: qsTr("Move: remove the originals once verified")
        }
    }

    // ---- 8: the inside warning ----
    Item {
        width: form.width
        height: form.pane && form.pane.destinationInside ? insideWarning.implicitHeight : 0
        visible: insideWarning.opacity > 0
        Text {
            id: insideWarning
            objectName: "insideWarning"
            width: parent.width
            opacity: form.pane && form.pane.destinationInside ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 250 } }
            wrapMode: Text.Wrap
            text: qsTr("The destination is inside one of the folders being copied.")
            font.pointSize: 0.75 * 12; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
            color: Theme.redPalette[0]
        }
    }

    // ---- 9: the start button ----
    GlowButton {
        objectName: "startCopyButton"
        colors: Theme.violetPalette
        enabled: !!form.pane && form.pane.readyToStart
        symbol: !form.pane ? "" : form.pane.move ? "arrow.right.doc.on.clipboard"
                                 : form.pane.verify ? "checkmark.seal.fill" : "doc.on.doc.fill"
        text: !form.pane ? "" : form.pane.move ? qsTr("Move and verify")
                              : form.pane.verify ? qsTr("Copy and verify")
                              : qsTr("Copy")
        onClicked: form.pane.startCopy()
    }

    // File URLs of a drop join the list one by one; anything else is ignored.
    function dropUrls(urls) {
        for (const u of urls) {
            const url = String(u)
            if (CopyRules.isFileUrl(url))
                pane.addItems([url])
        }
    }
}
