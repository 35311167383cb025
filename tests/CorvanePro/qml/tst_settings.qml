import QtQuick
import QtTest
import CorvanePro.Foundation
import CorvanePro.Shell
import "screens"

// The settings window, its helper row and the help window against fakes.
Item {
    id: root
    // tall enough that every row is on screen without scrolling
    width: 600; height: 1500

    Component {
        id: fakeSettings
        QtObject {
            property bool launchAtLogin: false
            property bool showMenuBarExtra: true
            property bool notifyOnMount: true
            property bool notifyOnEject: true
            property bool reduceMotion: false
            property string appearance: "system"
            property string language: "system"
            property var readOnlyDrives: []
            property int pushes: 0
            function pushDriveSetsToGate() { pushes++ }
        }
    }
    Component {
        id: fakeModel
        QtObject {
            property string extensionState: "disabled"
            property FakeList drives: FakeList {}
            function bitLockerWriteAllowed() { return false }
            function setBitLockerWriteAllowed(on) { return true }
        }
    }
    Component { id: fakeSetup; FakeSetup {} }
    Component { id: settingsView; SettingsContent { width: 560; height: 1500 } }
    Component { id: helperRow; HelperStatusRow { width: 460 } }
    Component { id: helpView; HelpContent { width: 600; height: 1500 } }

    TestCase {
        name: "Settings"
        when: windowShown
        function init() { Texts.language = 0 }
        function cleanup() { Texts.language = 0 }

        function make(props) {
            const s = createTemporaryObject(fakeSettings, root, props && props.settings ? props.settings : {})
            const m = createTemporaryObject(fakeModel, root, props && props.model ? props.model : {})
            const a = createTemporaryObject(fakeSetup, root)
            const v = createTemporaryObject(settingsView, root, { settings: s, model: m, setup: a })
            return { view: v, settings: s, model: m, setup: a }
        }

        function test_switches_write_their_settings_data() {
            return [
                { tag: "login", row: "loginRow", key: "launchAtLogin", before: false },
                { tag: "menu bar", row: "menuBarRow", key: "showMenuBarExtra", before: true },
                { tag: "mount notice", row: "mountNoticeRow", key: "notifyOnMount", before: true },
                { tag: "eject notice", row: "ejectNoticeRow", key: "notifyOnEject", before: true },
                { tag: "reduce motion", row: "reduceMotionRow", key: "reduceMotion", before: false },
            ]
        }
        function test_switches_write_their_settings(data) {
            const w = make()
            const row = findChild(w.view, data.row)
            verify(row, data.row)
            compare(w.settings[data.key], data.before)
            compare(findChild(row, "toggle").checked, data.before)
            mouseClick(findChild(row, "toggle"))
            compare(w.settings[data.key], !data.before)
            compare(findChild(row, "toggle").checked, !data.before)
            w.settings[data.key] = data.before   // the setting, changed elsewhere, moves the switch
            compare(findChild(row, "toggle").checked, data.before)
        }

        function test_pickers_write_appearance_and_language() {
            const w = make()
            mouseClick(findChild(findChild(w.view, "themeRow"), "option_dark"))
            compare(w.settings.appearance, "dark")
            mouseClick(findChild(findChild(w.view, "languageRow"), "option_french"))
            compare(w.settings.language, "french")
            mouseClick(findChild(findChild(w.view, "languageRow"), "option_system"))
            compare(w.settings.language, "system")
        }

        function test_texts_name_the_application_and_follow_the_language() {
            const w = make()
            compare(findChild(findChild(w.view, "loginRow"), "title").text, "Open Corvane Lumbra when I log in")
            compare(findChild(findChild(w.view, "menuBarRow"), "title").text, "Show Corvane Lumbra in the system tray")
            compare(findChild(w.view, "settingsTitle").text, "Settings")
            Texts.language = 1
            compare(findChild(w.view, "settingsTitle").text, "Réglages")
            compare(findChild(findChild(w.view, "loginRow"), "title").text, "Ouvrir Corvane Lumbra à l’ouverture de session")
            const titles = []
            for (const t of ["readOnlyCard"]) titles.push(findChild(findChild(w.view, t), "sectionTitle").text)
            compare(titles[0], "DISQUES GARDÉS EN LECTURE SEULE")
        }

        function test_version_line() {
            const w = make()
            compare(findChild(w.view, "versionLine").text, "Corvane Lumbra ")
            w.view.version = "1.4"
            compare(findChild(w.view, "versionLine").text, "Corvane Lumbra 1.4")
        }

        function test_pill_asks_for_the_extension_settings() {
            const w = make()
            const spy = createTemporaryQmlObject("import QtTest; SignalSpy {}", root)
            spy.target = w.view; spy.signalName = "openExtensionSettings"
            mouseClick(findChild(w.view, "extensionPill"))
            compare(spy.count, 1)
        }

        function test_read_only_drives_sorted_and_labelled() {
            const w = make({
                settings: { readOnlyDrives: ["Zeta|100", "ABCD-1234", "Alpha|5", "Photos|9"] },
                model: { "drives.items": [ { volumeKey: "Alpha|5", volumeName: "" },
                                           { volumeKey: "Photos|9", volumeName: "Holiday" } ] } })
            verify(!findChild(w.view, "noReadOnlyDrives").visible)
            const keys = ["ABCD-1234", "Alpha|5", "Photos|9", "Zeta|100"]
            const labels = ["ABCD-1234", "Untitled", "Holiday", "Zeta"]
            let lastY = -1
            for (let i = 0; i < keys.length; i++) {
                const row = findChild(w.view, "readOnly_" + keys[i])
                verify(row, keys[i])
                compare(findChild(row, "label").text, labels[i])
                verify(row.y > lastY, "rows in ascending key order")
                lastY = row.y
            }
            Texts.language = 2
            compare(findChild(findChild(w.view, "readOnly_Alpha|5"), "label").text, "Sin título")
        }

        function test_allow_writes_removes_the_key_and_writes_the_gate() {
            const w = make({ settings: { readOnlyDrives: ["A|1", "B|2"] } })
            mouseClick(findChild(findChild(w.view, "readOnly_A|1"), "allowWrites"))
            compare(w.settings.readOnlyDrives, ["B|2"])
            compare(w.settings.pushes, 1)
            tryVerify(() => findChild(w.view, "readOnly_A|1") === null)
            mouseClick(findChild(findChild(w.view, "readOnly_B|2"), "allowWrites"))
            compare(w.settings.readOnlyDrives, [])
            verify(findChild(w.view, "noReadOnlyDrives").visible)
            compare(findChild(w.view, "noReadOnlyDrives").text,
                    "None. Open a drive in the main window to protect it from writes.")
        }

        function test_helper_row_states_data() {
            return [
                { tag: "enabled", state: "enabled", problem: "", lang: 0, button: false, line: "Helper: enabled", green: true },
                { tag: "never registered", state: "not registered", problem: "", lang: 0, button: true,
                  line: "Helper: not registered", green: false },
                { tag: "failed", state: "not registered", problem: "User canceled. [systemctl 126]", lang: 0, button: true,
                  line: "Helper: not registered · User canceled. [systemctl 126]", green: false },
                { tag: "approval", state: "requires approval", problem: "", lang: 0, button: true,
                  line: "Helper: requires approval", green: false },
                { tag: "french", state: "enabled", problem: "", lang: 1, button: false, line: "Assistant : enabled", green: true },
                { tag: "spanish", state: "unknown", problem: "", lang: 2, button: true, line: "Asistente: unknown", green: false },
            ]
        }
        function test_helper_row_states(data) {
            Texts.language = data.lang
            const a = createTemporaryObject(fakeSetup, root, { helperState: data.state, helperProblem: data.problem })
            const r = createTemporaryObject(helperRow, root, { setup: a })
            compare(findChild(r, "setUpHelperButton").visible, data.button)
            compare(findChild(r, "helperStatus").text, data.line)
            compare(findChild(r, "helperIcon").ink, data.green ? Theme.greenPalette : Theme.amberPalette)
            verify(a.refreshes >= 1, "the row looks when it shows")
        }

        function test_helper_row_notes_say_how_the_helper_is_set_up() {
            const a = createTemporaryObject(fakeSetup, root)
            const r = createTemporaryObject(helperRow, root, { setup: a })
            verify(findChild(r, "helperNote").text.indexOf("corvane-helper.socket") > 0)
            a.serviceManager = false
            verify(findChild(r, "helperNote").text.indexOf("without systemd") > 0)
            a.helperState = "enabled"
            compare(findChild(r, "helperNote").text, "Format and Defragment go through the helper, running in the background.")
        }

        function test_helper_row_button_and_timer() {
            const a = createTemporaryObject(fakeSetup, root)
            const r = createTemporaryObject(helperRow, root, { setup: a })
            mouseClick(findChild(r, "setUpHelperButton"))
            compare(a.setUps, 1)
            a.settingUpHelper = true
            verify(!findChild(r, "setUpHelperButton").enabled, "one set-up at a time")
            const before = a.refreshes
            tryVerify(() => a.refreshes > before, 5000, "the row looks again every 2 s")
            a.helperState = "enabled"   // approved meanwhile: the button goes
            verify(!findChild(r, "setUpHelperButton").visible)
        }

        // ---- the help window -------------------------------------------------------

        readonly property var topicIds: ["start", "extension", "readonly", "tools", "sync", "bitlocker", "diskaccess",
                                         "touchid", "defrag", "rescue", "partition", "more"]

        function help(props) { return createTemporaryObject(helpView, root, props || {}) }
        function topic(h, id) { return findChild(h, "topic_" + id) }

        function test_help_topics_in_order_with_only_the_first_open() {
            const h = help()
            compare(findChild(h, "helpTitle").text, "Corvane Lumbra Help")
            let lastY = -1
            for (const id of topicIds) {
                const t = topic(h, id)
                verify(t, id)
                verify(t.y > lastY, id + " follows the one before")
                lastY = t.y
                compare(t.open, id === "start", id)
            }
            const start = topic(h, "start")
            verify(findChild(start, "text").visible)
            verify(!findChild(start, "steps").visible, "no steps")
            verify(!findChild(start, "topicButton").visible, "no button")
        }

        function test_help_titles_open_and_close_independently() {
            const h = help()
            mouseClick(findChild(topic(h, "sync"), "titleButton"))
            verify(topic(h, "sync").open)
            verify(topic(h, "start").open, "other topics stay open")
            mouseClick(findChild(topic(h, "start"), "titleButton"))
            verify(!topic(h, "start").open)
            verify(topic(h, "sync").open)
            compare(h.openTopics, ["sync"])
        }

        function test_help_steps_are_numbered_from_one_data() {
            return [ { tag: "extension", count: 4 }, { tag: "diskaccess", count: 3 }, { tag: "touchid", count: 4 } ]
        }
        function test_help_steps_are_numbered_from_one(data) {
            const h = help({ openTopics: [data.tag] })
            const t = topic(h, data.tag)
            verify(findChild(t, "steps").visible)
            for (let i = 1; i <= data.count; i++)
                compare(findChild(findChild(t, "step" + i), "badge").text, String(i))
            compare(findChild(t, "step" + (data.count + 1)), null)
            verify(findChild(t, "topicButton").visible)
        }

        function test_help_buttons_act() {
            const a = createTemporaryObject(fakeSetup, root)
            const h = help({ openTopics: ["extension", "touchid", "diskaccess"], setup: a })
            const spy = createTemporaryQmlObject("import QtTest; SignalSpy {}", root)
            spy.target = h; spy.signalName = "openExtensionSettings"
            mouseClick(findChild(topic(h, "extension"), "topicButton"))
            compare(spy.count, 1)
            mouseClick(findChild(topic(h, "diskaccess"), "topicButton"))
            compare(spy.count, 2)
            mouseClick(findChild(topic(h, "touchid"), "topicButton"))
            compare(a.setUps, 1)
        }

        function test_help_language_switch_keeps_open_topics() {
            const h = help({ openTopics: ["start", "touchid"] })
            Texts.language = 1
            compare(findChild(h, "helpTitle").text, "Aide de Corvane Lumbra")
            compare(findChild(topic(h, "start"), "title").text, "Utiliser un disque")
            verify(topic(h, "start").open)
            verify(topic(h, "touchid").open)
            compare(findChild(topic(h, "touchid"), "topicButton").text, "Configurer l’assistant")
            Texts.language = 2
            compare(findChild(h, "helpTitle").text, "Ayuda de Corvane Lumbra")
        }

        function test_help_texts_name_the_application_and_quote_real_labels() {
            const h = help()
            const topics = h.topics()
            verify(topics[0].text.indexOf("“Open Corvane Lumbra”") >= 0)
            verify(topics[0].text.indexOf("“Keep this drive awake”") >= 0)
            verify(topics[1].text.indexOf("Corvane Lumbra") >= 0)
            verify(topics[7].steps[3].indexOf("Corvane Lumbra") >= 0)
            verify(topics[9].text.indexOf("“Look for deleted files”") >= 0)
            for (const t of topics)
                verify(t.text.indexOf("System Settings") < 0 && t.text.indexOf("Finder") < 0 && t.text.indexOf("Touch ID") < 0, t.id)
        }
    }
}
