import QtQuick

// The loader of a layer over the main view (the drive panel, the tools
// window, the set-up wizard, the unlock sheet), loaded by its address: the
// layer reaches the view that loads it through its loader's host.
Loader {
    property Item host: null
}
