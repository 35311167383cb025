import QtQuick
import CorvanePro.Foundation
import CorvanePro.Shell
// The help window with every topic closed but the extension's.
HelpContent {
    width: 600; height: 660
    openTopics: ["extension", "diskaccess"]
    setup: FakeSetup {}
}
