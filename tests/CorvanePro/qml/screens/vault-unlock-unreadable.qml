import QtQuick
import CorvanePro.Foundation
// A file that is not a vault dropped on the unlock form.
ToolsScene {
    tool: "encrypt"
    prepare: function (pane) {
        paneOf(pane, "vaultPane").mode = "unlock"
        const unlock = paneOf(pane, "unlockForm")
        if (unlock) unlock.openVault("file:///home/ana/Downloads/holiday.zip")
    }
}
