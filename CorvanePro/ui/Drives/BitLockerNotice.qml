import QtQuick
import CorvanePro.Foundation

// The drive panel's banner for a locked BitLocker drive: what it needs,
// and Unlock… when it can be opened here.
//   drive: one entry of AppModel.drives; model: AppModel
Banner {
    id: notice
    property var drive: null
    property var model: null
    readonly property bool unlockable: !!drive && !!drive.unlockable
    colors: Theme.amberPalette
    symbol: "lock.shield.fill"
    text: Texts.language < 0 ? "" : unlockable
        ? qsTr("This drive is protected with BitLocker. Unlock it with its password or its 48-digit recovery key to see its files.")
        : qsTr("This drive is protected with BitLocker and tied to the security chip of the PC it comes from. It has no password and no recovery key that could be typed here, so it can only be opened on that PC.")
    GlowButton {
        objectName: "noticeUnlockButton"
        visible: notice.unlockable
        colors: Theme.amberPalette; compact: true
        text: Texts.language < 0 ? "" : qsTr("Unlock…")
        onClicked: if (notice.model) notice.model.promptBitLocker(notice.drive.bsdName)
    }
}
