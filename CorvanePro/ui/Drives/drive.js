// What the drive views derive from one entry of AppModel.drives. The
// importing view's Theme and Texts are in scope.

function statusPalette(status) {
    switch (status) {
    case "readWrite": return Theme.mintPalette
    case "unmounted": return Theme.slatePalette
    case "error": return Theme.redPalette
    case "working": return Theme.skyPalette
    default: return Theme.amberPalette   // readOnly, systemReadOnly, lockedBitLocker
    }
}

function untitled() { return qsTr("Untitled") }

function volumeName(d) {
    if (!d) return ""
    return d.volumeName !== undefined ? (d.volumeName || "") : (d.name || "")
}
function name(d) { const n = volumeName(d); return n !== "" ? n : untitled() }

function mounted(d) { return !!d && (d.mounter || "none") !== "none" }
function busy(d) { return !!d && ((d.activity || "") !== "" || d.status === "working") }
function isBitLocker(d) { return !!d && ((d.bitLocker || 0) & 1) === 1 }
function total(d) {
    if (!d) return 0
    return (d.totalBytes || 0) > 0 ? d.totalBytes : (d.mediaSize || 0)
}
function used(d) { return Math.max(0, total(d) - (d.freeBytes || 0)) }
function fraction(d) { return d && mounted(d) ? (d.usedFraction || 0) : 0 }

// The protectors the extension published: known from 256 on.
function protectorsKnown(d) { return (d.bitLocker || 0) >= 256 }
function hasPassword(d) { return ((d.bitLocker || 0) & 0x100) !== 0 }
function hasRecoveryKey(d) { return ((d.bitLocker || 0) & 0x200) !== 0 }
function suspended(d) { return ((d.bitLocker || 0) & 0x400) !== 0 }
// Something the user can type or nothing at all: the volume opens here.
function unlockable(d) { return !protectorsKnown(d) || hasPassword(d) || hasRecoveryKey(d) || suspended(d) }

// The last measured speeds for the drive's volume, or null.
function speed(settings, d) {
    if (!settings || !d || !settings.driveSpeeds) return null
    const s = settings.driveSpeeds[d.volumeKey]
    return s && s.write !== undefined && s.read !== undefined ? s : null
}
function readOnlyKept(settings, d) {
    return !!settings && !!d && !!settings.readOnlyDrives && settings.readOnlyDrives.indexOf(d.volumeKey) >= 0
}
function awakeKept(settings, d) {
    return !!settings && !!d && !!settings.awakeDrives && settings.awakeDrives.indexOf(d.volumeKey) >= 0
}
