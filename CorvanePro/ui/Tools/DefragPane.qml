import QtQuick
import CorvanePro.Foundation
import CorvanePro.Tools

// The defragmenter: an NTFS drive, what defragmenting does and when it is
// worth it, the start button and, while there is one, the cluster map.
Item {
    id: pane
    property var tools: null
    property var model: null
    property var settings: null
    property string driveID: ""

    readonly property var drives: PaneRules.asList(model ? model.drives : null)
    readonly property bool running: !!tools && !!tools.running
    readonly property bool driveKnown: drives.some(d => d.bsdName === driveID)
    readonly property bool hasMap: !!tools && PaneRules.cellCount(tools.defragMap) > 0
    implicitHeight: column.implicitHeight

    function infoOf(d) { return d.info ? d.info : d }
    Component.onCompleted: if (driveID === "" && drives.length > 0) driveID = drives[0].bsdName

    Column {
        id: column
        width: pane.width
        spacing: 14

        DiskMenu {
            objectName: "driveMenu"
            width: parent.width
            title: Texts.pick("NTFS drive", "Disque NTFS", "Disco NTFS")
            disks: pane.drives.map(d => pane.infoOf(d))
            selection: pane.driveID
            onPicked: (tag) => pane.driveID = tag
        }
        PaneText {
            text: Texts.pick("Each file stored in many small pieces is rewritten in as few pieces as the free space allows. The drive is unmounted while this runs and mounted again afterwards. Compressed and sparse files are left as they are.",
                             "Chaque fichier stocké en nombreux petits morceaux est réécrit en aussi peu de morceaux que l’espace libre le permet. Le disque est démonté pendant l’opération, puis remonté. Les fichiers compressés et creux restent tels quels.",
                             "Cada archivo guardado en muchas partes pequeñas se reescribe en tan pocas partes como permita el espacio libre. El disco se desmonta durante la operación y se vuelve a montar después. Los archivos comprimidos y dispersos se dejan como están.")
        }
        Banner {
            width: parent.width
            colors: Theme.skyPalette
            symbol: "info.circle.fill"
            text: Texts.pick("Worth doing on hard disks. On SSDs and USB sticks it brings little and wears the drive, except to make very fragmented files resizable again.",
                             "Utile sur les disques durs. Sur les SSD et les clés USB, le gain est faible et le disque s’use, sauf pour rendre à nouveau redimensionnables des fichiers très fragmentés.",
                             "Útil en discos duros. En SSD y memorias USB aporta poco y desgasta el disco, salvo para que los archivos muy fragmentados se puedan redimensionar de nuevo.")
        }
        GlowButton {
            objectName: "startButton"
            colors: Theme.skyPalette
            symbol: "square.stack.3d.up.fill"
            text: Texts.pick("Defragment…", "Défragmenter…", "Desfragmentar…")
            enabled: pane.driveKnown && !pane.running
            onClicked: if (pane.driveKnown) pane.tools.startDefragment(pane.driveID)
        }
        Loader {
            objectName: "mapLoader"
            width: parent.width
            active: pane.hasMap
            visible: active
            sourceComponent: DefragMapView {
                objectName: "defragMap"
                width: pane.width
                cells: pane.tools.defragMap
                coverage: pane.tools.defragMapCoverage
                opacity: 0
                Component.onCompleted: opacity = 1
                Behavior on opacity { NumberAnimation { duration: 300 } }
            }
        }
    }
}
