import QtQuick
import CorvanePro.Foundation
import "drive.js" as D

// The drive panel's banner for a locked BitLocker drive: what it needs,
// and Unlock… when it can be opened here.
//   drive: one entry of AppModel.drives; model: AppModel
Banner {
    id: notice
    property var drive: null
    property var model: null
    readonly property bool unlockable: !!drive && D.unlockable(drive)
    colors: Theme.amberPalette
    symbol: "lock.shield.fill"
    text: Texts.language < 0 ? "" : unlockable
        ? Texts.pick("This drive is protected with BitLocker. Unlock it with its password or its 48-digit recovery key to see its files.",
                     "Ce disque est protégé par BitLocker. Déverrouillez-le avec son mot de passe ou sa clé de récupération à 48 chiffres pour voir ses fichiers.",
                     "Este disco está protegido con BitLocker. Desbloquéelo con su contraseña o su clave de recuperación de 48 dígitos para ver sus archivos.")
        : Texts.pick("This drive is protected with BitLocker and tied to the security chip of the PC it comes from. It has no password and no recovery key that could be typed here, so it can only be opened on that PC.",
                     "Ce disque est protégé par BitLocker et lié à la puce de sécurité du PC dont il provient. Il n’a ni mot de passe ni clé de récupération à saisir ici : il ne peut être ouvert que sur ce PC.",
                     "Este disco está protegido con BitLocker y vinculado al chip de seguridad del PC del que procede. No tiene contraseña ni clave de recuperación que se pueda escribir aquí: solo puede abrirse en ese PC.")
    GlowButton {
        objectName: "noticeUnlockButton"
        visible: notice.unlockable
        colors: Theme.amberPalette; compact: true
        text: Texts.language < 0 ? "" : Texts.pick("Unlock…", "Déverrouiller…", "Desbloquear…")
        onClicked: if (notice.model) notice.model.promptBitLocker(notice.drive.bsdName)
    }
}
