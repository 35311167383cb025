import QtQuick
import CorvanePro.Foundation
import CorvanePro.Core

// The drive panel's one message about the drive's state, if any: access,
// a failure, a locked BitLocker drive, the system's driver, a repair at
// mount, or the reason the drive is read-only.
Item {
    id: slot
    property var panel
    readonly property var drive: panel ? panel.drive : null
    readonly property bool bitLocker: !!drive && !!drive.isBitLocker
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
        const x = AppInfo.displayName
        switch (kind) {
        case "access": return qsTr("Linux did not let %1 open this drive for writing. An administrator can allow it; the permission lasts until the drive is unplugged.").arg(x)
        case "failed": return drive.problemText || ""
        case "system": return qsTr("This volume is mounted by Linux’s own driver. Mount it with %1 to write to it safely.").arg(x)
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
