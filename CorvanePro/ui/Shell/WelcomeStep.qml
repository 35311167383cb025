import QtQuick
import CorvanePro.Foundation

// The wizard's first page: the mark and two safety notes.
StepLayout {
    objectName: "welcomeStep"
    title: Texts.language < 0 ? "" : Texts.pick("Welcome to ", "Bienvenue dans ", "Bienvenido a ") + appDisplayName
    subtitle: Texts.language < 0 ? "" : Texts.pick("Read and write Windows NTFS drives on your computer.",
                                                   "Lisez et écrivez sur les disques NTFS de Windows depuis votre ordinateur.",
                                                   "Lea y escriba en discos NTFS de Windows desde su ordenador.")
    art: AppMark { size: 96; anchors.centerIn: parent }
    Column {
        width: parent.width
        spacing: 10
        Banner {
            objectName: "backupBanner"
            width: parent.width
            colors: Theme.amberPalette; symbol: "exclamationmark.shield.fill"
            text: Texts.language < 0 ? "" : Texts.pick("As with any disk tool, keep a backup of anything important.",
                "Comme avec tout outil de disque, gardez une copie de sauvegarde de ce qui est important.",
                "Como con cualquier herramienta de discos, guarde una copia de seguridad de lo importante.")
        }
        Banner {
            objectName: "ejectBanner"
            width: parent.width
            colors: Theme.skyPalette; symbol: "info.circle.fill"
            text: Texts.language < 0 ? "" : Texts.pick(
                "Always eject before unplugging. A drive pulled out without ejecting is checked and repaired the next time, but what was being written can be lost.",
                "Éjectez toujours avant de débrancher. Un disque retiré sans éjection est vérifié et réparé la fois suivante, mais ce qui était en cours d’écriture peut être perdu.",
                "Expulse siempre antes de desconectar. Un disco retirado sin expulsar se verifica y repara la próxima vez, pero lo que se estaba escribiendo puede perderse.")
        }
    }
}
