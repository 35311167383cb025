import QtQuick
import CorvanePro.Foundation

// A spring given as response and damping fraction. Qt Quick has no
// response-based spring, so it is drawn as an ease that overshoots as much
// as the damping lets it and settles in about one and a half responses.
NumberAnimation {
    property real response: 0.5
    property real dampingFraction: 0.78
    duration: Math.round(response * 1500)
    easing.type: dampingFraction >= 0.86 ? Easing.OutCubic : Easing.OutBack
    easing.overshoot: Math.max(0, (1 - dampingFraction) * 3.2)
}
