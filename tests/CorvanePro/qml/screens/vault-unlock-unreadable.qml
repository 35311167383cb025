import QtQuick
import CorvanePro.Foundation
// A file that is not a vault handed to the unlock form.
ToolsScene {
    tool: "encrypt"
    prepare: function (pane) {
        tools.vault.pendingVault = "file:///home/ana/Downloads/holiday.zip"
    }
}
