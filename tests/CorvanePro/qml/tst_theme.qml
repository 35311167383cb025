import QtQuick
import QtTest
import CorvanePro.Foundation

// The theme's tables, the motion switch, colour derivation, number texts,
// texts with several values and the symbol table.
TestCase {
    name: "Theme"

    function hex(c) { return Qt.color(c).toString().toUpperCase() }

    function test_palettes_data() {
        return [
            { tag: "mint", p: Theme.mintPalette, want: ["#00E676", "#00A152"] },
            { tag: "amber", p: Theme.amberPalette, want: ["#FFB300", "#FF5F00"] },
            { tag: "slate", p: Theme.slatePalette, want: ["#7C86A8", "#3E4668"] },
            { tag: "red", p: Theme.redPalette, want: ["#FF4433", "#C41C1C"] },
            { tag: "sky", p: Theme.skyPalette, want: ["#22C3FF", "#0A6BE0"] },
            { tag: "green", p: Theme.greenPalette, want: ["#2EE86B", "#00A85A"] },
            { tag: "deepBlue", p: Theme.deepBluePalette, want: ["#0B2FD6", "#1F55FF", "#3D8BFF"] },
            { tag: "violet", p: Theme.violetPalette, want: ["#D36BFF", "#7A2BFF"] },
            { tag: "teal", p: Theme.tealPalette, want: ["#2BE4C8", "#0A7F9E"] },
            { tag: "aurora", p: Theme.auroraPalette, want: ["#6FF3FF", "#4F8BFF", "#C56BFF"] },
        ]
    }
    function test_palettes(data) {
        compare(data.p.length, data.want.length)
        for (var i = 0; i < data.want.length; ++i)
            compare(hex(data.p[i]), data.want[i])
        compare(hex(Theme.first(data.p)), data.want[0])
        compare(hex(Theme.last(data.p)), data.want[data.want.length - 1])
    }

    function test_springs() {
        compare(Theme.standardSpring.response, 0.5)
        compare(Theme.standardSpring.dampingFraction, 0.78)
        compare(Theme.slowSpring.response, 0.7)
        compare(Theme.slowSpring.dampingFraction, 0.86)
        compare(Theme.largeHeavyRoundedFont.pixelSize, 32)
    }

    function test_motion_switch_data() {
        return [
            { tag: "system reduce, app off", system: true, app: false, on: false },
            { tag: "system off, app reduce", system: false, app: true, on: false },
            { tag: "both reduce", system: true, app: true, on: false },
            { tag: "neither", system: false, app: false, on: true },
        ]
    }
    function test_motion_switch(data) {
        compare(Theme.motionSwitch(data.system, data.app), data.on)
    }

    function test_motion_seen_by_views() {
        // no root sets it: true; a root that sets it decides
        compare(Theme.motionFor(null), true)
        compare(Theme.motionFor({}), true)
        compare(Theme.motionFor({ motionEnabled: false }), false)
        compare(Theme.motionFor({ motionEnabled: true }), true)
    }

    function test_scheme_follows_appearance() {
        const saved = Desktop.appearance
        Desktop.appearance = "dark"; compare(Theme.dark, true)
        Desktop.appearance = "light"; compare(Theme.dark, false)
        Desktop.prefersDark = true
        Desktop.appearance = "system"; compare(Theme.dark, true)
        Desktop.prefersDark = false; compare(Theme.dark, false)
        Desktop.appearance = saved
    }

    function test_hsb_components_data() {
        return [
            { tag: "amber", c: "#FFB300", h: 0.117, s: 1, v: 0.44 },
            { tag: "red", c: "#FF4433", h: 0.014, s: 0.85, v: 0.56 },
            { tag: "sky", c: "#22C3FF", h: 0.545, s: 0.867, v: 0.56 },
            { tag: "already dark", c: "#3E4668", h: 0.635, s: 0.85, v: 0.408 },
        ]
    }
    function test_hsb_components(data) {
        const out = Colors.hsbComponents(data.c)
        fuzzyCompare(out.hsvHue, data.h, 0.002)
        fuzzyCompare(out.hsvSaturation, data.s, 0.003)
        fuzzyCompare(out.hsvValue, data.v, 0.003)
        compare(out.a, 1)
    }

    function test_number_texts() {
        const saved = Texts.language
        Texts.language = 0
        compare(Texts.byteCount(0), "Zero KB")
        compare(Texts.byteCount(-5), "Zero KB")
        compare(Texts.byteCount(1500000000), "1.5 GB")
        compare(Texts.percent(0.426), "43%")
        compare(Texts.percent(1.2), "100%")
        Texts.language = 1
        compare(Texts.byteCount(1500000000), "1,5 Go")
        compare(Texts.percent(0.426), "43 %")
        compare(Texts.byteCount(380080000000), "380,08 Go")
        Texts.language = 2
        compare(Texts.percent(-0.2), "0 %")
        compare(Texts.byteCount(380080000000), "380,08 GB")
        compare(Texts.byteCount(0), "Cero KB")
        Texts.language = saved
    }

    // several values go into a text in one pass: a value's own "%1" or "%2"
    // is not a place for another value; a translation may put them in any
    // order; numbers read as they do joined to a string
    function test_args_data() {
        return [
            { tag: "in order", text: "%1 of %2 copied", values: ["1 GB", "2 GB"], want: "1 GB of 2 GB copied" },
            { tag: "a value holding placeholders", text: "%1: to the sync trash of %2 (deleted in %3)",
              values: ["50%2 off/%3%1.txt", "A", "B"], want: "50%2 off/%3%1.txt: to the sync trash of A (deleted in B)" },
            { tag: "reordered, twice", text: "%2 « %1 » %2", values: ["x", "y"], want: "y « x » y" },
            { tag: "numbers", text: "%1 left alone: %2", values: [12, 3000000], want: "12 left alone: 3000000" },
            { tag: "a place without a value, a lone sign", text: "%1 at 100% of %3", values: ["a"], want: "a at 100% of %3" },
        ]
    }
    function test_args(data) {
        compare(Texts.args(data.text, data.values), data.want)
    }

    // every symbol name the views are specified with has a glyph of its own
    function test_symbols_data() {
        const names = [
            "arrow.down.circle.fill", "arrow.down.doc.fill", "arrow.down.to.line", "arrow.left",
            "arrow.left.arrow.right", "arrow.right", "arrow.right.doc.on.clipboard", "arrow.triangle.2.circlepath",
            "arrow.triangle.2.circlepath.circle.fill", "bell.badge.fill", "bolt.badge.clock", "bolt.horizontal.fill",
            "bookmark.fill", "cable.connector", "chart.pie.fill", "checkmark.circle.fill", "checkmark.seal.fill",
            "checkmark.shield.fill", "checkmark.square.fill", "chevron.right", "circle.dashed", "cross.case.fill",
            "doc.on.doc.fill", "eject.fill", "envelope.fill", "eraser.fill", "exclamationmark.circle.fill",
            "exclamationmark.shield.fill", "exclamationmark.triangle.fill", "externaldrive",
            "externaldrive.badge.exclamationmark", "externaldrive.fill", "externaldrive.fill.badge.checkmark",
            "externaldrive.fill.badge.plus", "eye.fill", "eye.slash.fill", "flask.fill", "folder.badge.minus",
            "folder.badge.plus", "folder.fill", "gauge.with.dots.needle.67percent", "gear", "gearshape.fill",
            "info.circle.fill", "key.fill", "key.icloud.fill", "lock", "lock.doc.fill", "lock.fill", "lock.open.fill",
            "lock.rectangle.stack.fill", "lock.shield.fill", "macwindow", "magnifyingglass", "menubar.rectangle",
            "minus", "moon.zzz.fill", "pencil", "pencil.and.outline", "pencil.line", "play.fill", "plus", "power",
            "puzzlepiece.extension.fill", "questionmark", "square.split.2x1.fill", "square.stack.3d.up",
            "square.stack.3d.up.fill", "stethoscope", "stop.fill", "sunrise.fill", "tortoise.fill", "touchid",
            "trash.fill", "tray.and.arrow.down.fill", "waveform.badge.magnifyingglass", "wrench.adjustable.fill",
            "wrench.and.screwdriver.fill", "xmark"]
        return names.map(n => ({ tag: n, name: n }))
    }
    function test_symbols(data) {
        verify(Symbols.known(data.name))
        compare(Symbols.glyph(data.name).length, 1)
    }
    function test_unknown_symbol_shows_a_question_mark() {
        verify(!Symbols.known("no.such.symbol"))
        compare(Symbols.glyph("no.such.symbol"), Symbols.glyph("questionmark"))
    }
    function test_symbol_font_is_installed() {
        verify(Qt.fontFamilies().indexOf(Symbols.fontFamily) >= 0, "the Material Icons font is missing")
    }
}
