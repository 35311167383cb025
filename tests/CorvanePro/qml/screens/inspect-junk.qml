import QtQuick
import "sample.js" as Sample
import CorvanePro.Foundation
// The clean-up scan's results: what the system rebuilds ticked, trashed
// files and companions unticked with their warnings.
ToolsScene {
    tool: "inspect"
    prepare: function (pane) {
        const p = paneOf(pane, "inspectPane")
        p.folder = "file:///media/ana/PHOTOS"
        p.setMode("junk")
        function item(name, size, kind, note, warning, location) {
            return { path: "/media/ana/PHOTOS/" + (location ? location + "/" : "") + name, name: name, location: location || "",
                     size: size, modified: 1, note: note, kind: kind, warning: warning }
        }
        const rebuilt = Sample.pick(Texts.language, "System leftovers (rebuilt when needed)", "Résidus système (recréés au besoin)", "Restos del sistema (se recrean si hace falta)")
        const trash = Sample.pick(Texts.language, "Trash left on the drive", "Corbeille restée sur le disque", "Papelera que quedó en el disco")
        const view = Sample.pick(Texts.language, "Folder view settings and thumbnails", "Réglages d’affichage et vignettes", "Ajustes de vista y miniaturas")
        const companion = Sample.pick(Texts.language, "Mac companion file", "Fichier compagnon du Mac", "Archivo auxiliar del Mac")
        const items = [
            item(".Trash-1000", 734003200, "trash", trash, Sample.pick(Texts.language, "Holds files someone put in the Trash: removing it deletes them for good.",
                 "Contient des fichiers mis à la corbeille : le supprimer les efface définitivement.",
                 "Contiene archivos enviados a la Papelera: quitarla los elimina para siempre.")),
            item(".Spotlight-V100", 48234496, "rebuilt", rebuilt, ""),
            item(".fseventsd", 2097152, "rebuilt", rebuilt, ""),
            item("._IMG_0412.HEIC", 4096, "companion", companion, Sample.pick(Texts.language, "May hold a Mac file’s tags, resource fork or other data, lost without it.",
                 "Peut contenir les étiquettes, la ressource ou d’autres données d’un fichier Mac, perdues sans lui.",
                 "Puede contener las etiquetas, el recurso u otros datos de un archivo de Mac, que se pierden sin él."), "2024/Summer"),
            item(".DS_Store", 6148, "rebuilt", view, "", "2024"),
        ]
        tools.inspect.inspectScanEnded("junk", { items: items, chosen: items.filter(i => i.kind === "rebuilt").map(i => i.path),
                                              summary: "5 " + Sample.pick(Texts.language, "items · ", "éléments · ", "elementos · ") + Texts.byteCount(784345088) })
    }
}
