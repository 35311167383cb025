import QtQuick
import QtTest
import CorvanePro.Foundation
import "../../../CorvanePro/ui/Foundation/Geometry.js" as Geometry

// The status, capacity and drive components and the small views, driven
// through their inputs.
Item {
    id: root
    width: 600; height: 600

    Component { id: pill; StatusPill {} }
    Component { id: badge; SpeedBadge {} }
    Component { id: ring; CapacityRing { width: 60; height: 60 } }
    Component { id: bar; CapacityBar { width: 200 } }
    Component { id: dot; PulseDot {} }
    Component { id: glyph; DriveGlyph {} }
    Component { id: burst; SafeBurst {} }
    Component { id: gauge; LiquidGauge { width: 220; height: 220 } }
    Component { id: mark; AppMark { size: 40 } }
    Component { id: banner; Banner { width: 300 } }
    Component { id: glow; GlowButton { text: "Go" } }
    Component { id: aurora; AuroraBackground { width: 400; height: 200 } }
    Component { id: ticker; MotionTicker {} }
    Component { id: update; UpdateButton {} }
    Component { id: pop; PopText { text: "Corvane Lumbra" } }
    Component {
        id: tipped
        Item {
            width: 100; height: 40
            property alias area: area
            ToolTipArea { id: area; text: "Erase and start fresh" }
        }
    }

    TestCase {
        name: "Components"
        when: windowShown

        function init() { Texts.language = 0 }

        function hex(c) { return Qt.color(c).toString().toUpperCase() }

        function test_tooltip_only_where_the_pointer_can_reach() {
            var box = createTemporaryObject(tipped, root, { x: 10, y: 500 })
            mouseMove(box, 50, 20)
            tryVerify(function() { return !!box.area.tip && box.area.tip.opened }, 5000, "the tip opens where the pointer rests")
            // a window laid over it disables the column it stands in
            box.enabled = false
            verify(!box.area.wanted)
            tryVerify(function() { return !box.area.tip.opened }, 5000, "the tip closes under a window")
            mouseMove(box, 60, 21)
            verify(!box.area.wanted)
        }

        function test_status_pill_data() {
            return [
                { tag: "readWrite", status: "readWrite", palette: "#00E676", marker: "dot", live: true,
                  labels: ["Read & write", "Lecture et écriture", "Lectura y escritura"] },
                { tag: "readOnly", status: "readOnly", palette: "#FFB300", marker: "dot", live: false,
                  labels: ["Read-only", "Lecture seule", "Solo lectura"] },
                { tag: "systemReadOnly", status: "systemReadOnly", palette: "#FFB300", marker: "dot", live: false,
                  labels: ["Read-only (system driver)", "Lecture seule (pilote du système)", "Solo lectura (controlador del sistema)"] },
                { tag: "unmounted", status: "unmounted", palette: "#7C86A8", marker: "dot", live: false,
                  labels: ["Not mounted", "Non monté", "No montado"] },
                { tag: "lockedBitLocker", status: "lockedBitLocker", palette: "#FFB300", marker: "dot", live: false,
                  labels: ["Locked (BitLocker)", "Verrouillé (BitLocker)", "Bloqueado (BitLocker)"] },
                { tag: "error", status: "error", palette: "#FF4433", marker: "dot", live: false,
                  labels: ["Needs attention", "À vérifier", "Requiere atención"] },
                { tag: "working", status: "working", palette: "#22C3FF", marker: "spinner", live: false,
                  labels: ["Mounting…", "Mounting…", "Mounting…"] },
            ]
        }
        function test_status_pill(data) {
            for (var lang = 0; lang < 3; ++lang) {
                Texts.language = lang
                const p = createTemporaryObject(pill, root, { status: data.status, workingText: "Mounting…" })
                compare(hex(p.palette[0]), data.palette)
                compare(findChild(p, "label").text, data.labels[lang])
                verify(findChild(p, data.marker) !== null)
                if (data.marker === "dot")
                    compare(findChild(p, "dot").live, data.live)
            }
        }
        function test_status_pill_sizes() {
            const big = createTemporaryObject(pill, root, { status: "readOnly" })
            const small = createTemporaryObject(pill, root, { status: "readOnly", compact: true })
            compare(findChild(big, "dot").width, 25.2)
            compare(findChild(small, "dot").width, 19.6)
            compare(findChild(big, "label").font.pointSize, 9)
            compare(findChild(small, "label").font.pointSize, 8.25)
        }

        function test_speed_badge_rounds_and_reads_first() {
            const b = createTemporaryObject(badge, root, { read: 412.5, write: 97.49 })
            compare(b.text, "R 413 · W 97 MB/s")
            compare(b.tooltip, "Last speed test: read 413 MB/s, write 97 MB/s")
            Texts.language = 1
            compare(b.text, "L 413 · É 97 Mo/s")
            compare(b.tooltip, "Dernier test de vitesse : lecture 413 Mo/s, écriture 97 Mo/s")
            Texts.language = 2
            compare(b.text, "L 413 · E 97 MB/s")
            compare(b.tooltip, "Última prueba de velocidad: lectura 413 MB/s, escritura 97 MB/s")
            compare(Texts.speedFigure(-2.5), "-3")
            compare(Texts.speedFigure(NaN), "–")
        }

        function test_capacity_ring() {
            const r = createTemporaryObject(ring, root, { fraction: 0 })
            compare(r.trim, 0.001)            // a dot at the top
            r.fraction = 0.7                  // before the entrance settles
            const r2 = createTemporaryObject(ring, root, { fraction: 0.6 })
            compare(r2.shown, 0)              // starts at 0
            tryCompare(r2, "appeared", true, 5000)
            fuzzyCompare(r2.shown, 0.6, 0.0001)
            r2.fraction = 0.2
            tryVerify(() => Math.abs(r2.shown - 0.2) < 0.0001, 5000)
        }

        function test_capacity_bar() {
            const empty = createTemporaryObject(bar, root, { fraction: 0 })
            tryCompare(empty, "appeared", true, 5000)
            compare(findChild(empty, "fill").opacity, 0)
            const low = createTemporaryObject(bar, root, { fraction: 0.01 })
            tryCompare(low, "appeared", true, 5000)
            compare(low.height, 6)
            compare(low.fillWidth, 6)         // never narrower than a round dot
            verify(low.highlightShown)
            low.motionEnabled = false
            verify(!low.highlightShown)
            fuzzyCompare(low.shown, 0.01, 0.0001)
        }

        function test_pulse_dot_ring_needs_live_and_motion_data() {
            return [
                { tag: "live, motion", live: true, motion: true, ring: true },
                { tag: "live, still", live: true, motion: false, ring: false },
                { tag: "not live, motion", live: false, motion: true, ring: false },
            ]
        }
        function test_pulse_dot_ring_needs_live_and_motion(data) {
            const d = createTemporaryObject(dot, root, { live: data.live, motionEnabled: data.motion, size: 9 })
            compare(d.width, 25.2)
            compare(findChild(d, "ring").visible, data.ring)
        }

        function test_drive_glyph_data() {
            return [
                { tag: "floats, motion, live", floats: true, motion: true, live: true, lifted: true, still: -1 },
                { tag: "no float, live", floats: false, motion: true, live: true, lifted: false, still: -1 },
                { tag: "motion off, live", floats: true, motion: false, live: true, lifted: false, still: 1 },
                { tag: "not live", floats: true, motion: true, live: false, lifted: true, still: 0.5 },
            ]
        }
        function test_drive_glyph(data) {
            const g = createTemporaryObject(glyph, root, { floats: data.floats, motionEnabled: data.motion, live: data.live, size: 80 })
            compare(g.width, 88)
            compare(g.lifted, data.lifted)
            if (data.still >= 0)
                compare(g.lightOpacity, data.still)
            else   // a live light breathes with motion on, even when not floating
                tryVerify(() => g.lightOpacity < 0.99 && g.lightOpacity > 0.44, 3000)
        }

        function test_safe_burst_rings_follow_motion() {
            const on = createTemporaryObject(burst, root, { size: 40 })
            verify(findChild(on, "ring0") !== null && findChild(on, "ring1") !== null)
            const off = createTemporaryObject(burst, root, { size: 40, motionEnabled: false })
            compare(findChild(off, "ring0"), null)
            tryCompare(findChild(off, "tick"), "trim", 1, 5000)   // the tick still draws itself
        }

        function test_wave_shape() {
            const r = { x: 0, y: 0, width: 101, height: 50 }
            const top = Geometry.wavePoints(r, 1.3, 0, 0, 1)
            compare(top[1].y, 0)
            const bottom = Geometry.wavePoints(r, -0.2, 0, 0, 1)
            compare(bottom[1].y, 50)
            const pts = Geometry.wavePoints(r, 0.5, 0, 3, 1)
            compare(pts[0].x, 0); compare(pts[0].y, 50)
            compare(pts[pts.length - 2].x, 100)      // the samples stop short of maxX
            compare(pts[pts.length - 1].x, 101); compare(pts[pts.length - 1].y, 50)
            compare(pts.length, 51 + 2)
            // a width of 1 point or less divides by 1
            const thin = Geometry.wavePoints({ x: 0, y: 0, width: 0.5, height: 10 }, 0.5, 0, 1, 0.25)
            fuzzyCompare(thin[1].y, 5, 1e-9)
        }

        function test_liquid_gauge_amplitude() {
            compare(Geometry.gaugeAmplitude(0.004, 220), 0)
            compare(Geometry.gaugeAmplitude(0.996, 220), 0)
            fuzzyCompare(Geometry.gaugeAmplitude(0.5, 220), 6.16, 1e-9)
            fuzzyCompare(0.8 * Geometry.gaugeAmplitude(0.5, 220), 4.928, 1e-9)
            const g = createTemporaryObject(gauge, root, { fraction: 0.5, title: "50 %", subtitle: "free", motionEnabled: false })
            tryCompare(g, "appeared", true, 5000)
            compare(g.t, 0)                       // still: the timeline rests at 0
            fuzzyCompare(g.amplitude, 6.16, 1e-6)
            compare(findChild(g, "title").text, "50 %")
        }

        function test_check_shape() {
            const a = Geometry.checkPoints({ x: 0, y: 0, width: 100, height: 100 })
            compare([a[0].x, a[0].y, a[1].x, a[1].y, a[2].x, a[2].y], [0, 55, 36, 92, 100, 10])
            const b = Geometry.checkPoints({ x: 10, y: 20, width: 50, height: 40 })
            fuzzyCompare(b[0].y, 42, 1e-9); fuzzyCompare(b[1].x, 28, 1e-9); fuzzyCompare(b[1].y, 56.8, 1e-9)
            compare(b[2].x, 60); fuzzyCompare(b[2].y, 24, 1e-9)
        }

        function test_aurora_mesh_and_accents() {
            const p = Geometry.meshPoint(1, 1, 0)
            fuzzyCompare(p.x, 1 / 3 + 0.085 * Math.sin(8.5), 1e-6)
            fuzzyCompare(p.y, 1 / 3 + 0.085 * Math.cos(11.5), 1e-6)
            for (var c = 0; c < 4; ++c) {            // top and bottom rows slide only sideways
                compare(Geometry.meshPoint(c, 0, 37).y, 0)
                compare(Geometry.meshPoint(c, 3, 37).y, 1)
            }
            compare(Geometry.meshPoint(0, 2, 37).x, 0)
            compare(Geometry.meshPoint(3, 2, 37).x, 1)
            const plain = createTemporaryObject(aurora, root, { accent: [] })
            compare(hex(plain.firstTarget), "#0B2FD6")
            compare(hex(plain.lastTarget), "#1F55FF")
            const tinted = createTemporaryObject(aurora, root, { accent: Theme.auroraPalette, motionEnabled: false })
            compare(hex(tinted.firstTarget), "#6FF3FF")
            compare(hex(tinted.lastTarget), "#C56BFF")
            compare(tinted.t, 0)
        }

        // The shared clock ticks under 30 times a second while a tick costs
        // little, spreads its ticks out while each costs much processor time
        // (a large window rasterised without a graphics processor), and comes
        // back to its pace once they are cheap again.
        function test_clock_spreads_out_dear_ticks() {
            const t = createTemporaryObject(ticker, root)
            let dear = 0, ticks = 0
            t.ticked.connect(() => {
                ++ticks
                const end = Date.now() + dear
                while (Date.now() < end) {}
            })
            t.running = true
            tryVerify(() => ticks > 10 && t.interval <= 40, 10000, "cheap ticks at the full pace")
            // 150 ms of wall time per tick: on a busy machine that is still
            // 20 ms or more of this process's processor time
            dear = 150
            tryVerify(() => t.interval >= 200, 20000, "the clock slows down for dear ticks")
            verify(t.interval <= 400, "never fewer than 2.5 ticks a second: " + t.interval)
            const before = ticks
            tryVerify(() => ticks > before + 3, 5000, "it still ticks")
            dear = 0
            tryVerify(() => t.interval <= 40, 15000, "back to the full pace")
            t.running = false
        }

        function test_app_mark_entrance() {
            const m = createTemporaryObject(mark, root)
            const icon = findChild(m, "icon")
            compare(m.width, 40)
            compare(icon.width, 44)
            tryCompare(m, "appeared", true, 2000)
            tryCompare(icon, "rotation", 0, 5000)
            tryCompare(icon, "scale", 1, 5000)
            compare(icon.opacity, 1)
        }

        function test_banner_grows_with_its_text() {
            const brief = createTemporaryObject(banner, root, { text: "Short." })
            const lengthy = createTemporaryObject(banner, root, { text: "A much longer notice that needs several lines to be read in full, and never loses a word of it at all." })
            verify(lengthy.implicitHeight > brief.implicitHeight)
            const msg = findChild(lengthy, "message")
            compare(lengthy.implicitHeight, msg.parent.implicitHeight + 28)
        }

        function test_glow_button_disabled() {
            const g = createTemporaryObject(glow, root, { enabled: false })
            compare(g.opacity, 0.45)
            const e = createTemporaryObject(glow, root)
            compare(e.opacity, 1)
        }

        function test_update_button() {
            const checker = { hasUpdate: true, version: "2.0", url: "https://tevo.ca/r", notes: "" }
            const u = createTemporaryObject(update, root, { checker: checker })
            const b = findChild(u, "updateButton")
            compare(b.text, "Update 2.0")
            compare(b.symbol, "arrow.down.circle.fill")
            compare(hex(b.colors[0]), "#2EE86B")
            verify(b.compact)
            Texts.language = 1
            compare(b.text, "Mise à jour 2.0")
            Texts.language = 2
            compare(b.text, "Actualización 2.0")
            const none = createTemporaryObject(update, root, { checker: { hasUpdate: false, version: "", url: "", notes: "" } })
            tryCompare(findChild(none, "updateButton"), "visible", false, 5000)
        }

        function test_pop_text_sweeps_only_dark_with_motion() {
            const saved = Desktop.appearance
            Desktop.appearance = "light"
            const p = createTemporaryObject(pop, root)
            compare(p.sweepShown, false)
            Desktop.appearance = "dark"
            compare(p.sweepShown, true)
            p.motionEnabled = false
            compare(p.sweepShown, false)
            Desktop.appearance = saved
        }
    }
}
