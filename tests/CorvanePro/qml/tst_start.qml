import QtQuick
import QtTest
import CorvanePro.Foundation
import CorvanePro.Shell

// What the main window's root view reads before its first frame: not the
// views of the layers it does not show (the tools window and its panes,
// the drive panel, the set-up wizard, the unlock sheet); each is read when
// first shown, and shows at once. Its own engine: nothing read before it.
Item {
    id: top
    width: 1100; height: 760

    Component { id: fakes; FakeMain {} }
    Component { id: rootView; MainContent { width: 1000; height: 680 } }

    TestCase {
        name: "Start"
        when: windowShown

        // With no drive the first frame needs no graphical effect: the
        // effects' module (its plugin, and Qt Shader Tools with it) is not
        // loaded, though the view compiles the drive card and the title
        // with it; a ring's shadow, an effect read from a file of its own,
        // brings it with the first drive's card. This case runs first (the
        // cases run in the order of their names): nothing before it made a
        // card.
        function test_effects_module_not_loaded_with_no_drive() {
            // the view's files are compiled with this file's components
            verify(!loadedLibraries.has("qtgraphicaleffects"), "the graphical effects' plugin is loaded by the view's files")
            const f = createTemporaryObject(fakes, top)
            const r = createTemporaryObject(rootView, top, { model: f.model, settings: f.settings, tools: f.tools,
                                                             clock: f.clock, vaults: f.vaults })
            verify(r)
            compare(f.model.drives.count, 0)
            wait(50)
            for (const file of ["DriveCard.qml", "CapacityRing.qml", "CapacityBar.qml", "PopText.qml", "SymbolIcon.qml",
                                "SafeBurst.qml"])
                verify(qmlFiles.wasRead(file), file + " is compiled with the view")
            verify(!loadedLibraries.has("qtgraphicaleffects"), "the graphical effects' plugin is loaded with no drive")
            for (const file of ["CapacityRingShadow.qml", "DimmedEffect.qml", "MainColumnBlur.qml", "MainColumnPaling.qml"])
                verify(!qmlFiles.wasRead(file), file + " is read with no drive")

            f.model.drives.items = [{ bsdName: "disk4s1", name: "Vol", deviceName: "/dev/disk4s1", status: "readWrite",
                                mounter: "corvane", usedFraction: 0.5 }]
            tryVerify(() => qmlFiles.wasRead("CapacityRingShadow.qml"), 5000, "a drive's card reads its ring's shadow")
            verify(loadedLibraries.has("qtgraphicaleffects"), "the plugin is seen once loaded")
        }

        function test_layers_not_shown_are_read_when_first_shown() {
            const f = createTemporaryObject(fakes, top)
            f.model.drives.items = [{ bsdName: "disk4s1", name: "Vol", deviceName: "/dev/disk4s1", status: "readWrite",
                                mounter: "corvane", usedFraction: 0.5 }]
            const r = createTemporaryObject(rootView, top, { model: f.model, settings: f.settings, tools: f.tools,
                                                             clock: f.clock, vaults: f.vaults })
            verify(r)
            verify(qmlFiles.wasRead("MainContent.qml"))
            verify(qmlFiles.wasRead("DriveCard.qml"))
            verify(qmlFiles.wasRead("ToolDock.qml"))
            for (const file of ["ToolsView.qml", "SpeedPane.qml", "CopyPane.qml", "VaultPane.qml", "RescuePane.qml",
                                "DriveDetailView.qml", "SetupWizard.qml", "BitLockerUnlockSheet.qml"])
                verify(!qmlFiles.wasRead(file), file + " is read before it is shown")

            r.openTool("speed")
            const tools = findChild(r, "toolsLayer")
            verify(tools.item !== null, "the tools window shows as soon as it is asked for")
            compare(tools.item.initialTool, "speed")
            verify(qmlFiles.wasRead("ToolsView.qml"))
            tools.item.close()
            verify(!r.showTools)

            r.openDrive("disk4s1")
            const panel = findChild(r, "drivePanel")
            verify(panel.item !== null, "the drive panel shows as soon as a card is opened")
            compare(panel.item.drive.bsdName, "disk4s1")
            verify(qmlFiles.wasRead("DriveDetailView.qml"))

            r.showSetup = true
            verify(findChild(r, "setupLayer").item !== null)
            verify(qmlFiles.wasRead("SetupWizard.qml"))

            f.model.bitLockerPrompt = { bsdName: "disk4s1", name: "Vol", deviceName: "/dev/disk4s1",
                                        status: "lockedBitLocker", mounter: "none", usedFraction: 0.5 }
            verify(findChild(r, "bitLockerSheet").item !== null)
            verify(qmlFiles.wasRead("BitLockerUnlockSheet.qml"))
        }
    }
}
