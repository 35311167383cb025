import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation
import CorvanePro.Tools

// The whole-disk side of the erase tool: a whole external disk (never
// one that holds the system), zeroes or random data, an optional read-
// back; while it runs the block map and a progress line; afterwards the
// offer to format the blank disk, which asks first.
Item {
    id: pane
    property var tools: null
    property var model: null
    property string diskID: ""
    property bool confirm: false
    property bool random: false
    property bool verify: false
    property string formatChoice: "exfat"
    property string formatName: ""
    property bool confirmFormat: false
    // the time the progress line is computed for, once a second
    property date now: new Date()

    readonly property bool running: !!tools && !!tools.running
    readonly property var wholeDisks: PaneRules.asList(model ? model.toolDisks : null)
        .filter(d => d.isWhole && !d.isInternal && !(tools && tools.isSystemDisk(d.bsdName)))
    readonly property var selectedDisk: diskNamed(diskID)
    readonly property var blankDisk: tools && tools.blankDiskID ? diskNamed(tools.blankDiskID) : null
    readonly property bool wiping: !!tools && tools.running === "wipe" && PaneRules.cellCount(tools.wipeMap) > 0
    // "progress", "blank" or "erase"
    readonly property string section: wiping ? "progress" : (blankDisk && !running) ? "blank" : "erase"
    readonly property string progressLine: wiping && Texts.language >= 0 ? PaneRules.wipeProgressLine(tools.wipeMap, tools.wipeBytes, tools.wipeStarted,
                                                                              tools.progress === undefined ? null : tools.progress, now)
                                                  : ""
    implicitHeight: column.implicitHeight

    function diskNamed(name) {
        if (!name)
            return null
        for (var i = 0; i < wholeDisks.length; ++i)
            if (wholeDisks[i].bsdName === name)
                return wholeDisks[i]
        return null
    }
    function startWipe() {
        const disk = diskNamed(diskID)
        if (disk)
            tools.startWipe(disk.bsdName, random, verify)
    }
    function startFormat() {
        if (blankDisk)
            tools.startFormatBlankDisk(blankDisk.bsdName, formatChoice, formatName)
    }
    onConfirmChanged: confirm ? eraseDialog.open() : eraseDialog.close()
    onConfirmFormatChanged: confirmFormat ? formatDialog.open() : formatDialog.close()

    Timer {
        interval: 1000
        repeat: true
        running: pane.wiping
        onTriggered: pane.now = new Date()
    }

    Column {
        id: column
        width: pane.width
        spacing: 12

        DiskMenu {
            objectName: "diskMenu"
            width: parent.width
            title: Texts.pick("Disk", "Disque", "Disco")
            disks: pane.wholeDisks
            selection: pane.diskID
            onPicked: (tag) => pane.diskID = tag
        }

        // while the wipe runs: the map and the line under it
        Column {
            objectName: "progressSection"
            visible: pane.section === "progress"
            width: parent.width
            spacing: 12
            CarveMapView {
                objectName: "wipeMap"
                width: parent.width
                cells: pane.wiping ? pane.tools.wipeMap : new ArrayBuffer(0)
                wipe: true
                wipeLabels: []
            }
            PaneText {
                objectName: "progressLine"
                text: pane.progressLine
            }
        }

        // the disk a wipe left blank
        Column {
            objectName: "blankForm"
            visible: pane.section === "blank"
            width: parent.width
            spacing: 12
            Banner {
                objectName: "blankBanner"
                width: parent.width
                colors: Theme.greenPalette
                symbol: "checkmark.seal.fill"
                text: {
                    if (!pane.blankDisk || Texts.language < 0)
                        return ""
                    const label = PaneRules.diskLabel(pane.blankDisk)
                    if (pane.tools.blankIsPartial)
                        return Texts.pick("The erase of “" + label + "” was stopped part-way: its partitions are gone, but some of the old data is still on it. To use it again it needs a format: choose one here. To remove everything, run the erase again.",
                                          "L’effacement de « " + label + " » a été arrêté en cours de route : ses partitions ont disparu, mais une partie des anciennes données s’y trouve encore. Pour le réutiliser, il faut le formater : choisissez un format ici. Pour tout supprimer, relancez l’effacement.",
                                          "El borrado de “" + label + "” se detuvo a medias: sus particiones ya no existen, pero parte de los datos antiguos sigue ahí. Para volver a usarlo hay que formatearlo: elija un formato aquí. Para eliminarlo todo, vuelva a ejecutar el borrado.")
                    return Texts.pick("“" + label + "” is blank. To use it again it needs a format: choose one here, or leave it blank.",
                                      "« " + label + " » est vierge. Pour le réutiliser, il faut le formater : choisissez un format ici, ou laissez-le vierge.",
                                      "“" + label + "” está en blanco. Para volver a usarlo hay que formatearlo: elija un formato aquí, o déjelo en blanco.")
                }
            }
            ChoiceChips {
                objectName: "formatChips"
                width: parent.width
                choices: PaneRules.fileSystemChoices()
                selection: pane.formatChoice
                colors: Theme.amberPalette
                title: (v) => PaneRules.fileSystemTitle(v)
                onPicked: (v) => pane.formatChoice = v
            }
            PaneText { text: Texts.language < 0 ? "" : PaneRules.fileSystemDetail(pane.formatChoice) }
            NameFieldRow {
                maximumWidth: 240
                text: pane.formatName
                onTextChanged: pane.formatName = text
            }
            Row {
                spacing: 10
                enabled: !pane.running
                GlowButton {
                    objectName: "formatButton"
                    anchors.verticalCenter: parent.verticalCenter
                    colors: Theme.amberPalette
                    symbol: "externaldrive.fill.badge.plus"
                    text: Texts.language < 0 ? "" : Texts.pick("Format as ", "Formater en ", "Formatear como ") + PaneRules.fileSystemTitle(pane.formatChoice)
                    onClicked: pane.confirmFormat = true
                }
                GlassButton {
                    objectName: "leaveBlankButton"
                    anchors.verticalCenter: parent.verticalCenter
                    compact: true
                    text: Texts.pick("Leave it blank", "Le laisser vierge", "Dejarlo en blanco")
                    onClicked: pane.tools.leaveBlank()
                }
            }
        }

        // choosing and starting an erase
        Column {
            objectName: "eraseForm"
            visible: pane.section === "erase"
            width: parent.width
            spacing: 12
            PaneText {
                text: Texts.pick("Overwrites every byte of the disk: all its partitions and files, and everything that was ever deleted from it. Use this before selling or giving away a drive. It takes about as long as filling the drive. On flash drives and SSDs a few spare blocks the drive keeps for itself cannot be reached.",
                                 "Écrase chaque octet du disque : toutes ses partitions et ses fichiers, et tout ce qui en a déjà été supprimé. À utiliser avant de vendre ou de donner un disque. La durée est à peu près celle du remplissage du disque. Sur les clés USB et les SSD, quelques blocs de réserve que le disque garde pour lui restent hors d’atteinte.",
                                 "Sobrescribe cada byte del disco: todas sus particiones y archivos, y todo lo que alguna vez se eliminó de él. Úselo antes de vender o regalar un disco. Tarda más o menos lo mismo que llenar el disco. En memorias USB y SSD no se pueden alcanzar algunos bloques de reserva que el disco guarda para sí.")
            }
            Row {
                width: parent.width
                spacing: 12
                Text {
                    id: writeLabel
                    anchors.verticalCenter: parent.verticalCenter
                    text: Texts.pick("Write", "Écrire", "Escribir")
                    font.pointSize: 0.75 * 13; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                    color: Theme.primary
                }
                SegmentedPicker {
                    objectName: "dataPicker"
                    width: Math.min(300, parent.width - writeLabel.width - 12)
                    options: [Texts.pick("Zeroes", "Des zéros", "Ceros"), Texts.pick("Random data", "Des données aléatoires", "Datos aleatorios")]
                    index: pane.random ? 1 : 0
                    onPicked: (i) => pane.random = i === 1
                }
            }
            PaneText {
                objectName: "dataText"
                text: pane.random
                      ? Texts.pick("Random data leaves nothing to tell an erased disk from one full of encrypted files. It is no slower than zeroes.",
                                   "Des données aléatoires ne laissent rien qui distingue un disque effacé d’un disque rempli de fichiers chiffrés. Ce n’est pas plus lent que des zéros.",
                                   "Los datos aleatorios no dejan nada que distinga un disco borrado de uno lleno de archivos cifrados. No es más lento que los ceros.")
                      : Texts.pick("Zeroes are enough to make the old content unreadable, and the disk reads as empty afterwards.",
                                   "Des zéros suffisent à rendre l’ancien contenu illisible, et le disque se lit ensuite comme vide.",
                                   "Los ceros bastan para que el contenido anterior sea ilegible, y después el disco se lee como vacío.")
            }
            Row {
                width: parent.width
                spacing: 8
                ToggleSwitch {
                    id: verifySwitch
                    objectName: "verifySwitch"
                    anchors.verticalCenter: parent.verticalCenter
                    checked: pane.verify
                    onToggled: pane.verify = checked
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - verifySwitch.width - 8
                    wrapMode: Text.Wrap
                    text: Texts.pick("Read the whole disk back afterwards, to check that it holds what was written (doubles the time)",
                                     "Relire ensuite le disque entier, pour vérifier qu’il contient ce qui a été écrit (double la durée)",
                                     "Releer después todo el disco, para comprobar que contiene lo que se escribió (duplica el tiempo)")
                    font.pointSize: 0.75 * 13; font.weight: Font.Medium; font.family: Theme.roundedFamily
                    color: Theme.primary
                    MouseArea { anchors.fill: parent; onClicked: { verifySwitch.toggle(); pane.verify = verifySwitch.checked } }
                }
            }
            Banner {
                width: parent.width
                colors: Theme.redPalette
                symbol: "exclamationmark.triangle.fill"
                text: Texts.pick("Everything on the whole disk will be erased for good. Nothing can be recovered afterwards, not even with the Rescue tool. You can stop it while it runs, but what was already overwritten stays overwritten.",
                                 "Tout le contenu du disque entier sera effacé définitivement. Rien ne pourra être récupéré ensuite, même avec l’outil Secours. Vous pouvez l’arrêter en cours de route, mais ce qui est déjà écrasé le reste.",
                                 "Se borrará definitivamente todo el disco. Después no se podrá recuperar nada, ni siquiera con la herramienta Rescate. Puede detenerlo mientras se ejecuta, pero lo ya sobrescrito queda sobrescrito.")
            }
            GlowButton {
                objectName: "eraseDiskButton"
                colors: Theme.redPalette
                symbol: "eraser.fill"
                text: Texts.pick("Erase the whole disk…", "Effacer le disque entier…", "Borrar todo el disco…")
                enabled: !!pane.selectedDisk && !pane.running
                onClicked: pane.confirm = true
            }
        }
    }

    ConfirmDialog {
        id: eraseDialog
        objectName: "wipeConfirm"
        onClosed: pane.confirm = false
        title: {
            const label = pane.selectedDisk && Texts.language >= 0 ? PaneRules.diskLabel(pane.selectedDisk) : ""
            return Texts.pick("Erase all of “" + label + "”?", "Effacer tout « " + label + " » ?", "¿Borrar todo “" + label + "”?")
        }
        message: Texts.pick("This cannot be undone.", "Cette action est irréversible.", "Esta acción no se puede deshacer.")
        actionText: Texts.pick("Erase the whole disk", "Effacer le disque entier", "Borrar todo el disco")
        onAccepted: pane.startWipe()
    }
    ConfirmDialog {
        id: formatDialog
        objectName: "formatConfirm"
        onClosed: pane.confirmFormat = false
        title: {
            const label = pane.blankDisk && Texts.language >= 0 ? PaneRules.diskLabel(pane.blankDisk) : ""
            return Texts.pick("Erase “" + label + "”?", "Effacer « " + label + " » ?", "¿Borrar “" + label + "”?")
        }
        message: Texts.pick("This cannot be undone.", "Cette action est irréversible.", "Esta acción no se puede deshacer.")
        actionText: Texts.language < 0 ? "" : Texts.pick("Erase and format as ", "Effacer et formater en ", "Borrar y formatear como ") + PaneRules.fileSystemTitle(pane.formatChoice)
        onAccepted: pane.startFormat()
    }
}
