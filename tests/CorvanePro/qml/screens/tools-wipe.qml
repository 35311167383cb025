import QtQuick
// Erasing free space: the first mounted drive chosen.
ToolsScene {
    tool: "wipe"
}
