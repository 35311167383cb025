import QtQuick
import "sample.js" as Sample
import CorvanePro.Foundation

// Every foundation component on one sheet, each under its name.
Rectangle {
    width: 1100; height: 860
    color: Theme.dark ? "#0B0E1E" : "#EEF1F8"

    component Cell: Column {
        property string title
        default property alias content: holder.data
        spacing: 6
        Text { text: parent.title; color: Theme.secondary; font.pixelSize: 11; font.family: "monospace" }
        Item { id: holder; width: childrenRect.width; height: childrenRect.height }
    }

    Flow {
        anchors.fill: parent; anchors.margins: 24
        spacing: 26
        Cell { title: "StatusPill"
            Column { spacing: 6
                StatusPill { status: "readWrite" }
                StatusPill { status: "readOnly" }
                StatusPill { status: "systemReadOnly" }
                StatusPill { status: "unmounted" }
                StatusPill { status: "lockedBitLocker" }
                StatusPill { status: "error" }
                StatusPill { status: "working"; workingText: Sample.pick(Texts.language, "Mounting…", "Montage…", "Montando…") }
                StatusPill { status: "readWrite"; compact: true }
            }
        }
        Cell { title: "SpeedBadge"
            Column { spacing: 6; SpeedBadge { read: 412.5; write: 97.49 } SpeedBadge { read: 35; write: 28; compact: true } }
        }
        Cell { title: "PulseDot / Spinner"
            Row { spacing: 10
                PulseDot { colors: Theme.mintPalette; live: true; size: 9 }
                PulseDot { colors: Theme.amberPalette; live: false; size: 9 }
                Spinner { width: 24; height: 24; lineWidth: 3 }
            }
        }
        Cell { title: "CapacityRing"
            Row { spacing: 12
                CapacityRing { width: 64; height: 64; lineWidth: 8; fraction: 0.62; colors: Theme.mintPalette }
                CapacityRing { width: 64; height: 64; lineWidth: 8; fraction: 0; colors: Theme.skyPalette }
                CapacityRing { width: 64; height: 64; lineWidth: 8; fraction: 1; colors: Theme.amberPalette }
            }
        }
        Cell { title: "CapacityBar"
            Column { spacing: 10
                CapacityBar { width: 220; fraction: 0.62; colors: Theme.mintPalette }
                CapacityBar { width: 220; fraction: 0.01; colors: Theme.redPalette }
                CapacityBar { width: 220; fraction: 0; colors: Theme.slatePalette }
            }
        }
        Cell { title: "LiquidGauge"
            LiquidGauge { width: 180; height: 180; fraction: 0.58; colors: Theme.skyPalette; title: Texts.percent(0.58); subtitle: Texts.byteCount(412000000000) }
        }
        Cell { title: "DriveGlyph"
            Row { spacing: 12
                DriveGlyph { size: 80; colors: Theme.mintPalette; live: true }
                DriveGlyph { size: 80; colors: Theme.slatePalette; floats: false }
            }
        }
        Cell { title: "SafeBurst"
            Row { spacing: 20; SafeBurst { size: 44 } SafeBurst { size: 44; colors: Theme.redPalette } }
        }
        Cell { title: "AppMark / PopText"
            Row { spacing: 12
                AppMark { size: 48 }
                PopText { anchors.verticalCenter: parent.verticalCenter; text: "Corvane Lumbra"; font.pixelSize: 22; font.weight: Font.Black }
            }
        }
        Cell { title: "Buttons"
            Row { spacing: 10
                GlowButton { text: Sample.pick(Texts.language, "Mount", "Monter", "Montar"); colors: Theme.mintPalette }
                GlowButton { text: Sample.pick(Texts.language, "Erase", "Effacer", "Borrar"); colors: Theme.redPalette; compact: true }
                GlowButton { text: "Off"; enabled: false }
                GlassButton { text: Sample.pick(Texts.language, "Cancel", "Annuler", "Cancelar") }
                IconButton { size: 30; symbol: "xmark" }
                IconButton { size: 28; symbol: "eject.fill"; tint: Theme.skyPalette }
                UpdateButton { checker: QtObject { property bool hasUpdate: true; property string version: "2.0"; property url url: ""; property string notes: "" } }
            }
        }
        Cell { title: "GlassBackground"
            Row { spacing: 20
                GlassBackground { width: 180; height: 100; cornerRadius: 26; elevation: 1 }
                GlassBackground { width: 180; height: 100; cornerRadius: 26; elevation: 2; tint: Theme.violetPalette }
            }
        }
        Cell { title: "InfoRow"
            Column { width: 300; spacing: 6
                InfoRow { width: 300; symbol: "externaldrive"; label: "Device"; value: "/dev/sdb1" }
                InfoRow { width: 300; symbol: "info.circle.fill"; label: "UUID"; value: "6A1C2F9B4E3D8A7C-0011-2233-4455-66778899AABB" }
            }
        }
        Cell { title: "Banner"
            Banner { width: 320; colors: Theme.amberPalette; text: Sample.pick(Texts.language, "The device itself is write-protected.", "L’appareil lui-même est protégé en écriture.", "El propio dispositivo está protegido contra escritura.")
                GlassButton { text: "OK"; compact: true }
            }
        }
        Cell { title: "AuroraBackground"
            AuroraBackground { width: 300; height: 160; accent: Theme.auroraPalette }
        }
    }
}
