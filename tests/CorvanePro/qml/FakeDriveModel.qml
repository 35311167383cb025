import QtQuick
import "screens"

// A drive model and settings for the drive views' tests: every call the
// views make is written to `calls` in order ("mount disk4s1 false", ...).
QtObject {
    id: fake
    property FakeList drives: FakeList {}
    property FakeList ejected: FakeList { key: "id" }
    property bool extensionEnabled: true
    property var calls: []
    // settings
    property var readOnlyDrives: []
    property var awakeDrives: []
    property var driveSpeeds: ({})
    // remembered secrets by volume key; the write gate
    property var rememberedKeys: []
    property bool gateWrite: false
    property bool gateWritable: true
    // what recallBitLockerKey answers
    property var recalled: null
    signal unlockFinished(string bsdName, string failure)
    signal bitLockerKeyRecalled(string volumeKey, var recalled)

    // a drive as the model publishes it: with what these settings keep
    // for its volume
    function publish(d) {
        const o = Object.assign({}, d)
        o.keptReadOnly = readOnlyDrives.indexOf(d.volumeKey) >= 0
        o.keptAwake = awakeDrives.indexOf(d.volumeKey) >= 0
        o.speed = driveSpeeds[d.volumeKey] || null
        return o
    }
    function log(text) { calls = calls.concat([text]) }
    function mount(bsd, force) { log("mount " + bsd + " " + force) }
    function unmount(bsd) { log("unmount " + bsd) }
    // what the core does at once when asked to eject
    property var onEject: null
    function eject(bsd) { log("eject " + bsd); if (onEject) onEject() }
    function grantWriteAccess(bsd) { log("grantWriteAccess " + bsd) }
    function refreshDrives() { log("refresh") }
    function promptBitLocker(bsd) { log("prompt " + bsd) }
    function dismissProblem(bsd) { log("dismiss " + bsd) }
    function showInFileManager(bsd) { log("show " + bsd) }
    function unlockAndMount(bsd, secret, isRecoveryKey) { log("unlock " + bsd + " " + secret + " " + isRecoveryKey) }
    function formatRecoveryKey(text) {
        const digits = (text || "").replace(/[^0-9]/g, "")
        if (digits.length !== 48) return ""
        return digits.match(/.{6}/g).join("-")
    }
    function bitLockerRemembered(key) { return rememberedKeys.indexOf(key) >= 0 }
    function rememberBitLockerKey(secret, isRecoveryKey, key) { log("remember " + secret + " " + isRecoveryKey + " " + key) }
    function forgetBitLockerKey(key) { log("forget " + key); rememberedKeys = rememberedKeys.filter(k => k !== key) }
    function recallBitLockerKey(key) { log("recall " + key); bitLockerKeyRecalled(key, recalled) }
    function bitLockerWriteAllowed() { return gateWrite }
    function setBitLockerWriteAllowed(on) {
        log("gate " + on)
        if (!gateWritable) return false
        gateWrite = on
        return true
    }
    function setReadOnly(key, on) {
        log("setReadOnly " + key + " " + on)
        readOnlyDrives = on ? readOnlyDrives.concat([key]) : readOnlyDrives.filter(k => k !== key)
    }
    function setAwake(key, on) {
        log("setAwake " + key + " " + on)
        awakeDrives = on ? awakeDrives.concat([key]) : awakeDrives.filter(k => k !== key)
    }
}
