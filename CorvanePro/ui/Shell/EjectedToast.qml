import QtQuick
import CorvanePro.Foundation
import CorvanePro.Shell

// One drive ejected in the last few seconds: safe to unplug (the animated
// tick), or ejected after a write had failed (the warning and the advice).
ToastCard {
    id: toast
    property var record: null
    success: !!record && !!record.clean
    title: Texts.language < 0 || !record ? "" : ShellRules.ejectedTitle(record.name, toast.success)
    detail: Texts.language < 0 ? "" : ShellRules.ejectedDetail(toast.success)
    mark: Loader {
        anchors.fill: parent
        sourceComponent: toast.success ? burst : warning
        Component { id: burst; SafeBurst { colors: Theme.greenPalette; size: 38 } }
        Component {
            id: warning
            Item {
                SymbolIcon {
                    anchors.centerIn: parent
                    symbol: "exclamationmark.triangle.fill"; pointSize: 24
                    ink: Theme.redPalette
                }
            }
        }
    }
}
