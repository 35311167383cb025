// The fields the drive model derives from a drive's own ones (mounted,
// busy, capacityBytes, usedBytes and the BitLocker bits), filled in for
// fixtures that give only their own; a field a fixture gives stays.

function derive(d) {
    const bits = d.bitLocker || 0
    const protectors = Math.floor(bits / 256)
    const give = (k, v) => { if (d[k] === undefined) d[k] = v }
    give("mounted", (d.mounter || "none") !== "none")
    give("busy", (d.activity || "") !== "" || d.status === "working")
    give("capacityBytes", (d.totalBytes || 0) > 0 ? d.totalBytes : (d.mediaSize || 0))
    give("usedBytes", Math.max(0, d.capacityBytes - (d.freeBytes || 0)))
    give("isBitLocker", (bits & 1) === 1)
    give("protectorsKnown", protectors !== 0)
    give("hasPassword", (protectors & 1) !== 0)
    give("hasRecoveryKey", (protectors & 2) !== 0)
    give("suspended", (protectors & 4) !== 0)
    give("unlockable", !d.protectorsKnown || d.hasPassword || d.hasRecoveryKey || d.suspended)
    return d
}
