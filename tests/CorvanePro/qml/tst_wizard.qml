import QtQuick
import QtTest
import CorvanePro.Foundation
import CorvanePro.Shell
import "screens"

// The set-up wizard against fakes: the steps in order, the navigation and
// its titles, the pages' states and what their buttons ask, and the main
// window showing the wizard until it is finished.
Item {
    id: root
    width: 1000; height: 700

    Component {
        id: fakeModel
        QtObject {
            property string extensionState: "disabled"
            property int checks: 0
            function checkExtension() { checks++ }
        }
    }
    Component {
        id: fakeSettings
        QtObject {
            property bool onboardingDone: false
            property bool notifyOnMount: true
            property bool notifyOnEject: false
            property bool launchAtLogin: false
            property bool reduceMotion: false
            property var readOnlyDrives: []
            property var awakeDrives: []
        }
    }
    Component { id: fakeSetup; FakeSetup {} }
    Component { id: fakeDrives; FakeDrives {} }
    Component { id: wizardView; SetupWizard { width: 1000; height: 680 } }
    Component { id: main; MainContent { width: 1000; height: 680 } }

    TestCase {
        name: "Wizard"
        when: windowShown
        function init() { Texts.language = 0 }
        function cleanup() { Texts.language = 0 }

        function make(props) {
            const m = createTemporaryObject(fakeModel, root)
            const s = createTemporaryObject(fakeSettings, root)
            const a = createTemporaryObject(fakeSetup, root)
            const p = Object.assign({ model: m, settings: s, setup: a }, props || {})
            const w = createTemporaryObject(wizardView, root, p)
            return { wizard: w, model: m, settings: s, setup: a }
        }
        function page(w) { return findChild(w, "stepArea").currentItem }
        // the page shown and at rest (a sliding page takes no clicks)
        function waitFor(w, name) {
            tryVerify(() => page(w) && page(w).objectName === name && !findChild(w, "stepArea").busy, 3000, name)
        }
        function forward(w) { mouseClick(findChild(w, "forwardButton")) }

        function test_steps_in_order_with_their_titles() {
            const f = make()
            const w = f.wizard
            const order = ["welcomeStep", "extensionStep", "diskAccessStep", "optionsStep", "doneStep"]
            const titles = ["Continue", "Skip for now", "Continue", "Continue", "Start using Corvane Lumbra"]
            verify(f.model.checks >= 1, "the extension is looked at when the wizard shows")
            for (let i = 0; i < order.length; i++) {
                waitFor(w, order[i])
                compare(w.step, i)
                compare(findChild(w, "forwardButton").text, titles[i])
                compare(findChild(w, "backButton").enabled, i >= 1)
                tryCompare(findChild(w, "dot" + i), "width", 26)
                if (i + 1 < order.length)
                    forward(w)
            }
            compare(findChild(w, "forwardButton").colors, Theme.greenPalette)
            const spy = createTemporaryQmlObject("import QtTest; SignalSpy {}", root)
            spy.target = w; spy.signalName = "finish"
            forward(w)
            compare(spy.count, 1)
            compare(w.step, 4, "finishing changes no step")
            w.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(spy.count, 2, "Return presses the forward button")
        }

        function test_back_and_clamping() {
            const w = make().wizard
            verify(!findChild(w, "backButton").enabled, "no Back on the welcome step")
            forward(w)
            waitFor(w, "extensionStep")
            mouseClick(findChild(w, "backButton"))
            waitFor(w, "welcomeStep")
            verify(!w.forward, "going back slides the other way")
            w.go(-3)
            compare(w.step, 0)
            w.go(99)
            compare(w.step, 4)
            waitFor(w, "doneStep")
        }

        function test_a_wizard_brought_back_opens_at_the_extension() {
            const w = make({ startAtExtension: true }).wizard
            compare(w.step, 1)
            waitFor(w, "extensionStep")
            tryCompare(findChild(w, "dot1"), "width", 26)
            compare(findChild(w, "dot0").width, 7)
            mouseClick(findChild(w, "backButton"))
            waitFor(w, "welcomeStep")
        }

        // the last step's long forward title ("Commencer à utiliser …") does
        // not cover the step dots
        function test_dots_clear_of_the_buttons_in_every_language() {
            const w = make().wizard
            w.go(99)
            waitFor(w, "doneStep")
            const dots = findChild(w, "dots"), back = findChild(w, "backButton"), ahead = findChild(w, "forwardButton")
            for (const language of [0, 1, 2]) {
                Texts.language = language
                waitForRendering(w)
                verify(dots.x + dots.width <= ahead.x && dots.x >= back.x + back.width,
                       "language " + language + ": dots at " + dots.x + " to " + (dots.x + dots.width) + ", forward at " + ahead.x)
                if (language === 0)
                    compare(dots.x, Math.round((dots.parent.width - dots.width) / 2), "in the middle when there is room")
            }
        }

        function test_forward_title_follows_the_extension() {
            const f = make({ startAtExtension: true })
            compare(findChild(f.wizard, "forwardButton").text, "Skip for now")
            f.model.extensionState = "enabled"
            compare(findChild(f.wizard, "forwardButton").text, "Continue")
            Texts.language = 1
            compare(findChild(f.wizard, "forwardButton").text, "Continuer")
        }

        function test_extension_page_states_data() {
            return [
                { tag: "not installed", state: "notInstalled", fuse: true, done: false, button: true,
                  text: "The extension’s FUSE host, corvanefs, is not installed. Install it with the application, then come back here." },
                { tag: "no FUSE", state: "disabled", fuse: false, done: false, button: true,
                  text: "FUSE is not available here: /dev/fuse or fusermount3 is missing. Install the fuse3 package." },
                { tag: "waiting", state: "disabled", fuse: true, done: false, button: true, text: "Waiting for you to switch it on…" },
                { tag: "unknown", state: "unknown", fuse: true, done: false, button: true, text: "Waiting for you to switch it on…" },
                { tag: "enabled", state: "enabled", fuse: true, done: true, button: false, text: "The extension is enabled." },
            ]
        }
        function test_extension_page_states(data) {
            const f = make({ startAtExtension: true })
            f.model.extensionState = data.state
            f.setup.fuseAvailable = data.fuse
            const p = page(f.wizard)
            compare(p.objectName, "extensionStep")
            const status = findChild(p, "extensionStatus")
            compare(findChild(status, "statusText").text, data.text)
            compare(status.done, data.done)
            compare(findChild(p, "switchOnButton").visible, data.button)
            compare(findChild(p, "extensionPath").visible, data.button)
            compare(findChild(p, "rowGlass").tint, data.done ? Theme.greenPalette : [])
        }

        function test_switching_the_extension_on_asks_the_assistant_and_the_model() {
            const f = make({ startAtExtension: true })
            waitFor(f.wizard, "extensionStep")
            const p = page(f.wizard)
            const checks = f.model.checks
            mouseClick(findChild(p, "switchOnButton"))
            compare(f.setup.enables, 1)
            compare(f.model.checks, checks + 1)
            mouseClick(findChild(p, "extensionSwitch"))
            compare(f.setup.enables, 2, "the picture's switch is a switch too")
        }

        function test_disk_access_page() {
            const f = make()
            f.wizard.go(2)
            waitFor(f.wizard, "diskAccessStep")
            const p = page(f.wizard)
            verify(f.setup.machineLooks >= 1)
            verify(!findChild(p, "diskAccessStatus").done)
            verify(findChild(p, "diskAccessPath").text.indexOf("corvane-helper.socket") >= 0)
            compare(findChild(p, "helperStatus").text, "Helper: not registered")
            mouseClick(findChild(p, "setUpHelperButton"))
            compare(f.setup.setUps, 1)

            f.setup.serviceManager = false
            verify(findChild(p, "diskAccessPath").text.indexOf("Without systemd") === 0)
            f.setup.inHelperGroup = false
            verify(findChild(p, "diskAccessPath").text.indexOf("not in the group “corvane”") > 0)

            f.setup.helperState = "enabled"        // running, but not for this user
            verify(!findChild(p, "diskAccessStatus").done)
            verify(!findChild(p, "setUpHelperButton").visible)
            compare(findChild(p, "diskAccessPath").text,
                    "Your account is not in the group “corvane”: an administrator adds it (adduser), then you log in again.")
            f.setup.inHelperGroup = true
            verify(findChild(p, "diskAccessStatus").done)
            compare(findChild(p, "lockSymbol").symbol, "lock.open.fill")
            verify(!findChild(p, "diskAccessPath").visible)
            const looks = f.setup.refreshes
            tryVerify(() => f.setup.refreshes > looks, 4000, "the page looks again every 1.5 s")
        }

        function test_options_page_writes_at_once() {
            const f = make()
            f.wizard.go(3)
            waitFor(f.wizard, "optionsStep")
            const p = page(f.wizard)
            compare(findChild(findChild(p, "loginRow"), "title").text, "Open Corvane Lumbra when I log in")
            mouseClick(findChild(findChild(p, "notifyMountRow"), "toggle"))
            compare(f.settings.notifyOnMount, false)
            mouseClick(findChild(findChild(p, "notifyEjectRow"), "toggle"))
            compare(f.settings.notifyOnEject, true)
            mouseClick(findChild(findChild(p, "loginRow"), "toggle"))
            compare(f.settings.launchAtLogin, true)
        }

        function test_done_page_follows_the_extension() {
            const f = make()
            f.wizard.go(4)
            waitFor(f.wizard, "doneStep")
            const p = page(f.wizard)
            compare(findChild(p, "stepSubtitle").text,
                    "Drives stay read-only until the extension is switched on. The pill at the top of the window brings you back here.")
            compare(findChild(p, "doneBurst").colors, Theme.amberPalette)
            f.model.extensionState = "enabled"
            compare(findChild(p, "stepSubtitle").text,
                    "Plug in an NTFS drive: it shows up in the window, in the system tray and in the file manager.")
            compare(findChild(p, "doneBurst").colors, Theme.greenPalette)
            compare(findChild(p, "tip2").text, "Drives appear in the file manager like any other drive.")
        }

        function test_main_window_shows_the_wizard_until_finished() {
            const m = createTemporaryObject(fakeDrives, root, { extensionState: "disabled" })
            const s = createTemporaryObject(fakeSettings, root)
            const a = createTemporaryObject(fakeSetup, root)
            const w = createTemporaryObject(main, root, { model: m, settings: s, setup: a, checker: null })
            const layer = findChild(w, "setupLayer")
            verify(layer.active)
            const wizard = layer.item
            compare(wizard.step, 0, "a first start opens at the welcome step")
            wizard.go(4)
            wizard.next()
            compare(s.onboardingDone, true)
            compare(w.showSetup, false)
            tryVerify(() => !layer.active, 3000, "the wizard goes")
            w.showSetup = true
            tryVerify(() => layer.active && layer.item && layer.item.step === 1, 3000, "brought back at the extension step")
        }
    }
}
