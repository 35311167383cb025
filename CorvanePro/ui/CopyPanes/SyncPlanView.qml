import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvanePro.Foundation
import CorvanePro.CopyPanes

// The plan of the last preview: "already the same", or the summary, up to
// 400 action rows in a scrolling box, the note line and the caution with
// its checkbox.
Column {
    id: view
    property var pane: null
    readonly property var plan: pane ? pane.syncPlan : null
    readonly property bool empty: !!plan && plan.actionCount === 0
    readonly property string nameA: pane && pane.folderA !== "" ? CopyRules.lastComponent(pane.folderA) : "A"
    readonly property string nameB: pane && pane.folderB !== "" ? CopyRules.lastComponent(pane.folderB) : "B"
    spacing: 6

    // the summary: the counts that are not zero, joined by " · "
    function summary(p) {
        if (!p) return ""
        const parts = []
        if (p.toB > 0) parts.push(p.toB + " → " + nameB + " (" + Texts.byteCount(p.bytesToB) + ")")
        if (p.toA > 0) parts.push(p.toA + " → " + nameA + " (" + Texts.byteCount(p.bytesToA) + ")")
        if (p.conflicts > 0)
            parts.push(qsTr("%1 changed on both sides").arg(p.conflicts))
        if (p.trashA + p.trashB > 0)
            parts.push(qsTr("%1 to the sync trash").arg(p.trashA + p.trashB))
        if (p.folders > 0)
            parts.push(p.folders === 1 ? qsTr("1 folder")
                                       : qsTr("%1 folders").arg(p.folders))
        return parts.join(" · ")
    }
    function noteLine(p) {
        if (!p || p.noteCount === 0) return ""
        return Texts.args(qsTr("%1 left alone (two names that differ only by upper and lower case, or a file and a folder of the same name): %2"),
                          [p.noteCount, p.notes.map(n => n[1]).join(", ") + (p.noteCount > 3 ? "…" : "")])
    }
    function cautionText(p) {
        const n = p ? p.trashA + p.trashB : 0
        return qsTr("This would move %1 files to “Corvane Sync Trash”: most of what was there after the last sync. That happens when one folder was emptied, or is not the folder it was. Check both before going on.").arg(n)
    }
    function rowSymbol(a) {
        switch (a.kind) {
        case "copy": return a.side === "A" ? "arrow.right" : "arrow.left"
        case "makeFolder": return "folder.badge.plus"
        case "conflict": return "arrow.left.arrow.right"
        case "trash": return "trash"
        default: return "folder.badge.minus"
        }
    }
    function rowText(a) {
        const side = a.side === "A" ? nameA : nameB
        const other = a.side === "A" ? nameB : nameA
        switch (a.kind) {
        case "copy": return a.path + "  →  " + other + "  (" + Texts.byteCount(a.size) + ")"
        case "makeFolder": return Texts.args(qsTr("%1: new folder in %2"), [a.path, side])
        case "conflict": return Texts.args(qsTr("%1: changed on both sides; the older version is kept as “%2”"), [a.path, a.keptAs])
        case "trash": return Texts.args(qsTr("%1: to the sync trash of %2 (deleted in %3)"), [a.path, side, other])
        default: return Texts.args(qsTr("%1: empty folder removed from %2"), [a.path, side])
        }
    }

    Row {
        objectName: "sameFiles"
        visible: view.empty
        spacing: 6
        SymbolIcon { anchors.verticalCenter: parent.verticalCenter; symbol: "checkmark.circle.fill"; pointSize: 13; ink: Theme.greenPalette }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Both folders already hold the same files.")
            font.pointSize: 0.75 * 13; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
            color: Theme.primary
        }
    }
    Text {
        objectName: "planSummary"
        visible: !!view.plan && !view.empty
        width: view.width
        wrapMode: Text.Wrap
        text: (Texts.language, view.summary(view.plan))
        font.pointSize: 0.75 * 12.5; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
        color: Theme.primary
    }
    Rectangle {
        visible: !!view.plan && !view.empty
        width: view.width
        height: 118
        radius: 12
        color: Theme.alpha(Theme.primary, 0.05)
        ListView {
            id: rows
            objectName: "planRows"
            anchors.fill: parent
            anchors.margins: 8
            clip: true
            spacing: 3
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            model: view.plan && !view.empty ? view.plan.actions : []
            // Qt 6.4's ListView cannot make a bound footer, so this file's components read its ids unbound
            // qmllint disable unqualified
            delegate: Row {
                id: planRow
                required property var modelData
                width: rows.width
                spacing: 8
                Item {
                    width: 16; height: rowLabel.height
                    SymbolIcon { anchors.centerIn: parent; symbol: view.rowSymbol(planRow.modelData); pointSize: 10.5; color: Theme.secondary }
                }
                Text {
                    id: rowLabel
                    width: rows.width - 24
                    text: (Texts.language, view.rowText(planRow.modelData))
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font.pointSize: 0.75 * 11.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
                    color: Theme.primary
                }
            }
            // qmllint enable unqualified
            // Qt 6.4's ListView cannot make a bound footer, so this file's components read its ids unbound
            // qmllint disable unqualified
            footer: Item {
                width: rows.width
                height: moreLine.visible ? moreLine.implicitHeight + 3 : 0
                Text {
                    id: moreLine
                    objectName: "moreLine"
                    y: 3
                    visible: !!view.plan && view.plan.actionCount > 400
                    text: view.plan ? qsTr("… and %1 more").arg(view.plan.actionCount - 400) : ""
                    font.pointSize: 0.75 * 11.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
                    color: Theme.secondary
                }
            }
            // qmllint enable unqualified
        }
    }
    Text {
        objectName: "noteLine"
        visible: !!view.plan && !view.empty && view.plan.noteCount > 0
        width: view.width
        wrapMode: Text.Wrap
        text: (Texts.language, view.noteLine(view.plan))
        font.pointSize: 0.75 * 11.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
        color: Theme.secondary
    }
    Column {
        objectName: "cautionBlock"
        visible: !!view.plan && !view.empty && view.plan.caution
        width: view.width
        spacing: 6
        Row {
            width: parent.width
            spacing: 6
            SymbolIcon { id: cautionIcon; symbol: "exclamationmark.triangle.fill"; pointSize: 12.5; ink: Theme.redPalette }
            Text {
                objectName: "cautionText"
                width: parent.width - cautionIcon.width - 6
                wrapMode: Text.Wrap
                text: (Texts.language, view.cautionText(view.plan))
                font.pointSize: 0.75 * 12.5; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                color: Theme.redPalette[Theme.dark ? 0 : 1]
            }
        }
        PaneSwitch {
            objectName: "cautionBox"
            box: true
            font.pointSize: 0.75 * 12.5
            checked: !!view.pane && view.pane.cautionAccepted
            onToggled: view.pane.cautionAccepted = checked
            text: qsTr("I checked both folders: go ahead")
        }
    }
}
