// What the drive views show of one entry of AppModel.drives beyond its own
// fields (the model derives the rest): the status colours, the name as
// shown, and what the settings keep for the drive's volume. The importing
// view's Theme and Texts are in scope.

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
