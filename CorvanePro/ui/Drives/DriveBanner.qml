import QtQuick
import CorvanePro.Foundation
import "drive.js" as D

// The drive panel's one message about the drive's state, if any: access,
// a failure, a locked BitLocker drive, the system's driver, a repair at
// mount, or the reason the drive is read-only.
Item {
    id: slot
    property var panel
    readonly property var drive: panel ? panel.drive : null
    readonly property bool bitLocker: D.isBitLocker(drive)
    // "access", "failed", "bitLocker", "system", "repaired", "reason" or ""
    readonly property string kind: {
        const d = drive
        if (!d) return ""
        if (d.problem === "needsAccess") return "access"
        if (d.problem === "failed") return "failed"
        if (bitLocker && d.mounter === "none") return "bitLocker"
        if (d.mounter === "system") return "system"
        if (d.mounter === "corvane" && !d.readOnly && d.state !== "writeError" && (d.repairs || 0) !== 0) return "repaired"
        if ((d.readOnlyReason || "") === "") return ""
        if (d.state === "readOnlyRequested" && !bitLocker) return ""
        return "reason"
    }
    readonly property string text: {
        if (Texts.language < 0 || !drive) return ""
        const x = appDisplayName
        switch (kind) {
        case "access": return Texts.pick(
            "Linux did not let " + x + " open this drive for writing. An administrator can allow it; the permission lasts until the drive is unplugged.",
            "Linux n’a pas laissé " + x + " ouvrir ce disque en écriture. Un administrateur peut l’autoriser ; la permission dure jusqu’au débranchement du disque.",
            "Linux no dejó que " + x + " abriera este disco para escribir. Un administrador puede permitirlo; el permiso dura hasta que se desconecte el disco.")
        case "failed": return drive.problemText || ""
        case "system": return Texts.pick(
            "This volume is mounted by Linux’s own driver. Mount it with " + x + " to write to it safely.",
            "Ce volume est monté par le pilote de Linux. Montez-le avec " + x + " pour y écrire en sécurité.",
            "Este volumen está montado por el controlador de Linux. Móntelo con " + x + " para escribir en él de forma segura.")
        case "repaired": return (drive.repairs || 0) === 1
            ? qsTr("This drive had not been ejected last time. It was checked when it was mounted and nothing needed repair.")
            : qsTr("This drive had not been ejected last time. It was checked and repaired when it was mounted. Remember to eject before unplugging.")
        case "reason": return drive.readOnlyReason
        }
        return ""
    }
    readonly property var colors: kind === "failed" || (kind === "reason" && drive.state === "writeError") ? Theme.redPalette
        : kind === "repaired" ? Theme.greenPalette : Theme.amberPalette
    readonly property string symbol: kind === "access" ? "key.fill"
        : kind === "failed" || (kind === "reason" && drive && drive.state === "writeError") ? "exclamationmark.triangle.fill"
        : kind === "repaired" ? "cross.case.fill" : "lock.fill"

    visible: kind !== ""
    implicitHeight: kind === "bitLocker" ? notice.implicitHeight : kind !== "" ? banner.implicitHeight : 0
    height: implicitHeight

    BitLockerNotice {
        id: notice
        objectName: "bitLockerNotice"
        visible: slot.kind === "bitLocker"
        width: slot.width
        drive: slot.drive
        model: slot.panel ? slot.panel.model : null
    }
    Banner {
        id: banner
        objectName: "banner"
        visible: slot.kind !== "" && slot.kind !== "bitLocker"
        width: slot.width
        colors: slot.colors; symbol: slot.symbol; text: slot.text
        GlowButton {
            objectName: "authorizeButton"
            visible: slot.kind === "access"
            colors: Theme.amberPalette; compact: true
            text: Texts.language < 0 ? "" : qsTr("Authorize…")
            onClicked: if (slot.panel.model) slot.panel.model.grantWriteAccess(slot.drive.bsdName)
        }
        GlassButton {
            objectName: "dismissButton"
            visible: slot.kind === "access" || slot.kind === "failed"
            compact: true
            text: Texts.language < 0 ? "" : qsTr("Dismiss")
            onClicked: slot.panel.dismissProblem()
        }
        GlassButton {
            objectName: "repairButton"
            visible: slot.kind === "reason" && !!slot.drive && slot.drive.state === "readOnlyDirty"
            compact: true
            text: Texts.language < 0 ? "" : qsTr("Check and repair…")
            onClicked: slot.panel.confirmForce = true
        }
    }
}
