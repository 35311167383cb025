import QtQuick
import "sample.js" as Sample
import CorvanePro.Foundation
// After a complete wipe: the blank disk's format offer, the outcome and
// the helper's note.
ToolsScene {
    tool: "wipe"
    Component.onCompleted: {
        tools.format.blankDiskID = "disk6"
        tools.helperNeedsApproval = true
        tools.outcome = { success: true, text: Sample.pick(Texts.language, "Every byte of the disk was overwritten. It is now blank: format it below to use it again.",
                                                          "Chaque octet du disque a été écrasé. Il est maintenant vierge : formatez-le ci-dessous pour l’utiliser de nouveau.",
                                                          "Se sobrescribió cada byte del disco. Ahora está en blanco: formatéelo abajo para volver a utilizarlo.") }
    }
    prepare: function (pane) {
        const p = paneOf(pane, "wipePane")
        p.wholeDisk = true
        paneOf(p, "wholeDiskWipe").diskID = "disk6"
    }
}
