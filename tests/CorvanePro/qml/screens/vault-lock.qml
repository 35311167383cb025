import QtQuick
import "sample.js" as Sample
import CorvanePro.Foundation
// The vault tool's lock form with two items, a name and a strong password.
ToolsScene {
    tool: "encrypt"
    prepare: function (pane) {
        const form = paneOf(pane, "lockForm")
        form.addItems(["file:///home/ana/Documents/Taxes 2025", "file:///home/ana/Documents/Passport scan.pdf"])
        form.name = Sample.pick(Texts.language, "Papers", "Papiers", "Papeles")
        form.password = "Correct-Horse-7"
        form.confirm = "Correct-Horse-7"
    }
}
