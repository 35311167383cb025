pragma ComponentBehavior: Bound
import QtQuick
import CorvanePro.Foundation
import CorvanePro.Shell

// The toasts at the bottom centre of the main window: the auto-run note,
// then one toast per recent eject. A successful note goes away 15 s after
// its toast appears, unless it was dismissed or replaced meanwhile; a note
// that needs attention stays. When the window's content goes away the
// note stays where it is (the tray still shows it).
//   model: AppModel (ejected, removeEjected); tools: ToolCenter (its presetRuns:
//   autoRunNote, expireAutoRunNote, clearAutoRunNote); clock: { after(ms, fn) -> handle,
//   cancel(handle) }, null for real time
Item {
    id: stack
    property var model: null
    property var tools: null
    property var clock: null
    // what the owner keeps clear at the bottom (the tool dock)
    property real bottomInset: 0
    readonly property var notes: tools ? tools.presetRuns : null
    readonly property var note: notes && notes.autoRunNote ? notes.autoRunNote : null
    readonly property string noteID: note ? String(note.id) : ""
    readonly property var ejected: model ? model.ejected : null
    property var waits: []

    function after(ms, fn) {
        if (clock)
            return clock.after(ms, fn)
        const t = timer.createObject(stack, { interval: ms })
        t.triggered.connect(function() { fn(); t.destroy() })
        t.start()
        return t
    }
    function cancel(handle) {
        if (clock) {
            if (typeof clock.cancel === "function")
                clock.cancel(handle)
        }
        else if (handle && typeof handle.destroy === "function")
            handle.destroy() // a timer that fired has destroyed itself
    }
    function dismissNote() { if (notes) notes.clearAutoRunNote() }

    property string waitedFor: ""
    onNoteIDChanged: {
        if (note && note.ok && noteID !== waitedFor) {
            waitedFor = noteID
            const id = noteID
            waits.push(after(15000, function() { if (stack.notes) stack.notes.expireAutoRunNote(id) }))
        }
    }
    Component.onCompleted: noteIDChanged()
    Component.onDestruction: {
        for (const w of waits)
            cancel(w)
        waits = []
    }
    Component { id: timer; Timer {} }

    Column {
        id: column
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 22 + stack.bottomInset
        spacing: 10
        Repeater {
            // keyed by the note's id: a new note is a new toast
            model: stack.noteID !== "" ? [stack.noteID] : []
            AutoRunToast {
                objectName: "autoRunToast"
                anchors.horizontalCenter: column.horizontalCenter
                note: stack.note
                onDismiss: stack.dismissNote()
            }
        }
        Repeater {
            model: stack.ejected
            EjectedToast {
                id: toast
                required property var item
                objectName: "ejectedToast_" + toast.item.id
                anchors.horizontalCenter: column.horizontalCenter
                record: toast.item
                onDismiss: stack.model.removeEjected(toast.item.id)
            }
        }
    }
}
