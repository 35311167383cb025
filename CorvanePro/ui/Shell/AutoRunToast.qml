import QtQuick
import CorvanePro.Foundation
import CorvanePro.Shell

// The tools controller's auto-run note: a preset that ran by itself, or a
// note about a drive. Shows the note and runs dismiss from its close button.
ToastCard {
    id: toast
    property var note: null
    success: !!note && !!note.ok
    limited: true
    title: Texts.language < 0 || !note ? "" : ShellRules.autoRunTitle(note)
    detail: note ? note.text || "" : ""
    mark: SymbolIcon {
        anchors.centerIn: parent
        symbol: toast.success ? "arrow.triangle.2.circlepath.circle.fill" : "exclamationmark.triangle.fill"
        pointSize: 24
        ink: toast.cardPalette
    }
}
