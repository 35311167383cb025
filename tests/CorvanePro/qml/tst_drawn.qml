import QtQuick
import QtTest
import Qt5Compat.GraphicalEffects
import CorvanePro.Foundation
import CorvanePro.Shell

// What the foundation's drawn pieces put on screen, pixel for pixel,
// beside the graphical effects they stand in for. It needs a scene graph
// that draws (OpenGL: a window under Xvfb, CorvanePro.QmlDrawn); under the
// software scene graph (the offscreen platform) neither side draws, and
// the cases skip.
Item {
    id: root
    width: 600; height: 600

    Component {
        id: fillBeside
        Row {
            id: pair
            property var colors: []
            property real fillOpacity: 1
            property real radius: 0
            property real w: 120
            property real h: 80
            // the gradient's line; the fill's own default where not given
            property bool lineGiven: false
            property point from: Qt.point(0, 0)
            property point to: Qt.point(w, h)
            property alias fill: ours
            property alias reference: theirs
            spacing: 10
            Fill {
                id: ours
                width: pair.w; height: pair.h
                radius: pair.radius; colors: pair.colors; fillOpacity: pair.fillOpacity
                Binding on from { when: pair.lineGiven; value: pair.from }
                Binding on to { when: pair.lineGiven; value: pair.to }
            }
            Item {
                id: theirs
                width: pair.w; height: pair.h
                Rectangle { id: shape; anchors.fill: parent; radius: pair.radius; visible: false }
                LinearGradient {
                    anchors.fill: parent
                    source: shape
                    start: pair.from; end: pair.to
                    gradient: PaletteGradient { colors: pair.colors; opacity: pair.fillOpacity }
                }
            }
        }
    }

    // a text's glow on black under the text, ours beside the effect's
    Component {
        id: glowBeside
        Row {
            id: gpair
            property string text: "Corvane"
            property int pixelSize: 26
            property color color: "white"
            property int radius: 8
            property real spread: 0.5
            property int style: Text.Raised
            property alias ours: oursBox
            property alias reference: theirsBox
            spacing: 10
            Rectangle {
                id: oursBox
                width: Math.ceil(oursText.width) + 24; height: Math.ceil(oursText.height) + 24; color: "black"
                Item {
                    anchors.fill: parent
                    Text {
                        id: oursText
                        x: 12; y: 12
                        text: gpair.text; font.pixelSize: gpair.pixelSize; font.bold: true
                        color: "white"; style: gpair.style; styleColor: Qt.rgba(0, 0, 0, 0.65)
                    }
                    TextGlow {
                        anchors.fill: oursText; source: oursText; z: -1
                        radius: gpair.radius; spread: gpair.spread; color: gpair.color
                    }
                }
            }
            Rectangle {
                id: theirsBox
                width: Math.ceil(theirsText.width) + 24; height: Math.ceil(theirsText.height) + 24; color: "black"
                Item {
                    anchors.fill: parent
                    Text {
                        id: theirsText
                        x: 12; y: 12
                        text: gpair.text; font.pixelSize: gpair.pixelSize; font.bold: true
                        color: "white"; style: gpair.style; styleColor: Qt.rgba(0, 0, 0, 0.65)
                    }
                    Glow {
                        anchors.fill: theirsText; source: theirsText; cached: true; z: -1
                        radius: gpair.radius; samples: 2 * gpair.radius + 1; spread: gpair.spread; color: gpair.color
                    }
                }
            }
        }
    }

    // an elliptical shade on black, ours beside the effect's
    Component {
        id: shadeBeside
        Row {
            id: spair
            property real w: 140
            property real h: 50
            property real hr: 60
            property real vr: 15
            property var positions: []
            property var colors: []
            property alias ours: oursShade
            property alias reference: theirsBox
            spacing: 10
            Rectangle {
                width: spair.w; height: spair.h; color: "black"
                RadialShade {
                    id: oursShade
                    anchors.fill: parent
                    horizontalRadius: spair.hr; verticalRadius: spair.vr
                    positions: spair.positions; colors: spair.colors
                }
            }
            Rectangle {
                id: theirsBox
                width: spair.w; height: spair.h; color: "black"
                RadialGradient {
                    anchors.fill: parent
                    horizontalRadius: spair.hr; verticalRadius: spair.vr
                    gradient: Gradient {
                        GradientStop { position: spair.positions[0]; color: spair.colors[0] }
                        GradientStop { position: spair.positions[1]; color: spair.colors[1] }
                        GradientStop { position: spair.positions[2]; color: spair.colors[2] }
                    }
                }
            }
        }
    }

    // a gradient through a text's glyphs on black, ours beside the
    // effect's; the line's ends in parts of the text's width and height
    Component {
        id: tintBeside
        Row {
            id: tpair
            property string text: "Corvane Lumbra"
            property int pixelSize: 26
            property int style: Text.Raised
            property rect line: Qt.rect(0, 0, 1, 0)
            property var positions: [0, 0.5, 1]
            property var colors: []
            property alias ours: oursTint
            property alias reference: theirsTint
            spacing: 10
            component Label: Text {
                x: 12; y: 12
                visible: false
                text: tpair.text; font.pixelSize: tpair.pixelSize; font.weight: Font.Black
                color: "white"; style: tpair.style; styleColor: Qt.rgba(0, 0, 0, 0.65)
            }
            component Stops: Gradient {
                GradientStop { position: tpair.positions[0]; color: tpair.colors[0] }
                GradientStop { position: tpair.positions[1]; color: tpair.colors[1] }
                GradientStop { position: tpair.positions[2]; color: tpair.colors[2] }
            }
            Rectangle {
                width: Math.ceil(oursText.width) + 24; height: Math.ceil(oursText.height) + 24; color: "black"
                Label { id: oursText }
                TextGradient {
                    id: oursTint
                    anchors.fill: oursText; source: oursText
                    start: Qt.point(tpair.line.x * width, tpair.line.y * height)
                    end: Qt.point(tpair.line.width * width, tpair.line.height * height)
                    gradient: Stops {}
                }
            }
            Rectangle {
                width: Math.ceil(theirsText.width) + 24; height: Math.ceil(theirsText.height) + 24; color: "black"
                Label { id: theirsText }
                LinearGradient {
                    id: theirsTint
                    anchors.fill: theirsText; source: theirsText
                    start: Qt.point(tpair.line.x * width, tpair.line.y * height)
                    end: Qt.point(tpair.line.width * width, tpair.line.height * height)
                    gradient: Stops {}
                }
            }
        }
    }

    // a light clipped to a rounded card, ours beside the effect's with
    // the card's shape as its source, on the same ground
    Component {
        id: lightBeside
        Row {
            id: lpair
            property real w: 200
            property real h: 120
            property real cornerRadius: 26
            property real dx: 0
            property real dy: 0
            property real hr: 140
            property real vr: 140
            // the card's two stops, as three
            property var positions: [0, 0.5, 1]
            property var colors: [Qt.rgba(1, 1, 1, 0.22), Qt.rgba(1, 1, 1, 0.11), Qt.rgba(1, 1, 1, 0)]
            property alias ours: oursBox
            property alias reference: theirsBox
            spacing: 10
            Rectangle {
                id: oursBox
                width: lpair.w + 20; height: lpair.h + 20; color: "#24407A"
                RadialShade {
                    x: 10; y: 10; width: lpair.w; height: lpair.h
                    horizontalOffset: lpair.dx; verticalOffset: lpair.dy
                    horizontalRadius: lpair.hr; verticalRadius: lpair.vr
                    positions: lpair.positions; colors: lpair.colors
                    clipped: true; cornerRadius: lpair.cornerRadius
                }
            }
            Rectangle {
                id: theirsBox
                width: lpair.w + 20; height: lpair.h + 20; color: "#24407A"
                Rectangle { id: card; x: 10; y: 10; width: lpair.w; height: lpair.h; radius: lpair.cornerRadius; visible: false }
                RadialGradient {
                    anchors.fill: card
                    horizontalOffset: lpair.dx; verticalOffset: lpair.dy
                    horizontalRadius: lpair.hr; verticalRadius: lpair.vr
                    gradient: Gradient {
                        GradientStop { position: lpair.positions[0]; color: lpair.colors[0] }
                        GradientStop { position: lpair.positions[1]; color: lpair.colors[1] }
                        GradientStop { position: lpair.positions[2]; color: lpair.colors[2] }
                    }
                    source: card
                }
            }
        }
    }

    // a round shape's fill and its shadow drawn as geometry, beside the
    // drop shadow effect over the same fill, on the same ground
    Component {
        id: dropBeside
        Row {
            id: dpair
            property real w: 120
            property real h: 6
            property real radius: 5
            property real dy: 2
            property var colors: Theme.mintPalette
            property color color: Qt.rgba(0, 0, 0, 0.5)
            property alias ours: oursBox
            property alias reference: theirsBox
            spacing: 10
            Rectangle {
                id: oursBox
                width: dpair.w + 60; height: dpair.h + 60; color: "#2A4C8F"
                Item {
                    x: 30; y: 30; width: dpair.w; height: dpair.h
                    SoftShadow {
                        anchors.fill: parent
                        cornerRadius: Math.min(width, height) / 2
                        radius: dpair.radius; verticalOffset: dpair.dy; color: dpair.color
                    }
                    Fill { anchors.fill: parent; radius: Math.min(width, height) / 2; colors: dpair.colors }
                }
            }
            Rectangle {
                id: theirsBox
                width: dpair.w + 60; height: dpair.h + 60; color: "#2A4C8F"
                Item {
                    x: 30; y: 30; width: dpair.w; height: dpair.h
                    Fill { id: shape; anchors.fill: parent; radius: Math.min(width, height) / 2; colors: dpair.colors; visible: false }
                    DropShadow {
                        anchors.fill: parent; source: shape
                        radius: dpair.radius; samples: 2 * dpair.radius + 1; verticalOffset: dpair.dy; color: dpair.color
                    }
                }
            }
        }
    }

    // a glass card's frost beside the three layers it stands for: the two
    // glass colours and the tint over them, on the same ground
    Component {
        id: frostBeside
        Row {
            id: fpair
            property var tint: []
            property real copies: 3
            property alias ours: ours
            property alias reference: theirs
            spacing: 10
            Rectangle {
                width: 140; height: 180; color: "#24407A"
                GlassBackground {
                    id: ours
                    x: 20; y: 20; width: 100; height: 140
                    tint: fpair.tint
                    elevation: fpair.copies > 2 ? 1 : 0
                }
            }
            Rectangle {
                id: theirs
                width: 140; height: 180; color: "#24407A"
                Item {
                    x: 20; y: 20; width: 100; height: 140
                    Rectangle {
                        anchors.fill: parent; radius: 26
                        color: Theme.dark ? Qt.rgba(0.17, 0.18, 0.24, 1 - Math.pow(0.25, fpair.copies))
                                          : Qt.rgba(0.96, 0.96, 0.98, 1 - Math.pow(0.1, fpair.copies))
                    }
                    Rectangle {
                        anchors.fill: parent; radius: 26
                        color: Theme.dark ? Qt.rgba(7 / 255, 14 / 255, 46 / 255, 0.78) : Qt.rgba(1, 1, 1, 0.62)
                    }
                    Fill {
                        anchors.fill: parent; radius: 26
                        visible: fpair.tint.length > 0
                        colors: visible ? [Theme.alpha(Theme.first(fpair.tint), Theme.dark ? 0.24 : 0.16),
                                           Theme.alpha(Theme.last(fpair.tint), Theme.dark ? 0.06 : 0.05)] : []
                    }
                }
            }
        }
    }

    // a shadow under its opaque card, the whole of it and covered, each
    // on the same ground
    Component {
        id: shadowBeside
        Row {
            id: spair
            property real w: 100
            property real h: 168
            property real cornerRadius: 26
            property real radius: 26
            property real dx: 0
            property real dy: 16
            property alias whole: whole
            property alias covered: covered
            spacing: 10
            component Card: Rectangle {
                id: card
                property alias shadow: shadow
                width: spair.w + 80; height: spair.h + 80
                color: "#2A4C8F"
                SoftShadow {
                    id: shadow
                    x: 40; y: 40; width: spair.w; height: spair.h
                    cornerRadius: spair.cornerRadius; radius: spair.radius
                    horizontalOffset: spair.dx; verticalOffset: spair.dy
                    color: Qt.rgba(0, 0, 0, 0.6)
                }
                Rectangle {
                    x: 40; y: 40; width: spair.w; height: spair.h
                    radius: spair.cornerRadius
                    color: "#D0D8F0"
                }
            }
            Card { id: whole }
            Card { id: covered; shadow.covered: true }
        }
    }

    // a tool tile drawn as it moves beside the same tile at rest, drawn
    // from its layers, each a fraction of a pixel off the window's grid as
    // most tiles of the dock are, on the same ground
    Component {
        id: tileBeside
        Row {
            id: tpair
            property real phase: 0.44
            property alias moving: movingGround
            property alias still: stillGround
            spacing: 10
            component Ground: Rectangle {
                id: ground
                property bool settled: false
                property alias tile: tile
                width: 170; height: 260
                color: "#24407A"
                ToolTile {
                    id: tile
                    x: 30 + tpair.phase; y: 30
                    width: 100.44; height: 168
                    kind: "speed"
                    motionEnabled: false
                    settled: ground.settled
                    windowX: tpair.x + ground.x + x
                }
            }
            Ground { id: movingGround }
            Ground { id: stillGround; settled: true }
        }
    }

    TestCase {
        name: "Drawn"
        when: windowShown

        function init() {
            if (GraphicsInfo.api === GraphicsInfo.Software)
                skip("the software scene graph draws neither geometry nor effects")
        }

        // Fill draws its shape as coloured triangles: the gradient's two or
        // three stops, the line it runs along, the bands beyond the line's
        // ends, the rounded corners and their smoothed edges come out as the
        // layered gradient effect draws them, point for point.
        function test_fill_draws_what_the_gradient_effect_draws_data() {
            return [
                { tag: "three colours, rounded, corner to corner", w: 120, h: 80, radius: 22,
                  colors: ["#FF2040", "#20E060", "#3050FF"] },
                { tag: "two colours at an opacity", w: 140, h: 60, radius: 10, fillOpacity: 0.6,
                  colors: ["#6FF3FF", "#C56BFF"] },
                { tag: "capsule, across", w: 160, h: 40, radius: 20, colors: Theme.deepBluePalette,
                  from: Qt.point(0, 20), to: Qt.point(160, 20) },
                { tag: "line inside the shape, flat beyond its ends", w: 120, h: 90, radius: 16,
                  colors: ["#FFFFFF", "#FF8000", "#000000"], from: Qt.point(40, 30), to: Qt.point(70, 55) },
                { tag: "square corners", w: 90, h: 90, radius: 0, colors: ["#00E676", "#00B0FF"] },
                { tag: "circle, upwards", w: 60, h: 60, radius: 30, colors: Theme.deepBluePalette,
                  from: Qt.point(30, 60), to: Qt.point(30, 0) },
            ]
        }
        function test_fill_draws_what_the_gradient_effect_draws(data) {
            const props = { w: data.w, h: data.h, radius: data.radius, colors: data.colors,
                            fillOpacity: data.fillOpacity === undefined ? 1 : data.fillOpacity }
            if (data.from !== undefined)
                Object.assign(props, { lineGiven: true, from: data.from, to: data.to })
            const p = createTemporaryObject(fillBeside, root, props)
            if (data.from === undefined)
                compare(p.fill.to, Qt.point(data.w, data.h), "the line ends at the bottom right corner by default")
            waitForRendering(p)
            const ours = grabImage(p.fill), theirs = grabImage(p.reference)
            compare(ours.width, theirs.width)
            // points inside the shape (off its smoothed edge) match closely,
            // points on or outside the edge within what smoothing differs by
            let inside = 0
            for (let y = 0.5; y < data.h; y += data.h / 13) {
                for (let x = 0.5; x < data.w; x += data.w / 17) {
                    const px = Math.floor(x), py = Math.floor(y)
                    const edge = distanceOutside(px + 0.5, py + 0.5, data.w, data.h, data.radius)
                    const tolerance = edge < -1.5 ? 4 : edge > 1.5 ? 2 : 80
                    if (edge < -1.5)
                        ++inside
                    for (const channel of ["red", "green", "blue"]) {
                        const a = ours[channel](px, py), b = theirs[channel](px, py)
                        verify(Math.abs(a - b) <= tolerance,
                               `${channel} at ${px},${py} (${edge.toFixed(1)} from the edge): ${a} against ${b}`)
                    }
                }
            }
            verify(inside > 100, "enough points inside the shape: " + inside)
        }
        // TextGlow works out on the processor what the Glow effect renders
        // in two passes: the same reach, the same strength near the glyphs
        // (the spread) and the same colour, around the text. Compared where
        // only the glow is drawn, outside the text's own rectangle (over the
        // glyphs, the two texts' smoothed edges differ by themselves), at
        // the reach and spread the titles use.
        function test_text_glow_draws_what_the_glow_effect_draws_data() {
            return [
                { tag: "the title's glow: a palette colour at a quarter", color: Qt.rgba(0x6F / 255, 0xF3 / 255, 1, 0.275) },
                { tag: "full colour, strengthened near the glyphs", color: "#FF8030" },
                { tag: "plain style, two words, smaller", color: "#FFFFFF", style: Text.Normal, text: "Drive glow",
                  pixelSize: 17 },
            ]
        }
        function test_text_glow_draws_what_the_glow_effect_draws(data) {
            const props = { color: data.color }
            for (const key of ["spread", "radius", "style", "text", "pixelSize"])
                if (data[key] !== undefined)
                    props[key] = data[key]
            const p = createTemporaryObject(glowBeside, root, props)
            waitForRendering(p)
            const ours = grabImage(p.ours), theirs = grabImage(p.reference)
            compare(ours.width, theirs.width)
            compare(ours.height, theirs.height)
            const text = p.ours.children[0].children[0]
            let lit = 0, sumOurs = 0, sumTheirs = 0
            for (let y = 0; y < ours.height; ++y) {
                for (let x = 0; x < ours.width; ++x) {
                    if (x >= text.x && x < text.x + text.width && y >= text.y && y < text.y + text.height)
                        continue
                    for (const channel of ["red", "green", "blue"]) {
                        const a = ours[channel](x, y), b = theirs[channel](x, y)
                        sumOurs += a
                        sumTheirs += b
                        if (b > 8)
                            ++lit
                        verify(Math.abs(a - b) <= 32, `${channel} at ${x},${y}: ${a} against ${b}`)
                    }
                }
            }
            verify(lit > 100, "enough of the glow lit around the text to compare: " + lit)
            // as strong in all: a glow of half or twice the strength is far out
            verify(Math.abs(sumOurs / sumTheirs - 1) < 0.12, `the glow's sum ${sumOurs} against ${sumTheirs}`)
        }

        // RadialShade draws the elliptical gradient of the RadialGradient
        // effect inside its ellipse, nothing outside it
        function test_radial_shade_draws_what_the_radial_gradient_draws_data() {
            return [
                { tag: "the drive glyph's ground shadow", w: 122, h: 40, hr: 51, vr: 10,
                  positions: [0, 0.55, 1], colors: [Qt.rgba(0, 0, 0, 0.55), Qt.rgba(0, 0, 0, 0.4), "transparent"] },
                { tag: "colours, wider than high", w: 160, h: 70, hr: 70, vr: 30,
                  positions: [0, 0.3, 1], colors: ["#FF8040", Qt.rgba(0.2, 0.6, 1, 0.6), "transparent"] },
                { tag: "taller than wide, stops out of order", w: 60, h: 120, hr: 25, vr: 55,
                  positions: [0.5, 0, 1], colors: ["#20E060", "#FFFFFF", Qt.rgba(0.2, 0.2, 1, 0)] },
            ]
        }
        function test_radial_shade_draws_what_the_radial_gradient_draws(data) {
            const p = createTemporaryObject(shadeBeside, root, { w: data.w, h: data.h, hr: data.hr, vr: data.vr,
                                                                positions: data.positions, colors: data.colors })
            waitForRendering(p)
            const ours = grabImage(p.ours), theirs = grabImage(p.reference)
            compare(ours.width, theirs.width)
            let inside = 0
            for (let y = 0; y < data.h; ++y) {
                for (let x = 0; x < data.w; ++x) {
                    const dx = (x + 0.5 - data.w / 2) / data.hr, dy = (y + 0.5 - data.h / 2) / data.vr
                    const s = Math.hypot(dx, dy)
                    if (s < 0.97)
                        ++inside
                    // on the ellipse's edge the gradient's last stop meets
                    // the triangles' edge: a pixel's coverage apart
                    const tolerance = s < 0.97 ? 3 : s > 1.03 ? 1 : 12
                    for (const channel of ["red", "green", "blue"]) {
                        const a = ours[channel](x, y), b = theirs[channel](x, y)
                        verify(Math.abs(a - b) <= tolerance, `${channel} at ${x},${y} (at ${s.toFixed(2)} of the radius): ${a} against ${b}`)
                    }
                }
            }
            verify(inside > 1000, "enough points inside the ellipse: " + inside)
        }

        // TextGradient colours the glyphs' cover with the gradient the
        // LinearGradient effect draws through them: the title's tint, the
        // sweep's band and a symbol's diagonal ink. Over the glyphs' edges
        // the two covers (the processor's outlines, the scene graph's)
        // differ a little by themselves; the sums of the colours show the
        // same gradient and strength.
        function test_text_gradient_draws_what_the_gradient_effect_draws_data() {
            const palette = Theme.auroraPalette
            const at = (i, a) => { const c = Qt.color(palette[i]); return Qt.rgba(c.r, c.g, c.b, a) }
            return [
                { tag: "the title's tint: the palette across at 0.38", line: Qt.rect(0, 0, 1, 0),
                  colors: [at(0, 0.38), at(1, 0.38), at(2, 0.38)] },
                { tag: "the sweep's band", line: Qt.rect(0.3, 0, 0.65, 0),
                  colors: ["transparent", Qt.rgba(1, 1, 1, 0.7), "transparent"] },
                { tag: "an ink, corner to corner, plain style", line: Qt.rect(0, 0, 1, 1), style: Text.Normal,
                  text: "Ink", pixelSize: 40, colors: ["#FF2040", "#20E060", "#3050FF"] },
            ]
        }
        function test_text_gradient_draws_what_the_gradient_effect_draws(data) {
            const props = { line: data.line, colors: data.colors }
            for (const key of ["style", "text", "pixelSize"])
                if (data[key] !== undefined)
                    props[key] = data[key]
            const p = createTemporaryObject(tintBeside, root, props)
            waitForRendering(p)
            const ours = grabImage(p.ours.parent), theirs = grabImage(p.reference.parent)
            compare(ours.width, theirs.width)
            compare(ours.height, theirs.height)
            let lit = 0, apart = 0
            const sumOurs = [0, 0, 0], sumTheirs = [0, 0, 0]
            const channels = ["red", "green", "blue"]
            for (let y = 0; y < ours.height; ++y) {
                for (let x = 0; x < ours.width; ++x) {
                    for (let k = 0; k < 3; ++k) {
                        const a = ours[channels[k]](x, y), b = theirs[channels[k]](x, y)
                        sumOurs[k] += a
                        sumTheirs[k] += b
                        if (b > 24) {
                            ++lit
                            apart += Math.abs(a - b)
                        }
                        // a glyph's edge: a part of a pixel's cover apart at most
                        verify(Math.abs(a - b) <= 64, `${channels[k]} at ${x},${y}: ${a} against ${b}`)
                    }
                }
            }
            verify(lit > 100, "enough of the glyphs lit to compare: " + lit)
            verify(apart / lit <= 8, "the lit points apart by " + (apart / lit).toFixed(2) + " levels on average")
            for (let k = 0; k < 3; ++k)
                verify(Math.abs(sumOurs[k] - sumTheirs[k]) <= 0.04 * Math.max(sumTheirs[k], 2000),
                       `${channels[k]}: the sum ${sumOurs[k]} against ${sumTheirs[k]}`)
        }

        // RadialShade clipped to its rounded rectangle draws what the
        // RadialGradient effect draws with that rectangle as its source:
        // the drive card's light under the pointer, wherever the pointer is
        function test_clipped_radial_shade_draws_what_the_masked_gradient_draws_data() {
            return [
                { tag: "the card's light, pointer at the top left corner", w: 200, h: 120, dx: -100, dy: -60, hr: 140, vr: 140 },
                { tag: "the card's light, pointer at the middle", w: 200, h: 120, dx: 0, dy: 0, hr: 140, vr: 140 },
                { tag: "pointer at the right edge, a small light", w: 160, h: 160, dx: 80, dy: 10, hr: 60, vr: 60 },
                { tag: "three stops, square corners", w: 120, h: 90, cornerRadius: 0, dx: 20, dy: -10, hr: 80, vr: 50,
                  positions: [0, 0.4, 1], colors: [Qt.rgba(1, 0.5, 0.2, 0.8), Qt.rgba(0.2, 0.6, 1, 0.5), "transparent"] },
            ]
        }
        function test_clipped_radial_shade_draws_what_the_masked_gradient_draws(data) {
            const props = { w: data.w, h: data.h, dx: data.dx, dy: data.dy, hr: data.hr, vr: data.vr }
            if (data.cornerRadius !== undefined)
                props.cornerRadius = data.cornerRadius
            if (data.positions !== undefined)
                Object.assign(props, { positions: data.positions, colors: data.colors })
            const p = createTemporaryObject(lightBeside, root, props)
            waitForRendering(p)
            const ours = grabImage(p.ours), theirs = grabImage(p.reference)
            compare(ours.width, theirs.width)
            const r = data.cornerRadius === undefined ? 26 : data.cornerRadius
            let lit = 0
            for (let y = 0; y < ours.height; ++y) {
                for (let x = 0; x < ours.width; ++x) {
                    const edge = distanceOutside(x - 10 + 0.5, y - 10 + 0.5, data.w, data.h, r)
                    // inside, and outside the card (its corners and beyond)
                    // close; on the smoothed edge within a pixel's share
                    const tolerance = edge < -1.5 ? 3 : edge > 1.5 ? 1 : 24
                    for (const channel of ["red", "green", "blue"]) {
                        const a = ours[channel](x, y), b = theirs[channel](x, y)
                        verify(Math.abs(a - b) <= tolerance, `${channel} at ${x},${y} (${edge.toFixed(1)} from the edge): ${a} against ${b}`)
                    }
                    if (edge < -1.5 && theirs.red(x, y) > 0x24 + 8)
                        ++lit
                }
            }
            verify(lit > 500, "enough of the card lit to compare: " + lit)
        }

        // A capsule's or a disc's shadow drawn as geometry under its fill
        // shows what the DropShadow effect over the fill shows: the
        // capacity bar's and the safe-to-unplug mark's
        function test_round_shadow_shows_what_the_drop_shadow_shows_data() {
            return [
                { tag: "the capacity bar", w: 120, h: 6, radius: 5, dy: 2, colors: Theme.mintPalette,
                  color: Qt.rgba(0x00 / 255, 0xC8 / 255, 0x96 / 255, 0.5), within: 8 },
                // a disc smaller than the blur's reach: the fall-off across a
                // straight edge overstates it a little
                { tag: "the capacity bar at its narrowest, a dot", w: 6, h: 6, radius: 5, dy: 2, colors: Theme.amberPalette,
                  color: Qt.rgba(1, 0.6, 0, 0.5), within: 12 },
                { tag: "the safe mark's disc", w: 38, h: 38, radius: 10, dy: 4, colors: Theme.greenPalette,
                  color: Qt.rgba(0.2, 0.9, 0.4, 0.7), within: 8 },
            ]
        }
        function test_round_shadow_shows_what_the_drop_shadow_shows(data) {
            const p = createTemporaryObject(dropBeside, root, { w: data.w, h: data.h, radius: data.radius, dy: data.dy,
                                                               colors: data.colors, color: data.color })
            waitForRendering(p)
            const ours = grabImage(p.ours), theirs = grabImage(p.reference)
            compare(ours.width, theirs.width)
            const ground = [0x2A, 0x4C, 0x8F]
            let shaded = 0, most = 0
            for (let y = 0; y < ours.height; ++y) {
                for (let x = 0; x < ours.width; ++x) {
                    const edge = distanceOutside(x - 30 + 0.5, y - 30 + 0.5, data.w, data.h, Math.min(data.w, data.h) / 2)
                    let deep = 0
                    ;["red", "green", "blue"].forEach((channel, k) => {
                        const a = ours[channel](x, y), b = theirs[channel](x, y)
                        // the fill's own smoothed edge aside
                        if (Math.abs(edge) > 1.5)
                            most = Math.max(most, Math.abs(a - b))
                        verify(Math.abs(a - b) <= 24, `${channel} at ${x},${y} (${edge.toFixed(1)} from the edge): ${a} against ${b}`)
                        deep = Math.max(deep, Math.abs(b - ground[k]))
                    })
                    if (edge > 1.5 && deep > 6)
                        ++shaded
                }
            }
            verify(shaded > 20, "enough of the shadow shows beside the shape to compare: " + shaded)
            // a shadow of another reach or offset is tens of levels off
            verify(most <= data.within, "points off the shape's edge apart by up to " + most)
        }

        // The glass card's frost is one fill worked out from the glass's two
        // colours and the tint laid over them: inside the card (off its
        // smoothed edge, and above the sheen's and border's own reach: the
        // card's lower half, away from the sides) it shows what the three
        // layers showed
        function test_glass_frost_shows_what_its_three_layers_showed_data() {
            return [
                { tag: "tinted", tint: ["#FF2D87", "#8E3BFF"], copies: 3 },
                { tag: "tinted, three colours", tint: Theme.deepBluePalette, copies: 3 },
                { tag: "untinted, flat", tint: [], copies: 2 },
            ]
        }
        function test_glass_frost_shows_what_its_three_layers_showed(data) {
            const p = createTemporaryObject(frostBeside, root, { tint: data.tint, copies: data.copies })
            waitForRendering(p)
            const ours = grabImage(p.ours.parent), theirs = grabImage(p.reference)
            compare(ours.width, theirs.width)
            let compared = 0
            for (let y = 20 + 72; y < 20 + 140 - 4; y += 3) {
                for (let x = 20 + 4; x < 20 + 100 - 4; x += 3) {
                    if (distanceOutside(x - 20 + 0.5, y - 20 + 0.5, 100, 140, 26) > -2)
                        continue
                    ++compared
                    for (const channel of ["red", "green", "blue"]) {
                        const a = ours[channel](x, y), b = theirs[channel](x, y)
                        verify(Math.abs(a - b) <= 2, `${channel} at ${x},${y}: ${a} against ${b}`)
                    }
                }
            }
            verify(compared > 200, "enough points inside the card: " + compared)
        }

        // A covered shadow leaves out what lies under its opaque card: the
        // window shows the same as with the whole shadow, on every side,
        // whatever the offsets (a ring left out that showed beside or below
        // the card would be seen here)
        function test_covered_shadow_shows_what_the_whole_shadow_shows_data() {
            return [
                { tag: "a glass card's, lowered", w: 100, h: 168, cornerRadius: 26, radius: 26, dx: 0, dy: 16 },
                { tag: "a glass card's edge", w: 100, h: 168, cornerRadius: 26, radius: 2, dx: 0, dy: 1 },
                { tag: "an icon square's", w: 58, h: 58, cornerRadius: 21, radius: 8, dx: 0, dy: 5 },
                { tag: "moved up and to the left", w: 120, h: 70, cornerRadius: 12, radius: 30, dx: -9, dy: -6 },
                { tag: "a capsule's", w: 140, h: 36, cornerRadius: 18, radius: 16, dx: 0, dy: 8 },
            ]
        }
        function test_covered_shadow_shows_what_the_whole_shadow_shows(data) {
            const p = createTemporaryObject(shadowBeside, root, { w: data.w, h: data.h, cornerRadius: data.cornerRadius,
                                                                 radius: data.radius, dx: data.dx, dy: data.dy })
            waitForRendering(p)
            compareShadows(p)
        }
        // a shadow that went (its colour clear: nothing drawn) and came
        // back is drawn again whole, covered or not
        function test_a_shadow_that_went_is_drawn_again_when_it_comes_back() {
            const p = createTemporaryObject(shadowBeside, root)
            waitForRendering(p)
            for (const card of [p.whole, p.covered])
                card.shadow.color = "transparent"
            waitForRendering(p)
            for (const card of [p.whole, p.covered])
                card.shadow.color = Qt.rgba(0, 0, 0, 0.6)
            waitForRendering(p)
            compareShadows(p)
        }
        function compareShadows(p) {
            const whole = grabImage(p.whole), covered = grabImage(p.covered)
            compare(whole.width, covered.width)
            let shaded = 0, apart = 0, first = ""
            for (let y = 0; y < whole.height; ++y) {
                for (let x = 0; x < whole.width; ++x) {
                    for (const channel of ["red", "green", "blue"]) {
                        const a = covered[channel](x, y), b = whole[channel](x, y)
                        if (Math.abs(a - b) > 1 && apart++ === 0)
                            first = `${channel} at ${x},${y}: ${a} against ${b}`
                    }
                    if (whole.red(x, y) < 0x2A - 4)
                        ++shaded
                }
            }
            compare(apart, 0, "points apart by more than one level, the first " + first)
            verify(shaded > 200, "enough of the shadow shows beside the card to compare: " + shaded)
        }

        // A tile at rest draws its glass, glow and square from layers laid
        // on the window's pixel grid: the same as the tile drawn as it
        // moves, shadows and all, at every point (a layer laid half a
        // pixel off, or too small for a shadow, is seen here)
        function test_tile_at_rest_shows_what_it_draws_moving_data() {
            return [
                { tag: "a fraction of a pixel right of the grid", phase: 0.44 },
                { tag: "on the grid", phase: 0 },
                { tag: "all but a pixel right", phase: 0.89 },
            ]
        }
        function test_tile_at_rest_shows_what_it_draws_moving(data) {
            const p = createTemporaryObject(tileBeside, root, { phase: data.phase })
            for (const g of [p.moving, p.still])
                compare(g.tile.windowX, g.tile.mapToItem(null, 0, 0).x, "the tile's place in the window")
            verify(p.still.tile.still && !p.moving.tile.still)
            waitForRendering(p)
            const moving = grabImage(p.moving), still = grabImage(p.still)
            compare(moving.width, still.width)
            let apart = 0, first = "", drawn = 0
            for (let y = 0; y < moving.height; ++y) {
                for (let x = 0; x < moving.width; ++x) {
                    for (const channel of ["red", "green", "blue"]) {
                        const a = still[channel](x, y), b = moving[channel](x, y)
                        if (Math.abs(a - b) > 3 && apart++ === 0)
                            first = `${channel} at ${x},${y}: ${a} against ${b}`
                    }
                    if (Math.abs(moving.blue(x, y) - 0x7A) > 8)
                        ++drawn
                }
            }
            compare(apart, 0, "points apart by more than three levels, the first " + first)
            verify(drawn > 10000, "enough of the tile drawn to compare: " + drawn)
        }

        // signed distance of a point from a rounded rectangle's edge, outside positive
        function distanceOutside(x, y, w, h, r) {
            const qx = Math.abs(x - w / 2) - (w / 2 - r), qy = Math.abs(y - h / 2) - (h / 2 - r)
            return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r
        }
    }
}
