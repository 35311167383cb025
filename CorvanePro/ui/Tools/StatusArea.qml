import QtQuick
import QtQuick.Layouts
import CorvanePro.Foundation
import CorvanePro.Tools
import CorvanePro.Core

// The status area under the pane, shared by every tool: the progress box
// while a tool runs; the outcome and the helper's note after a run;
// nothing (and no room) otherwise.
Item {
    id: root
    property var tools: null
    property string selected: "speed"
    readonly property var palette: Theme[ToolTable.paletteName(selected)]
    readonly property string form: tools ? PaneRules.statusForm(tools.running || "", tools.outcome || ({})) : ""
    readonly property bool hasProgress: !!tools && tools.progress !== undefined && tools.progress !== null
    readonly property bool canStop: !!tools && (tools.running, tools.helperStoppable, tools.canStop())
    // the helper's note: "approval", "problem" or ""
    readonly property string helperNote: form !== "outcome" ? ""
                                         : tools.helperNeedsApproval ? "approval"
                                         : (tools.helperProblem || "") !== "" ? "problem" : ""
    implicitHeight: form === "" ? 0 : column.implicitHeight
    visible: form !== ""

    // the banners fade in
    NumberAnimation { id: failureIn; target: failureBanner; property: "opacity"; from: 0; to: 1; duration: 300; easing.type: Easing.OutCubic }
    NumberAnimation { id: helperIn; target: helperBanner; property: "opacity"; from: 0; to: 1; duration: 300; easing.type: Easing.OutCubic }

    function stop() {
        if (tools.helperStoppable)
            tools.stopHelper()
        else
            tools.stopJob()
    }

    Column {
        id: column
        width: root.width
        spacing: 16

        Item {
            id: progressBox
            objectName: "progressBox"
            visible: root.form === "progress"
            width: parent.width
            height: visible ? progressRow.implicitHeight + 28 : 0
            // comes in from the bottom edge, fading in
            transform: Translate { id: progressShift }
            onVisibleChanged: if (visible) progressIn.restart()
            ParallelAnimation {
                id: progressIn
                NumberAnimation { target: progressBox; property: "opacity"; from: 0; to: 1; duration: 300; easing.type: Easing.OutCubic }
                Spring { target: progressShift; property: "y"; from: progressRow.implicitHeight + 28; to: 0; response: 0.5; dampingFraction: 0.86 }
            }
            GlassBackground { anchors.fill: parent; cornerRadius: 20; tint: root.palette; elevation: 0.6 }
            RowLayout {
                id: progressRow
                x: 14; y: 14
                width: parent.width - 28
                spacing: 16
                Item {
                    Layout.preferredWidth: 54; Layout.preferredHeight: 54
                    Spinner {
                        objectName: "spinner"
                        visible: !root.hasProgress
                        anchors.fill: parent; anchors.margins: 6
                        colors: root.palette; lineWidth: 4
                    }
                    CapacityRing {
                        objectName: "progressRing"
                        visible: root.hasProgress
                        anchors.fill: parent
                        fraction: root.hasProgress ? Math.max(0, Math.min(1, Number(root.tools.progress))) : 0
                        colors: root.palette; lineWidth: 6
                    }
                    Text {
                        objectName: "percentText"
                        visible: root.hasProgress
                        anchors.centerIn: parent
                        text: root.hasProgress ? Texts.percent(Number(root.tools.progress)) : ""
                        font.pointSize: 0.75 * 11.5; font.bold: true; font.family: Theme.roundedFamily
                        color: Theme.primary
                    }
                }
                Column {
                    Layout.fillWidth: true
                    spacing: 3
                    Text {
                        objectName: "stageText"
                        width: parent.width
                        text: root.tools ? root.tools.stage : ""
                        wrapMode: Text.Wrap
                        font.pointSize: 0.75 * 14; font.bold: true; font.family: Theme.roundedFamily
                        color: Theme.primary
                    }
                    Text {
                        objectName: "detailText"
                        width: parent.width
                        text: root.tools && root.tools.detail ? root.tools.detail
                                                              : qsTr("Do not unplug the drive.")
                        maximumLineCount: 1
                        elide: Text.ElideMiddle
                        font.pointSize: 0.75 * 12; font.weight: Font.Medium; font.family: Theme.roundedFamily
                        color: Theme.secondary
                    }
                }
                GlassButton {
                    objectName: "stopButton"
                    visible: root.canStop
                    compact: true
                    symbol: "stop.fill"
                    text: qsTr("Stop")
                    onClicked: root.stop()
                }
            }
        }

        Item {
            id: successBox
            objectName: "successBox"
            visible: root.form === "outcome" && !!root.tools.outcome.success
            width: parent.width
            height: visible ? Math.max(34, successText.implicitHeight) + 28 : 0
            // grows from 0.95 about its centre, fading in
            transformOrigin: Item.Center
            onVisibleChanged: if (visible) successIn.restart()
            ParallelAnimation {
                id: successIn
                NumberAnimation { target: successBox; property: "opacity"; from: 0; to: 1; duration: 300; easing.type: Easing.OutCubic }
                Spring { target: successBox; property: "scale"; from: 0.95; to: 1; response: 0.5; dampingFraction: 0.78 }
            }
            GlassBackground { anchors.fill: parent; cornerRadius: 20; tint: Theme.greenPalette; elevation: 0.6 }
            SafeBurst {
                id: burst
                x: 14; anchors.verticalCenter: parent.verticalCenter
                colors: Theme.greenPalette; size: 34
            }
            Text {
                id: successText
                objectName: "successText"
                anchors.left: burst.right; anchors.leftMargin: 12
                anchors.right: parent.right; anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                text: successBox.visible ? root.tools.outcome.text : ""
                wrapMode: Text.Wrap
                font.pointSize: 0.75 * 13.5; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                color: Theme.primary
            }
        }

        Banner {
            id: failureBanner
            objectName: "failureBanner"
            visible: root.form === "outcome" && !root.tools.outcome.success
            width: parent.width
            height: visible ? implicitHeight : 0
            onVisibleChanged: if (visible) failureIn.restart()
            readonly property bool access: visible && !!root.tools.needsDiskAccess
            colors: access ? Theme.amberPalette : Theme.redPalette
            symbol: access ? "lock.shield.fill" : "exclamationmark.triangle.fill"
            text: visible ? root.tools.outcome.text : ""
        }

        Banner {
            id: helperBanner
            objectName: "helperBanner"
            visible: root.helperNote !== ""
            width: parent.width
            height: visible ? implicitHeight : 0
            onVisibleChanged: if (visible) helperIn.restart()
            colors: root.helperNote === "approval" ? Theme.skyPalette : Theme.slatePalette
            symbol: "touchid"
            text: root.helperNote === "approval"
                  ? qsTr("Next time, no password for each tool: the disk-tools helper of %1 is switched off on this computer (the service “corvane-helper.socket” is masked). An administrator can switch it back on with “systemctl unmask corvane-helper.socket”, then “systemctl enable --now corvane-helper.socket”.").arg(AppInfo.displayName)
                  : root.helperNote === "problem"
                  ? qsTr("The helper is not available for the disk tools in this copy of the app, so the password is asked. The system said: %1")
                    .arg(root.tools.helperProblem)
                  : ""
        }
    }
}
