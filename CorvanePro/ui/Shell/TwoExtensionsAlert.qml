import QtQuick
import QtQuick.Dialogs
import CorvanePro.Foundation
import CorvanePro.Shell
import CorvanePro.Core

// The alert for two copies of the file system extension. The top bar loads
// it when first shown: the dialogs' module is then read, not at the start.
// Its text keeps the top bar's translations.
MessageDialog {
    objectName: "twoExtensionsAlert"
    property string foreignOwner
    title: AppInfo.displayName
    text: Texts.language < 0 ? "" : qsTranslate("TopBar", "Two copies of the file system extension are installed")
    informativeText: Texts.language < 0 ? "" : ShellRules.twoExtensionsText(foreignOwner)
    // Qt 6.4's qmllint misses the dialog's button values
    buttons: MessageDialog.Ok // qmllint disable type
}
