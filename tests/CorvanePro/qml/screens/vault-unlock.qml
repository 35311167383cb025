import QtQuick
import CorvanePro.Foundation
// A vault handed over by the application, its saved password filled in.
ToolsScene {
    tool: "encrypt"
    Component.onCompleted: {
        tools.vaultHeaders = { "/home/ana/Taxes.corvanevault": "Taxes 2025" }
    }
    prepare: function (pane) {
        tools.vault.pendingVault = "file:///home/ana/Taxes.corvanevault"
        const unlock = paneOf(pane, "unlockForm")
        if (unlock) unlock.fillSavedPassword("quiet-harbor-Lamp4")
    }
}
