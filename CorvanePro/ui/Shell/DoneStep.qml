import QtQuick
import CorvanePro.Foundation

// The wizard's last page: what happens next, depending on whether the
// extension is on.
//   model: AppModel (extensionState)
StepLayout {
    id: page
    objectName: "doneStep"
    property var model: null
    readonly property bool extensionOn: !!model && model.extensionState === "enabled"

    title: Texts.language < 0 ? "" : Texts.pick("You are all set", "Tout est prêt", "Todo está listo")
    subtitle: Texts.language < 0 ? "" : extensionOn
        ? Texts.pick("Plug in an NTFS drive: it shows up in the window, in the system tray and in the file manager.",
                     "Branchez un disque NTFS : il apparaît dans la fenêtre, dans la zone de notification et dans le gestionnaire de fichiers.",
                     "Conecte un disco NTFS: aparece en la ventana, en la bandeja del sistema y en el gestor de archivos.")
        : Texts.pick("Drives stay read-only until the extension is switched on. The pill at the top of the window brings you back here.",
                     "Les disques restent en lecture seule tant que l’extension n’est pas activée. La pastille en haut de la fenêtre vous ramène ici.",
                     "Los discos quedan en solo lectura hasta que se active la extensión. La pastilla en la parte superior de la ventana lo trae de vuelta aquí.")
    art: SafeBurst {
        objectName: "doneBurst"
        anchors.centerIn: parent
        size: 96
        colors: page.extensionOn ? Theme.greenPalette : Theme.amberPalette
    }
    Column {
        width: parent.width
        spacing: 9
        Repeater {
            model: Texts.language < 0 ? [] : [
                { symbol: "eject.fill", text: Texts.pick("Eject before unplugging. The window tells you when it is safe.",
                    "Éjectez avant de débrancher. La fenêtre vous indique quand c’est sûr.",
                    "Expulse antes de desconectar. La ventana le indica cuándo es seguro.") },
                { symbol: "lock.fill", text: Texts.pick("A drive that Windows hibernated, or that needs chkdsk, is mounted read-only and the app explains why.",
                    "Un disque mis en veille prolongée par Windows, ou à vérifier avec chkdsk, est monté en lecture seule et l’app explique pourquoi.",
                    "Un disco que Windows dejó en hibernación, o que necesita chkdsk, se monta en solo lectura y la app explica por qué.") },
                { symbol: "folder.fill", text: Texts.pick("Drives appear in the file manager like any other drive.",
                    "Les disques apparaissent dans le gestionnaire de fichiers comme n’importe quel disque.",
                    "Los discos aparecen en el gestor de archivos como cualquier otro disco.") } ]
            Item {
                width: parent.width
                height: Math.max(tip.implicitHeight, 18)
                SymbolIcon {
                    width: 18; y: 2
                    symbol: modelData.symbol; pointSize: 12; ink: Theme.deepBluePalette
                }
                Text {
                    id: tip
                    objectName: "tip" + index
                    x: 28; width: parent.width - 28
                    wrapMode: Text.Wrap
                    text: modelData.text
                    color: Theme.primary
                    font.pointSize: 0.75 * 12.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
                }
            }
        }
    }
}
