import QtQuick
import "sample.js" as Sample
import CorvanePro.Foundation
import CorvanePro.Drives
// The unlock sheet: a drive with a password and a recovery key, and a
// remembered secret; and one tied to its PC's security chip.
Item {
    width: 1060; height: 560
    FakeDriveSet { id: set }
    AuroraBackground { anchors.fill: parent; accent: Theme.deepBluePalette }
    Rectangle { anchors.fill: parent; color: "black"; opacity: 0.22 }
    Row {
        x: 30; y: 30; spacing: 40
        BitLockerUnlockSheet { drive: set.lockedBitLocker; model: set; problem: Sample.pick(Texts.language, "The drive could not be unlocked with that password.", "Le disque n’a pas pu être déverrouillé avec ce mot de passe.", "No se pudo desbloquear el disco con esa contraseña.") }
        Column {
            spacing: 30
            BitLockerUnlockSheet { drive: set.base({ bitLocker: 0x801, volumeKey: "K9" }); model: set }
            BitLockerUnlockSheet { drive: set.base({ bitLocker: 0x401, volumeKey: "K9" }); model: set }
        }
    }
}
