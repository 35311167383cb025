import QtQuick
import CorvanePro.Foundation

// The wizard's options page: three switches that write their settings the
// moment they are flipped.
//   settings: AppSettings (notifyOnMount, notifyOnEject, launchAtLogin)
StepLayout {
    id: page
    objectName: "optionsStep"
    property var settings: null
    function set(name, on) { if (settings) settings[name] = on }

    title: Texts.language < 0 ? "" : Texts.pick("How should drives behave?", "Comment les disques doivent-ils se comporter ?",
                                                "¿Cómo deben comportarse los discos?")
    subtitle: Texts.language < 0 ? "" : Texts.pick("You can change all of this later in Settings.",
                                                   "Tout cela reste modifiable dans les Réglages.",
                                                   "Puede cambiar todo esto más tarde en Ajustes.")
    art: Row {
        anchors.centerIn: parent
        spacing: 18
        DriveGlyph { colors: Theme.mintPalette; live: true; size: 84; floats: true; anchors.verticalCenter: parent.verticalCenter }
        DriveGlyph { colors: Theme.amberPalette; live: false; size: 64; floats: true; anchors.verticalCenter: parent.verticalCenter }
    }
    Column {
        width: parent.width
        spacing: 10
        OptionRow {
            objectName: "notifyMountRow"
            width: parent.width
            symbol: "bell.badge.fill"; colors: Theme.skyPalette
            title: Texts.language < 0 ? "" : Texts.pick("Notify me when a drive is ready", "M’avertir quand un disque est prêt",
                                                        "Avisarme cuando un disco esté listo")
            isOn: !!page.settings && page.settings.notifyOnMount
            onTurned: (on) => page.set("notifyOnMount", on)
        }
        OptionRow {
            objectName: "notifyEjectRow"
            width: parent.width
            symbol: "checkmark.shield.fill"; colors: Theme.greenPalette
            title: Texts.language < 0 ? "" : Texts.pick("Notify me when a drive is safe to unplug",
                                                        "M’avertir quand un disque peut être débranché",
                                                        "Avisarme cuando un disco se pueda desconectar")
            isOn: !!page.settings && page.settings.notifyOnEject
            onTurned: (on) => page.set("notifyOnEject", on)
        }
        OptionRow {
            objectName: "loginRow"
            width: parent.width
            symbol: "sunrise.fill"; colors: Theme.amberPalette
            title: Texts.language < 0 ? "" : Texts.pick("Open ", "Ouvrir ", "Abrir ") + appDisplayName
                   + Texts.pick(" when I log in", " à l’ouverture de session", " al iniciar sesión")
            isOn: !!page.settings && page.settings.launchAtLogin
            onTurned: (on) => page.set("launchAtLogin", on)
        }
    }
}
