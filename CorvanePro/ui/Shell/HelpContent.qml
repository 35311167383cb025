pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation
import CorvanePro.Core

// The help window's content: a header and one card per question. A click
// on a card's title opens or closes it; an open card shows its text, its
// numbered steps and its button. The table is built again from the
// current language every time it is read.
//   openTopics: the ids of the open cards (at first ["start"])
//   setup: SetupAssistant (the helper topic's button)
//   supportPage: the support page's address
//   signal openExtensionSettings(): the set-up wizard, where the extension
//   is switched on
Item {
    id: root
    property var openTopics: ["start"]
    property var setup: null
    property string supportPage: "https://tevo.ca/apps/corvane-lumbra/support/"
    signal openExtensionSettings()
    implicitWidth: 600
    implicitHeight: 660

    function isOpen(id) { return openTopics.indexOf(id) >= 0 }
    function toggleTopic(id) {
        openTopics = isOpen(id) ? openTopics.filter(t => t !== id) : openTopics.concat([id])
    }
    function runAction(action) {
        if (action === "extension")
            openExtensionSettings()
        else if (action === "helper" && setup)
            setup.setUpHelper()
        else if (action === "support" && /^https:\/\/[^/]+\/apps\/corvane-lumbra\/support\/$/.test(supportPage))
            Qt.openUrlExternally(supportPage)
    }

    function topics() {
        const name = AppInfo.displayName
        return [
        { id: "start", symbol: "externaldrive.fill.badge.checkmark", colors: Theme.mintPalette,
          title: qsTr("Using a drive"),
          text: qsTr("Plug in a drive formatted for Windows (NTFS). It appears in the window and in the file manager like any other drive, and you can open, save, rename and delete files on it. Always eject it before unplugging: the window tells you when it is safe. With the system tray icon on, minimising the window tucks the app away in the system tray; “Open %1” in the tray’s menu brings it back. A hard disk that goes to sleep and makes you wait can be kept awake: open the drive’s panel and switch on “Keep this drive awake”. The switch is not shown for USB sticks, memory cards and SSDs, which do not spin down.").arg(name),
          steps: [] },
        { id: "extension", symbol: "puzzlepiece.extension.fill", colors: Theme.skyPalette,
          title: qsTr("The drive does not appear, or “Enable the extension”"),
          text: qsTr("Linux lets %1 handle NTFS drives only once its file system extension is switched on. You do this once.").arg(name),
          steps: [qsTr("Click the pill at the top of the main window, or the button below: the set-up wizard opens at the extension step."),
                  qsTr("Click “Switch on the extension”."),
                  qsTr("If the page says that FUSE or corvanefs is missing, install the fuse3 package or the application’s corvanefs, then come back."),
                  qsTr("Unplug the drive and plug it back in.")],
          buttonTitle: qsTr("Open the extension step"), action: "extension" },
        { id: "readonly", symbol: "lock.fill", colors: Theme.amberPalette,
          title: qsTr("A drive is read-only"),
          text: qsTr("The card of the drive says why. The usual reasons: the small padlock on the card is closed (click it to allow writing again); Windows was hibernated or shut down with Fast Startup on that drive (start Windows and shut it down completely); the drive needs to be checked in Windows (chkdsk)."),
          steps: [] },
        { id: "tools", symbol: "wrench.and.screwdriver.fill", colors: Theme.violetPalette,
          title: qsTr("What the tools do"),
          text: qsTr("Copy & Verify copies files and reads every one back to prove the copy is identical; it can keep the folder structure, move instead of copy, and save a job to run again, every day or when its drive is plugged in; its Two-way sync keeps two folders the same (see “Two-way sync” below). Encrypt locks files in a password-protected vault. Speed test measures how fast a drive reads and writes. Erase free space overwrites the empty part of a drive so deleted files cannot be recovered. Analyze finds the biggest files, duplicates and junk, and compares two folders."),
          steps: [] },
        { id: "sync", symbol: "arrow.triangle.2.circlepath", colors: Theme.violetPalette,
          title: qsTr("Two-way sync"),
          text: qsTr("Copy & Verify ▸ Two-way sync makes two folders hold the same files, for example a folder on this computer and one on a drive you also use on a PC. Choose the two folders and click Preview: nothing is changed until you have seen the list and clicked Synchronise. New and changed files are copied to the other side. A file you deleted on one side is not erased on the other: it is moved there to a folder named “Corvane Sync Trash”, which you empty yourself. A file changed on both sides is kept in both versions; the older one gets the date in its name. Names that differ only by upper and lower case count as the same file, as they do on Windows drives. If the preview would move most of the files to the sync trash, it asks you to check both folders first: that is what an emptied folder, or the wrong drive, looks like. A sync saved as a preset can run every day or when its drive is plugged in; it then stops and tells you whenever such a check is needed."),
          steps: [] },
        { id: "bitlocker", symbol: "lock.shield.fill", colors: Theme.amberPalette,
          title: qsTr("BitLocker drives"),
          text: qsTr("A drive protected with BitLocker (the drive encryption of Windows) shows as “Locked (BitLocker)”. Click it, then Unlock, and type its password or its 48-digit recovery key (the key Windows showed, printed or saved to your Microsoft account when BitLocker was switched on). You can keep the password in the desktop’s password store; it is then used only after you confirm with your own password. The drive opens read-only: writing to BitLocker drives is experimental and is switched on in Settings ▸ Disk tools, for drives whose content you also have elsewhere. A drive tied only to the security chip (TPM) of a PC, with no password and no recovery key, can be opened on that PC alone. A drive that was still being encrypted when it left Windows is read-only. Only BitLocker drives formatted as NTFS are opened, not those formatted as exFAT or FAT32. Unlocking needs the helper (see the topic on the helper). The disk tools (Defragment, Rescue, Clone) do not work inside a locked BitLocker drive."),
          steps: [] },
        { id: "diskaccess", symbol: "lock.shield.fill", colors: Theme.amberPalette,
          title: qsTr("Format, Defragment or Clone says it was not allowed"),
          text: qsTr("These tools work on a disk directly, through the privileged helper, which admits only root and the members of its group (named in /etc/corvane/helper.conf). You do this once. Reading and writing drives does not need it."),
          steps: [qsTr("Ask an administrator to add your account to the helper’s group (adduser)."),
                  qsTr("Log out and back in, so that your session has the group."),
                  qsTr("Set the helper up if it is not running, then run the tool again.")],
          buttonTitle: qsTr("Open the set-up wizard"), action: "extension" },
        { id: "touchid", symbol: "touchid", colors: Theme.skyPalette,
          title: qsTr("Run the disk tools through the helper"),
          text: qsTr("The disk tools (Format, Defragment, Clone, Rescue, erasing a whole disk, unlocking a BitLocker drive) need administrator rights. Set up the app’s background helper once, and from then on they go through it. Until then each run starts a privileged program with pkexec, which asks for the administrator password."),
          steps: [qsTr("Click “Set up the helper” below, or in Settings ▸ Disk tools."),
                  qsTr("Confirm with the administrator password when you are asked."),
                  qsTr("With systemd this enables the service “corvane-helper.socket”; without it the helper is started directly."),
                  qsTr("If the status line of %1 reads “Helper: not found”, install the helper first (/usr/lib/corvane/veskal).").arg(name)],
          buttonTitle: qsTr("Set up the helper"), action: "helper" },
        { id: "defrag", symbol: "square.stack.3d.up.fill", colors: Theme.skyPalette,
          title: qsTr("Reading the Defragment map"),
          text: qsTr("Each block is a slice of the drive. Blue: files in good shape. Red: files stored in many pieces. Yellow: where a file is being written right now. Green: files put back in one piece during this run. Purple: the drive’s file table. Grey: free space. On a drive that is mostly empty the map zooms in on the part that holds data, and says so under the legend. Defragmenting helps hard disks; on SSDs and USB sticks it brings little."),
          steps: [] },
        { id: "rescue", symbol: "cross.case.fill", colors: Theme.greenPalette,
          title: qsTr("Getting deleted files back"),
          text: qsTr("Stop using the drive as soon as you notice: every new file written to it can land on what you want back. Open Rescue ▸ Recover deleted files. “Look for deleted files” reads the drive’s file table: it takes seconds and returns files with their names, as long as their entry was not reused. If that is not enough, or the drive was formatted, “Deep scan” reads the whole drive and recognises files by their content: photos (JPEG, PNG, GIF, TIFF and camera RAW), PDF, Office documents old and new, RTF, ZIP, 7z and RAR archives, music (MP3, WAV) and videos (MP4, MOV, AVI). It is slower, the files come back without names, and those that were stored in several pieces come back damaged. A map shows what was read and where files were found, and Stop keeps what was found so far. The list shows the folder each file was in, and “Put files back in their folders” recreates those folders where you save. Files macOS and Windows leave behind (Spotlight, Recycle Bin records) are hidden unless you tick “Show system leftovers”. Very large or very fragmented files, whose description spans several entries of the file table, are recovered only when every part of that description is still intact. Recovered files are always saved to another disk. The deep scan also works on drives that are not NTFS (memory cards, exFAT or FAT32 sticks, Mac disks): there it lists the files still on the drive along with the deleted ones. The same Rescue tool can check an NTFS drive and repair what it finds."),
          steps: [] },
        { id: "partition", symbol: "square.split.2x1.fill", colors: Theme.amberPalette,
          title: qsTr("Formatting, partitions and erasing a whole disk"),
          text: qsTr("Format erases a disk or one partition and prepares it as NTFS, exFAT, FAT32, APFS or Mac OS Extended. With a whole disk selected, switch on “Split the disk into several partitions” to create two to four partitions, each with its own name, format and size: splitting erases the whole disk. The picture “On this disk now” shows the partitions a disk already has; Reformat and Delete next to one of them act on that partition alone and leave the others as they are. A partition cannot be resized while keeping its files: copy them elsewhere first. To make sure nothing can ever be recovered from a drive you sell or give away, use Erase free space ▸ The whole disk: it overwrites everything with zeroes or with random data, can read the disk back to prove it, and then offers to format it. The disk tools work on external drives only. If a drive is unplugged or stops answering in the middle of one, the tool says “drive disconnected” and stops."),
          steps: [] },
        { id: "more", symbol: "envelope.fill", colors: Theme.slatePalette,
          title: qsTr("More help"),
          text: qsTr("The support page holds the full list of questions and answers. You can also write to support from there: say which Linux distribution and version you use and, when a drive is concerned, its size and how it was formatted."),
          steps: [],
          buttonTitle: qsTr("Open the support page"), action: "support" },
        ]
    }

    Rectangle { anchors.fill: parent; color: Theme.dark ? "#15172A" : "#F5F6FB" }

    ScrollView {
        id: scroller
        objectName: "helpScroll"
        anchors.fill: parent
        contentWidth: availableWidth
        contentHeight: column.implicitHeight + 44
        ScrollBar.vertical.policy: ScrollBar.AsNeeded
        Column {
            id: column
            x: 22; y: 22
            width: scroller.availableWidth - 44
            spacing: 12
            Item {
                width: parent.width
                height: Math.max(mark.height, heading.implicitHeight) + 4
                AppMark { id: mark; size: 40; appeared: true }
                Column {
                    id: heading
                    anchors.left: mark.right; anchors.leftMargin: 12
                    anchors.verticalCenter: mark.verticalCenter
                    spacing: 2
                    Text {
                        objectName: "helpTitle"
                        text: Texts.language < 0 ? "" : qsTr("%1 Help").arg(AppInfo.displayName)
                        color: Theme.primary
                        font.pointSize: 0.75 * 22; font.weight: Font.Black; font.family: Theme.roundedFamily
                    }
                    Text {
                        text: Texts.language < 0 ? "" : qsTr("Click a question to open it.")
                        color: Theme.secondary
                        font.pointSize: 0.75 * 12; font.weight: Font.Medium; font.family: Theme.roundedFamily
                    }
                }
            }
            Repeater {
                model: Texts.language < 0 ? [] : root.topics()
                HelpTopicCard {
                    id: topicCard
                    required property var modelData
                    width: column.width
                    topic: topicCard.modelData
                    open: root.isOpen(topicCard.modelData.id)
                    onToggle: root.toggleTopic(topicCard.modelData.id)
                    onAct: root.runAction(topicCard.modelData.action)
                }
            }
            Item { width: 1; height: 10 }
        }
    }
}
