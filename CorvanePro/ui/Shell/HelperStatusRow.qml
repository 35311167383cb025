import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation

// Whether the privileged helper is set up, and the button that sets it up
// while it is not. It asks for the helper's status when it shows and every
// 2 s while it shows.
//   setup: SetupAssistant (helperState, helperProblem, helperEnabled,
//          settingUpHelper, serviceManager, refreshHelper(), setUpHelper())
Column {
    id: row
    property var setup: null
    readonly property bool enabledHelper: !!setup && setup.helperEnabled
    readonly property string state: setup ? setup.helperState : "unknown"
    readonly property string problem: setup ? setup.helperProblem : ""
    spacing: 8
    width: 420

    function noteText() {
        if (enabledHelper)
            return Texts.pick("Format and Defragment go through the helper, running in the background.",
                              "Formater et Défragmenter passent par l’assistant, qui tourne en arrière-plan.",
                              "Formatear y Desfragmentar pasan por el asistente, que funciona en segundo plano.")
        const systemd = !setup || setup.serviceManager
        return Texts.pick("Format and Defragment ask for the administrator password at every run. To use the helper instead, set it up: ",
                          "Formater et Défragmenter demandent le mot de passe administrateur à chaque fois. Pour passer par l’assistant, configurez-le : ",
                          "Formatear y Desfragmentar piden la contraseña de administrador cada vez. Para usar el asistente, configúrelo: ")
             + (systemd
                ? Texts.pick("the system service “corvane-helper.socket” is enabled with administrator rights (pkexec).",
                             "le service système « corvane-helper.socket » est activé avec les droits d’administrateur (pkexec).",
                             "el servicio del sistema «corvane-helper.socket» se activa con derechos de administrador (pkexec).")
                : Texts.pick("without systemd, the helper is started directly, as root, with administrator rights (pkexec).",
                             "sans systemd, l’assistant est lancé directement, en root, avec les droits d’administrateur (pkexec).",
                             "sin systemd, el asistente se inicia directamente, como root, con derechos de administrador (pkexec)."))
    }

    Timer {
        interval: 2000; repeat: true
        running: row.visible && !!row.setup
        onTriggered: row.setup.refreshHelper()
    }
    Component.onCompleted: if (setup) setup.refreshHelper()

    Item {
        width: parent.width
        height: Math.max(icon.height, note.implicitHeight, button.visible ? button.implicitHeight : 0)
        SymbolIcon {
            id: icon
            objectName: "helperIcon"
            anchors.verticalCenter: parent.verticalCenter
            symbol: "lock.shield.fill"; pointSize: 18
            ink: row.enabledHelper ? Theme.greenPalette : Theme.amberPalette
        }
        Text {
            id: note
            objectName: "helperNote"
            anchors.left: icon.right; anchors.leftMargin: 10
            anchors.right: button.visible ? button.left : parent.right
            anchors.rightMargin: button.visible ? 10 : 0
            anchors.verticalCenter: parent.verticalCenter
            wrapMode: Text.Wrap
            text: Texts.language < 0 ? "" : row.noteText()
            color: Theme.primary
            font.pointSize: 0.75 * 13; font.weight: Font.Medium; font.family: Theme.roundedFamily
        }
        GlassButton {
            id: button
            objectName: "setUpHelperButton"
            anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter
            visible: !row.enabledHelper
            enabled: !!row.setup && !row.setup.settingUpHelper
            compact: true
            text: Texts.language < 0 ? "" : Texts.pick("Set up the helper…", "Configurer l’assistant…", "Configurar el asistente…")
            onClicked: row.setup.setUpHelper()
        }
    }
    TextEdit {
        objectName: "helperStatus"
        width: parent.width
        readOnly: true; selectByMouse: true
        wrapMode: TextEdit.Wrap
        text: (Texts.language < 0 ? "" : Texts.pick("Helper: ", "Assistant : ", "Asistente: "))
              + row.state + (row.problem !== "" ? " · " + row.problem : "")
        color: Theme.secondary
        font.pointSize: 0.75 * 11; font.weight: Font.Medium; font.family: Theme.roundedFamily
    }
}
