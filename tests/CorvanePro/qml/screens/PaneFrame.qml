import QtQuick
import CorvanePro.Foundation
// The right column of the tools window around one pane: the glass of the
// panel, the tool's title and subtitle, the pane below.
Rectangle {
    id: frame
    property string toolTitle
    property string toolSubtitle
    property var palette: Theme.amberPalette
    default property alias pane: holder.data
    width: 640; height: 760
    color: Theme.dark ? "#141726" : "#EEF1F8"
    GlassBackground { anchors.fill: parent; anchors.margins: 8; cornerRadius: 34; tint: frame.palette; elevation: 2.2 }
    Column {
        x: 32; y: 30
        width: frame.width - 64
        spacing: 16
        Column {
            spacing: 3
            Text { text: frame.toolTitle; font.pixelSize: 24; font.weight: Font.Black; color: Theme.primary }
            Text { text: frame.toolSubtitle; font.pixelSize: 13; font.weight: Font.Medium; color: Theme.secondary }
        }
        Item { id: holder; width: parent.width; height: childrenRect.height }
    }
}
