pragma Singleton
import QtQuick
import QtQuick.Window
import CorvanePro.Foundation

// The look every window shares: ten palettes (sRGB, first to last), the
// large display font, the two springs, the colour scheme and the motion
// switch. Constants only; the scheme follows the user's appearance choice.
QtObject {
    readonly property var mintPalette: ["#00E676", "#00A152"]
    readonly property var amberPalette: ["#FFB300", "#FF5F00"]
    readonly property var slatePalette: ["#7C86A8", "#3E4668"]
    readonly property var redPalette: ["#FF4433", "#C41C1C"]
    readonly property var skyPalette: ["#22C3FF", "#0A6BE0"]
    readonly property var greenPalette: ["#2EE86B", "#00A85A"]
    readonly property var deepBluePalette: ["#0B2FD6", "#1F55FF", "#3D8BFF"]
    readonly property var violetPalette: ["#D36BFF", "#7A2BFF"]
    readonly property var tealPalette: ["#2BE4C8", "#0A7F9E"]
    readonly property var auroraPalette: ["#6FF3FF", "#4F8BFF", "#C56BFF"]
    readonly property var paletteNames: ["mintPalette", "amberPalette", "slatePalette", "redPalette", "skyPalette",
        "greenPalette", "deepBluePalette", "violetPalette", "tealPalette", "auroraPalette"]

    // The framework's standard blue, for shadows of an empty palette.
    readonly property color standardBlue: "#0A84FF"

    readonly property font largeHeavyRoundedFont: Qt.font({ pixelSize: 32, weight: Font.Black })

    readonly property var standardSpring: ({ response: 0.5, dampingFraction: 0.78 })
    readonly property var slowSpring: ({ response: 0.7, dampingFraction: 0.86 })

    // The colour scheme of the windows: the user's appearance choice
    // (Desktop.appearance), with the desktop's wish for "system".
    readonly property bool dark: Desktop.appearance === "dark" || (Desktop.appearance !== "light" && Desktop.prefersDark)
    readonly property color primary: dark ? "#FFFFFF" : "#000000"
    readonly property color secondary: dark ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(0, 0, 0, 0.5)
    readonly property color hierarchicalSecondary: dark ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(0, 0, 0, 0.5)

    // Qt.application is the GUI application here, which has a font; the
    // linter of Qt 6.4 types it as the core application, which has none
    readonly property string roundedFamily: Qt.application.font.family // qmllint disable type

    function first(palette) { return palette && palette.length > 0 ? palette[0] : standardBlue }
    function last(palette) { return palette && palette.length > 0 ? palette[palette.length - 1] : standardBlue }
    // A drive status in its colour; no status (no drive) is the window's deep blue.
    function statusPalette(status) {
        switch (status) {
        case "readWrite": return mintPalette
        case "readOnly": case "systemReadOnly": case "lockedBitLocker": return amberPalette
        case "unmounted": return slatePalette
        case "error": return redPalette
        case "working": return skyPalette
        default: return deepBluePalette
        }
    }
    function alpha(c, a) { const q = Qt.color(c); return Qt.rgba(q.r, q.g, q.b, q.a * a) }

    // The motion switch of a window root: off when the desktop asks for
    // reduced motion, else off when the user's own setting says so.
    function motionSwitch(systemReduceMotion, appReduceMotion) {
        return !systemReduceMotion && !appReduceMotion
    }
    // The switch a view sees: its window root's, true where none is set.
    function motionFor(win) {
        return win && win.motionEnabled !== undefined ? win.motionEnabled : true
    }
    // Whether a window is on screen: shown, not minimised and not wholly
    // covered by other windows (its root's `covered`, where it keeps one).
    // Repeating decorations run only then.
    function onScreen(win) {
        return !win || (win.visibility !== Window.Hidden && win.visibility !== Window.Minimized && win.covered !== true)
    }
}
