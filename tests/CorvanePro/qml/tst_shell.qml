import QtQuick
import QtTest
import CorvanePro.Foundation
import CorvanePro.Shell
import "screens"

// The tray popup and the main window's content against fake models.
Item {
    id: root
    width: 1000; height: 700

    Component { id: popup; MenuBarContent {} }
    Component { id: main; MainContent { width: 1000; height: 680 } }
    Component { id: list; FakeList {} }

    TestCase {
        name: "Shell"
        when: windowShown
        function init() { Texts.language = 0 }

        function test_popup_texts_data() {
            return [
                { tag: "en", lang: 0, open: "Open Corvane Lumbra", on: "Read & write is on", off: "Extension not enabled" },
                { tag: "fr", lang: 1, open: "Ouvrir Corvane Lumbra", on: "Lecture et écriture actives", off: "Extension non activée" },
                { tag: "es", lang: 2, open: "Abrir Corvane Lumbra", on: "Lectura y escritura activas", off: "Extensión no activada" },
            ]
        }
        function test_popup_texts(data) {
            Texts.language = data.lang
            const on = createTemporaryObject(popup, root, { model: { drives: list.createObject(root), extensionEnabled: true } })
            compare(findChild(on, "openButton").text, data.open)
            compare(findChild(on, "extensionLine").text, data.on)
            const off = createTemporaryObject(popup, root, { model: null })
            compare(findChild(off, "extensionLine").text, data.off)
        }

        // a disk image's system words and its size, in the language in force
        function test_other_drive_details_data() {
            return [
                { tag: "en", lang: 0, text: "51 MB · Disk Image · Virtual Interface" },
                { tag: "fr", lang: 1, text: "51 Mo · Image disque · Interface virtuelle" },
                { tag: "es", lang: 2, text: "51 MB · Imagen de disco · Interfaz virtual" },
            ]
        }
        function test_other_drive_details(data) {
            Texts.language = data.lang
            compare(ShellRules.diskDetails({ mediaSize: 51000000, model: "Disk Image", deviceProtocol: "Virtual Interface" }), data.text)
            // a maker's names stay as they are
            compare(ShellRules.diskDetails({ mediaSize: 51000000, model: "SanDisk Extreme", deviceProtocol: "USB" }),
                    Texts.byteCount(51000000) + " · SanDisk Extreme · USB")
        }

        function test_popup_signals() {
            const p = createTemporaryObject(popup, root, { model: null })
            const spy = createTemporaryQmlObject("import QtTest; SignalSpy {}", root)
            spy.target = p; spy.signalName = "quit"
            mouseClick(findChild(p, "quitButton"))
            compare(spy.count, 1)
        }

        function test_main_content_with_drives() {
            const model = { drives: list.createObject(root, { items: [
                { name: "Photos", deviceName: "/dev/sdb1", status: "readWrite", usedFraction: 0.4 },
                { name: "Backup", deviceName: "/dev/sdc1", status: "working", statusText: "Mounting…", usedFraction: 0 },
            ] }) }
            const m = createTemporaryObject(main, root, { model: model, checker: null })
            compare(m.drives.length, 2)
            wait(50)
        }
    }
}
