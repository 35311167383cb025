pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation
import CorvanePro.Shell

// One tile of the tool dock: the tool's symbol on a glossy gradient square
// with a glow behind it, its title and subtitle. It lifts, tilts its icon
// and brightens under the pointer; with motion on its glow breathes,
// started index × 0.45 s after it appears.
AbstractButton {
    id: tile
    property string kind: "copy"
    property int index: 0
    property bool motionEnabled: Theme.motionFor(Window.window)
    property bool breathe: false
    // set by the dock once the tile has come in and stands still
    property bool settled: false
    // where the tile's left edge lies in the window: the layers below are
    // laid on its pixel grid
    property real windowX: 0
    readonly property real pixelPhase: windowX - Math.floor(windowX)
    readonly property bool hovering: hovered
    readonly property var tilePalette: Theme[ShellRules.toolPaletteName(kind)]
    readonly property string title: Texts.language < 0 ? "" : ShellRules.toolTitle(kind)
    readonly property string subtitle: Texts.language < 0 ? "" : ShellRules.toolSubtitle(kind)
    // 0 at rest, 1 hovered; everything that follows the pointer reads it
    property real lift: hovering ? 1 : 0
    Behavior on lift { Spring { response: 0.35; dampingFraction: 0.6 } }
    // the breath: 0 ... 1, swinging while breathe is set, on the shared
    // decoration clock while the window is on screen
    readonly property bool onScreen: Theme.onScreen(Window.window)
    readonly property real breath: {
        const s = clock.elapsed - 0.45 * tile.index
        if (s <= 0)
            return 0
        const p = (s % 4.8) / 2.4
        const x = p < 1 ? p : 2 - p
        return x < 0.5 ? 2 * x * x : 1 - 2 * (1 - x) * (1 - x)
    }
    MotionTicker {
        id: clock
        objectName: "breathTicker"
        running: tile.breathe && tile.motionEnabled && tile.visible && tile.onScreen
    }

    hoverEnabled: true
    implicitHeight: Math.max(168, implicitContentHeight + 32)
    scale: pressed ? 0.95 : 1
    Behavior on scale { Spring { response: 0.22; dampingFraction: 0.6 } }
    ToolTipArea { text: tile.subtitle }

    Component.onCompleted: if (motionEnabled) breathe = true

    // At rest nothing of the tile changes from one tick of the decoration
    // clock to the next but its glow: the glass with its shadows, and the
    // symbol's square with its shadow, are then each drawn once into a
    // layer, and a frame draws the two textures instead of their rings and
    // fills again; lifted under the pointer they are drawn as they move.
    // Each layer's left edge lies on the window's pixel grid and its
    // content at its own place, so the texture is laid pixel for pixel
    // where the tile would draw. The texts are drawn as they are: glyphs
    // drawn into a clear layer come out a shade apart at their edges.
    readonly property bool still: settled && lift === 0
    // the glass layer's room for the shadows at rest: the large one's three
    // deviations to the sides and above, and its offset below
    readonly property int glassSide: 26
    readonly property int glassAbove: 10
    readonly property int glassBelow: 42
    background: Item {
        Item {
            x: -tile.glassSide - tile.pixelPhase; y: -tile.glassAbove
            width: Math.ceil(tile.width + tile.pixelPhase) + 2 * tile.glassSide
            height: Math.ceil(tile.height) + tile.glassAbove + tile.glassBelow
            layer.enabled: tile.still
            GlassBackground {
                x: tile.glassSide + tile.pixelPhase; y: tile.glassAbove - 6 * tile.lift
                width: tile.width; height: tile.height
                cornerRadius: 26
                tint: tile.tilePalette
                elevation: 1 + 0.8 * tile.lift
            }
        }
        // the glow over the glass and under the face, centred on the
        // symbol's square: the palette's disc blurred, drawn once into a
        // layer of its own; breathing changes only its opacity and scale,
        // which the window applies to that texture
        Item {
            objectName: "glow"
            width: 126; height: 126
            x: (parent.width - width) / 2; y: 16 + 30 - 6 * tile.lift - height / 2
            readonly property real restOpacity: tile.breathe && tile.motionEnabled ? 0.25 + 0.30 * tile.breath : 0.25
            opacity: tile.hovering ? 0.85 : restOpacity
            scale: tile.breathe && tile.motionEnabled ? 0.92 + 0.20 * tile.breath : 0.92
            layer.enabled: tile.settled
            layer.smooth: true
            SoftShadow {
                anchors.centerIn: parent
                width: 58; height: 58
                cornerRadius: 29
                radius: 36
                color: Theme.first(tile.tilePalette)
                endColor: Theme.last(tile.tilePalette)
            }
        }
    }
    contentItem: TileContent {}

    // the symbol on its square (the glow is the background's), then the title
    component TileContent: Item {
        implicitHeight: column.implicitHeight
        Column {
            id: column
            y: 16 - 6 * tile.lift
            x: 4; width: parent.width - 8
            spacing: 10
            Item {
                id: icon
                width: 60; height: 60
                anchors.horizontalCenter: parent.horizontalCenter
                // the square with its shadow and symbol: at rest drawn once
                // into a layer (its left edge on the window's pixel grid,
                // the square at its own place), lifted drawn as it moves
                Item {
                    id: faceLayer
                    // the shadow's reach around the square, and its offset below
                    readonly property int margin: 10
                    readonly property int below: 6
                    readonly property real phase: {
                        const left = tile.windowX + tile.leftPadding + column.x + icon.x
                        return left - Math.floor(left)
                    }
                    x: -margin - phase; y: -margin
                    width: icon.width + 2 * margin + 1; height: icon.height + 2 * margin + below
                    layer.enabled: tile.still
                    Item {
                        id: face
                        x: faceLayer.margin + faceLayer.phase; y: faceLayer.margin
                        width: icon.width; height: icon.height
                        rotation: -6 * tile.lift
                        scale: 1 + 0.1 * tile.lift
                        // the square's shadow as geometry (no layer rendered
                        // for it); the square is opaque, so the copy of it a
                        // drop shadow drew beneath it never showed
                        SoftShadow {
                            anchors.fill: square
                            cornerRadius: 21
                            radius: 8 + 8 * tile.lift
                            verticalOffset: 5 + 4 * tile.lift
                            color: Theme.alpha(Theme.first(tile.tilePalette), 0.45 + 0.35 * tile.lift)
                            covered: true
                        }
                        Item {
                            id: square
                            anchors.fill: parent
                            Fill { anchors.fill: parent; radius: 21; colors: tile.tilePalette }
                            Rectangle {
                                anchors.fill: parent; radius: 21
                                gradient: Gradient {
                                    GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.4) }
                                    GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0) }
                                }
                                border.width: 0.8; border.color: Qt.rgba(1, 1, 1, 0.35)
                            }
                        }
                        SymbolIcon {
                            anchors.centerIn: parent
                            symbol: ShellRules.toolSymbol(tile.kind)
                            pointSize: 27
                            color: "white"
                        }
                    }
                }
            }
            Column {
                width: parent.width
                spacing: 3
                FontMetrics { id: titleMetrics; font.pointSize: 0.75 * 13; font.weight: Font.Black; font.family: Theme.roundedFamily }
                Text {
                    objectName: "title"
                    width: parent.width
                    text: tile.title
                    // wraps onto a second line first; only what still does
                    // not fit in two lines shrinks, down to 0.8 of its size
                    height: 2 * titleMetrics.height
                    verticalAlignment: Text.AlignBottom
                    fontSizeMode: Text.Fit
                    minimumPointSize: 0.75 * 13 * 0.8
                    font.pointSize: 0.75 * 13
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                    font.weight: Font.Black; font.family: Theme.roundedFamily
                    color: Theme.dark ? "white" : Colors.hsbComponents(Theme.last(tile.tilePalette))
                    style: Text.Raised
                    styleColor: Theme.alpha(Theme.first(tile.tilePalette), 0.25 + 0.3 * tile.lift)
                }
                FontMetrics { id: subtitleMetrics; font: subtitleText.font }
                Text {
                    id: subtitleText
                    objectName: "subtitle"
                    width: parent.width
                    text: tile.subtitle
                    // three lines: what does not fit in them shrinks, down to
                    // 0.8 of its size, as the title does in its two
                    height: 3 * subtitleMetrics.height
                    fontSizeMode: Text.Fit
                    minimumPointSize: 0.75 * 9.5 * 0.8
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    elide: Text.ElideRight
                    font.pointSize: 0.75 * 9.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
                    color: Theme.alpha(Theme.primary, 0.78)
                }
            }
        }
    }
}
