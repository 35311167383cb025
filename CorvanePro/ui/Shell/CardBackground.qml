import QtQuick
import CorvanePro.Foundation

// The ground of a card row: a faint fill of the primary colour with a
// thin border inside the same rounded shape.
Rectangle {
    radius: 16
    color: Theme.alpha(Theme.primary, 0.05)
    border.width: 0.8
    border.color: Theme.alpha(Theme.primary, 0.08)
}
