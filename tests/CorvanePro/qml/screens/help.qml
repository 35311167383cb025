import QtQuick
import CorvanePro.Foundation
import CorvanePro.Shell
// The help window with the first topic and the helper topic open.
HelpContent {
    width: 600; height: 660
    openTopics: ["start", "touchid"]
    setup: FakeSetup {}
}
