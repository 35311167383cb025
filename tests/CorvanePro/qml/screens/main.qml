import QtQuick
import "sample.js" as Sample
import CorvanePro.Foundation
import CorvanePro.Shell
// The main window with five drives, two other drives (one unplugged
// without ejecting, a spinning one kept awake), a note and an eject.
MainContent {
    width: 1000; height: 680
    model: FakeDrives { awakeDrives: ["C3D4"] }
    settings: QtObject { property bool onboardingDone: true }
    tools: QtObject {
        property string running: ""
        property QtObject presetRuns: QtObject {
            property var autoRunNote: ({ id: "n1", name: "Media", ok: false,
                text: Sample.pick(Texts.language, "Media was unplugged without ejecting. Check it before using it again.",
                                 "Media a été débranché sans éjection. Vérifiez-le avant de l’utiliser.",
                                 "Media se desconectó sin expulsar. Verifíquelo antes de usarlo.") })
            function clearAutoRunNote() { autoRunNote = null }
            function expireAutoRunNote(id) {}
        }
    }
    checker: QtObject {
        property bool hasUpdate: true
        property string version: "2.0"
        property url url: "https://tevo.ca/releases/2.0"
        property string notes: "Faster mounts."
    }
}
