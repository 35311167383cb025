/*
 * shell_rules.cpp -- the main window's shared rules (see shell_rules.h).
 */
#include "shell_rules.h"

#include "foundation.h"
#include "texts.h"
#include "tools_support.h"

#include <QCoreApplication>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ShellRules". */
struct ShellRulesText {
    // Gives this plain struct a static tr() with its own context, so static functions can
    // translate without a QObject instance.
    Q_DECLARE_TR_FUNCTIONS(ShellRules)
};

const QString kSeparator = QStringLiteral(" · ");

} // namespace

// Missing keys read as false or empty text, so an empty map is not an other drive: it has neither
// a mount path nor a kind.
bool ShellRules::isOtherDrive(const QVariantMap &disk)
{
    if (disk.value(QStringLiteral("isWhole")).toBool())
        return false;
    const QString kind = disk.value(QStringLiteral("volumeKind")).toString().toLower();
    const QString content = disk.value(QStringLiteral("mediaContent")).toString();
    // The kind was put in lower case above, so these comparisons ignore case.
    if (kind.contains(QLatin1String("ntfs")) || kind == QLatin1String("corvane"))
        return false;
    // The partition type decides only while the kind is unknown. Windows_NTFS is also the type of
    // exFAT partitions, so a volume of kind "exfat" with that type still counts as an other drive.
    if (kind.isEmpty() && content == QLatin1String("Windows_NTFS"))
        return false;
    // An EFI system partition may be described by the short word or by its partition type GUID,
    // whose letters can come in either case.
    if (content == QLatin1String("EFI") || content.toUpper() == QLatin1String("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"))
        return false;
    return !disk.value(QStringLiteral("mountPath")).toString().isEmpty() ||
           !disk.value(QStringLiteral("volumeKind")).toString().isEmpty();
}

// The text brings its own leading separator, so summaryLine() can append it without testing the
// count; zero or less adds nothing.
QString ShellRules::otherDrivesCount(int others)
{
    if (others <= 0)
        return QString();
    if (others == 1)
        return kSeparator + ShellRulesText::tr("1 other drive below");
    return kSeparator + ShellRulesText::tr("%1 other drives below").arg(QString::number(others));
}

// Joins up to three parts: 2 drives, 1 writable and 3 others give "2 NTFS drives · 1 writable · 3
// other drives below". Without a drive the writable part is dropped. Singular and plural are
// separate texts so that each can be translated whole.
QString ShellRules::summaryLine(int drives, int writable, int others)
{
    if (drives <= 0)
        return ShellRulesText::tr("No NTFS drive connected") +
               otherDrivesCount(others);
    QString text = drives == 1 ? ShellRulesText::tr("1 NTFS drive")
                               : ShellRulesText::tr("%1 NTFS drives").arg(QString::number(drives));
    text += kSeparator;
    if (writable <= 0)
        text += ShellRulesText::tr("none writable");
    else if (writable == 1)
        text += ShellRulesText::tr("1 writable");
    else
        text += ShellRulesText::tr("%1 writable").arg(QString::number(writable));
    return text + otherDrivesCount(others);
}

QString ShellRules::diskDetails(const QVariantMap &disk)
{
    QStringList parts;
    Texts texts;
    // The size is put in unconditionally, and a missing one reads as 0; model and protocol are
    // added only when they have text.
    parts << texts.byteCount(disk.value(QStringLiteral("mediaSize")).toDouble());
    for (const char *key : {"model", "deviceProtocol"}) {
        const QString v = disk.value(QLatin1String(key)).toString();
        if (!v.isEmpty())
            parts << Texts::deviceWords(v);
    }
    return parts.join(kSeparator);
}

QString ShellRules::windowStatus(const QVariantList &drives, const QString &selectedID)
{
    // A selected drive that is no longer in the list does not end the search: control falls
    // through to the first mounted drive.
    if (!selectedID.isEmpty()) {
        for (const QVariant &d : drives)
            if (d.toMap().value(QStringLiteral("bsdName")).toString() == selectedID)
                return d.toMap().value(QStringLiteral("status")).toString();
    }
    for (const QVariant &d : drives) {
        const QVariantMap m = d.toMap();
        const QString mounter = m.value(QStringLiteral("mounter")).toString();
        // Both an empty mounter and the word "none" mean not mounted.
        if (!mounter.isEmpty() && mounter != QLatin1String("none"))
            return m.value(QStringLiteral("status")).toString();
    }
    return QString();
}

bool ShellRules::pillHealthy(const QString &state, const QString &foreignOwner)
{
    return state == QLatin1String("enabled") && foreignOwner.isEmpty();
}

QString ShellRules::pillText(const QString &state, const QString &foreignOwner)
{
    // This must come before the plain "enabled" case, which would otherwise hide the second copy.
    // In the other states the foreign owner is not mentioned, and a state not listed here reads as
    // still checking.
    if (state == QLatin1String("enabled") && !foreignOwner.isEmpty())
        return ShellRulesText::tr("Two extensions installed");
    if (state == QLatin1String("notInstalled"))
        return ShellRulesText::tr("Extension not found");
    if (state == QLatin1String("disabled"))
        return ShellRulesText::tr("Enable the extension");
    if (state == QLatin1String("enabled"))
        return ShellRulesText::tr("Extension enabled");
    return ShellRulesText::tr("Checking extension…");
}

QString ShellRules::twoExtensionsText(const QString &owner)
{
    // One arg() call fills both places marked %1 with the owner's name.
    return ShellRulesText::tr("“%1” is also on this computer, with its own copy of the extension. The system runs only "
                              "one of the two, and it may be the other one: BitLocker drives and some Pro tools then "
                              "do not work. Keep one edition: uninstall “%1”, then unplug your drives and plug them "
                              "back in. If they still do not open, restart the computer.")
        .arg(owner);
}

QString ShellRules::autoRunTitle(const QVariantMap &note)
{
    // A title carried by the note wins over the composed one. Without it the name and "ok" decide,
    // and a missing "ok" counts as false, so the note asks for a look.
    const QVariant title = note.value(QStringLiteral("title"));
    if (title.isValid() && !title.isNull() && !title.toString().isEmpty())
        return title.toString();
    const QString name = note.value(QStringLiteral("name")).toString();
    if (note.value(QStringLiteral("ok")).toBool())
        return ShellRulesText::tr("“%1” ran by itself").arg(name);
    return ShellRulesText::tr("“%1” needs a look").arg(name);
}

// Takes the same clean flag as ejectedDetail(); pass both the same value, or the title and the
// advice below it would disagree.
QString ShellRules::ejectedTitle(const QString &name, bool clean)
{
    if (clean)
        return ShellRulesText::tr("“%1” is safe to unplug").arg(name);
    return ShellRulesText::tr("“%1” was ejected after a failed write").arg(name);
}

QString ShellRules::ejectedDetail(bool clean)
{
    if (clean)
        return ShellRulesText::tr("Everything was written and the volume was closed cleanly.");
    return ShellRulesText::tr("Run “chkdsk /f” on Windows before trusting its contents.");
}

/* The dock shows the tools window's own table. */
QStringList ShellRules::toolKinds()
{
    // The tool functions from here on forward to ToolTable, so a tool added there reaches the dock
    // without a change here.
    return ToolTable::kinds();
}

QString ShellRules::toolTitle(const QString &kind)
{
    return ToolTable::title(kind);
}

QString ShellRules::toolSubtitle(const QString &kind)
{
    return ToolTable::subtitle(kind);
}

QString ShellRules::toolSymbol(const QString &kind)
{
    return ToolTable::symbol(kind);
}

QString ShellRules::toolPaletteName(const QString &kind)
{
    /* an unknown kind has no palette here, where the tools window falls back to its own */
    return ToolTable::kinds().contains(kind) ? ToolTable::paletteName(kind) : QString();
}
