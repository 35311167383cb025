pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation
import CorvanePro.Core

// The set-up wizard, laid over the main window as a card: the current
// step's page (welcome, extension, disk access, options, done) and the
// navigation row with Back, the page dots and the forward button. The
// forward button of the last step calls finish; nothing else leaves.
//   startAtExtension: open at the extension step (a wizard brought back)
//   diskAccessStep, optionsStep: the indexes of those steps
//   model: AppModel; settings: AppSettings; setup: SetupAssistant
FocusScope {
    id: wizard
    objectName: "setupWizard"
    property bool startAtExtension: false
    property int diskAccessStep: 2
    property int optionsStep: 3
    property var model: null
    property var settings: null
    property var setup: null
    signal finish()

    property int step: 0
    property bool forward: true
    property bool ready: false
    readonly property int lastStep: optionsStep + 1
    readonly property bool extensionOn: !!model && model.extensionState === "enabled"
    focus: true

    function go(target) {
        forward = target > step
        step = Math.max(0, Math.min(lastStep, target))
    }
    function back() { go(step - 1) }
    function next() {
        if (step === lastStep) {
            finish()
            return
        }
        // the desktop's notifications need no permission: nothing to ask
        go(step + 1)
    }
    function forwardTitle() {
        if (step === lastStep)
            return qsTr("Start using %1").arg(AppInfo.displayName)
        if (step === 1 && !extensionOn)
            return qsTr("Skip for now")
        return qsTr("Continue")
    }
    function pageFor(index) {
        if (index === 0) return welcome
        if (index === 1) return extension
        if (index === diskAccessStep) return diskAccess
        if (index === optionsStep) return options
        return done
    }

    onStepChanged: if (ready) pages.replace(pageFor(step))
    Component.onCompleted: {
        if (startAtExtension)
            step = 1
        pages.push(pageFor(step), {}, StackView.Immediate)
        ready = true
        if (model && typeof model.checkExtension === "function")
            model.checkExtension()
    }
    Keys.onReturnPressed: next()
    Keys.onEnterPressed: next()

    // the window's content shows through, dimmed
    Rectangle { anchors.fill: parent; color: Theme.dark ? Qt.rgba(0.02, 0.03, 0.1, 0.55) : Qt.rgba(0.92, 0.94, 1, 0.55) }
    Rectangle { anchors.fill: parent; color: Qt.rgba(0, 0, 0, 0.15) }
    MouseArea { anchors.fill: parent; hoverEnabled: true; onWheel: (wheel) => wheel.accepted = true }

    Item {
        id: card
        objectName: "wizardCard"
        width: 680; height: 540
        anchors.centerIn: parent
        GlassBackground { anchors.fill: parent; cornerRadius: 36; tint: Theme.deepBluePalette; elevation: 2.2 }

        StackView {
            id: pages
            objectName: "stepArea"
            anchors.left: parent.left; anchors.right: parent.right; anchors.top: parent.top
            anchors.bottom: navigation.top; anchors.bottomMargin: 8
            clip: true
            replaceEnter: Transition {
                ParallelAnimation {
                    NumberAnimation { property: "x"; from: (wizard.forward ? 1 : -1) * pages.width; to: 0; duration: 450; easing.type: Easing.OutCubic }
                    NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 450 }
                }
            }
            replaceExit: Transition {
                ParallelAnimation {
                    NumberAnimation { property: "x"; from: 0; to: (wizard.forward ? -1 : 1) * pages.width; duration: 450; easing.type: Easing.OutCubic }
                    NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 450 }
                }
            }
        }

        Item {
            id: navigation
            objectName: "navigation"
            anchors.left: parent.left; anchors.right: parent.right
            anchors.leftMargin: 30; anchors.rightMargin: 30
            anchors.bottom: parent.bottom; anchors.bottomMargin: 26
            height: forwardButton.implicitHeight
            GlassButton {
                id: backButton
                objectName: "backButton"
                anchors.left: parent.left; anchors.verticalCenter: parent.verticalCenter
                visible: opacity > 0.01
                enabled: wizard.step >= 1
                opacity: wizard.step >= 1 ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 250 } }
                text: Texts.language < 0 ? "" : qsTr("Back")
                onClicked: wizard.back()
            }
            Row {
                objectName: "dots"
                // in the middle, unless a long forward title reaches it:
                // then in the middle of the room the two buttons leave
                readonly property real middle: (parent.width - width) / 2
                x: Math.round(middle + width + 12 <= forwardButton.x ? middle
                              : (backButton.width + forwardButton.x - width) / 2)
                anchors.verticalCenter: parent.verticalCenter
                spacing: 7
                Repeater {
                    model: wizard.lastStep + 1
                    Item {
                        id: dot
                        required property int index
                        objectName: "dot" + dot.index
                        readonly property bool current: dot.index === wizard.step
                        width: current ? 26 : 7; height: 7
                        Behavior on width { Spring { response: 0.55; dampingFraction: 0.85 } }
                        Rectangle {
                            anchors.fill: parent; radius: 3.5
                            color: Theme.alpha(Theme.primary, 0.18)
                            visible: !parent.current
                        }
                        Fill {
                            anchors.fill: parent; radius: 3.5
                            colors: Theme.deepBluePalette
                            from: Qt.point(0, height / 2); to: Qt.point(width, height / 2)
                            visible: parent.current
                        }
                    }
                }
            }
            GlowButton {
                id: forwardButton
                objectName: "forwardButton"
                anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter
                colors: wizard.step === wizard.lastStep ? Theme.greenPalette : Theme.deepBluePalette
                text: Texts.language < 0 ? "" : wizard.forwardTitle()
                onClicked: wizard.next()
            }
        }
    }

    Component { id: welcome; WelcomeStep {} }
    Component { id: extension; ExtensionStep { model: wizard.model; setup: wizard.setup } }
    Component { id: diskAccess; DiskAccessStep { setup: wizard.setup } }
    Component { id: options; OptionsStep { settings: wizard.settings } }
    Component { id: done; DoneStep { model: wizard.model } }
}
