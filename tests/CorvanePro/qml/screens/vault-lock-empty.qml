import QtQuick
import CorvanePro.Foundation
// The vault tool as it opens: the empty lock form.
ToolsScene {
    tool: "encrypt"
}
