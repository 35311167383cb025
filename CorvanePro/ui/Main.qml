import QtQuick

Window {
    id: main
    objectName: "main"
    width: 1000
    height: 680
    visible: true
    title: appDisplayName
}
