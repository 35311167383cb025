/*
 * tools_support.cpp -- the tool table and the panes' rules.
 */
#include "tools_support.h"

#include "file_systems.h"
#include "foundation.h"
#include "texts.h"

#include <QCoreApplication>

#include <cmath>

namespace {

/* This file's texts; French and Spanish in the catalogue under "ToolsSupport". */
struct ToolsSupportText {
    // Gives the struct a static tr() in the context "ToolsSupport". The QT_TRANSLATE_NOOP marks in
    // the table below must name the same context, or the lookup misses and the English text is
    // shown.
    Q_DECLARE_TR_FUNCTIONS(ToolsSupport)
};

QString bytesText(qint64 n)
{
    return QString::fromStdString(byteCountText(n));
}

// One tool. kind is the key the lookups match; title and subtitle hold the English source text and
// go through tr() on each call, so no translated string is stored here.
struct ToolRow {
    const char *kind;
    const char *symbol;
    const char *palette;
    const char *title;
    const char *subtitle;
};

/* The titles in English; French and Spanish in the catalogue. */
const ToolRow kTools[] = {
    {"copy", "checkmark.seal.fill", "violetPalette", QT_TRANSLATE_NOOP("ToolsSupport", "Copy & Verify"),
     QT_TRANSLATE_NOOP("ToolsSupport", "Copy files and folders, then check every byte")},
    {"encrypt", "lock.shield.fill", "tealPalette", QT_TRANSLATE_NOOP("ToolsSupport", "Encrypt"),
     QT_TRANSLATE_NOOP("ToolsSupport", "Lock files and folders with a password")},
    {"speed", "gauge.with.dots.needle.67percent", "mintPalette", QT_TRANSLATE_NOOP("ToolsSupport", "Speed test"),
     QT_TRANSLATE_NOOP("ToolsSupport", "How fast a drive reads and writes")},
    {"wipe", "eraser.fill", "redPalette", QT_TRANSLATE_NOOP("ToolsSupport", "Erase free space"),
     QT_TRANSLATE_NOOP("ToolsSupport", "Make deleted files unrecoverable")},
    {"inspect", "chart.pie.fill", "skyPalette", QT_TRANSLATE_NOOP("ToolsSupport", "Analyze"),
     QT_TRANSLATE_NOOP("ToolsSupport", "Big files, duplicates, junk, compare")},
    {"defrag", "square.stack.3d.up.fill", "skyPalette", QT_TRANSLATE_NOOP("ToolsSupport", "Defragment"),
     QT_TRANSLATE_NOOP("ToolsSupport", "Put each file back in one piece")},
    {"format", "externaldrive.fill.badge.plus", "amberPalette", QT_TRANSLATE_NOOP("ToolsSupport", "Format"),
     QT_TRANSLATE_NOOP("ToolsSupport", "Erase and start fresh")},
    {"clone", "doc.on.doc.fill", "deepBluePalette", QT_TRANSLATE_NOOP("ToolsSupport", "Clone"),
     QT_TRANSLATE_NOOP("ToolsSupport", "An exact copy, any file system")},
    {"rescue", "cross.case.fill", "greenPalette", QT_TRANSLATE_NOOP("ToolsSupport", "Rescue"),
     QT_TRANSLATE_NOOP("ToolsSupport", "Check, repair, recover deleted files")},
};

const ToolRow *toolRow(const QString &kind)
{
    // Exact, case-sensitive match. An unknown kind gives null, so callers test the pointer before
    // using it.
    for (const ToolRow &r : kTools)
        if (kind == QLatin1String(r.kind))
            return &r;
    return nullptr;
}

/* Halves away from zero. */
double roundAway(double v)
{
    // std::round does this whatever the rounding mode: 2.5 gives 3 and -2.5 gives -3.
    return std::round(v);
}

} // namespace

/* ---- the tool table ---------------------------------------------------------------------- */

QStringList ToolTable::kinds()
{
    QStringList out;
    // The order of kTools is the order callers get, so moving a row there moves the tool here.
    for (const ToolRow &r : kTools)
        out << QLatin1String(r.kind);
    return out;
}

QString ToolTable::title(const QString &kind)
{
    const ToolRow *r = toolRow(kind);
    return r ? ToolsSupportText::tr(r->title) : QString();
}

QString ToolTable::subtitle(const QString &kind)
{
    const ToolRow *r = toolRow(kind);
    return r ? ToolsSupportText::tr(r->subtitle) : QString();
}

QString ToolTable::symbol(const QString &kind)
{
    const ToolRow *r = toolRow(kind);
    return r ? QLatin1String(r->symbol) : QString();
}

QString ToolTable::paletteName(const QString &kind)
{
    const ToolRow *r = toolRow(kind);
    // An unknown kind still gets a palette name, unlike the other lookups, which return an empty
    // string.
    return r ? QLatin1String(r->palette) : QStringLiteral("skyPalette");
}

/* ---- the panes' rules -------------------------------------------------------------------- */

QString PaneRules::diskLabel(const QVariantMap &disk)
{
    return Texts::diskLabel(disk);
}

QString PaneRules::statusForm(const QString &running, const QVariantMap &outcome)
{
    // A running job wins over an outcome still held from before; with neither, the form is empty.
    if (!running.isEmpty())
        return QStringLiteral("progress");
    if (!outcome.isEmpty())
        return QStringLiteral("outcome");
    return QString();
}

QString PaneRules::timeLeftText(double progress, double elapsedSeconds)
{
    // Written as negated comparisons so that NaN also ends here. The lower bound on progress also
    // keeps the division below away from zero.
    if (!(progress > 0.005) || !(elapsedSeconds > 20))
        return QString();
    // Assumes the rest goes at the average pace so far: 0.25 done after 300 s gives 0.75 * 300 /
    // 0.25 / 60 = 15 minutes.
    double minutes = roundAway((1 - progress) * elapsedSeconds / progress / 60);
    // Also catches zero and negative results, as when progress is above 1, so the text never says
    // less than 1 minute.
    if (minutes < 2)
        minutes = 1;
    // From 90 minutes on, whole hours are shown: 90 is 1.5 h and rounds to 2, while 89 stays in
    // minutes.
    if (minutes >= 90) {
        const QString hours = QString::number(qint64(roundAway(minutes / 60)));
        return ToolsSupportText::tr("about %1 h left").arg(hours);
    }
    return ToolsSupportText::tr("about %1 min left").arg(qint64(minutes));
}

QString PaneRules::wipeProgressLine(const QByteArray &map, qint64 total, const QDateTime &started,
                                    const QVariant &progress, const QDateTime &now)
{
    // An empty map would make the share below divide by zero.
    if (map.isEmpty() || total <= 0)
        return QString();
    qint64 written = 0, checked = 0;
    for (char c : map) {
        // A cell of 2 counts in both sums, so checked never exceeds written.
        written += c != 0;
        checked += c == 2;
    }
    // The first checked cell switches the line from overwriting to reading back, and the amount
    // starts again from the checked cells. With 50 of 200 cells written, none checked and a total
    // of 1,000,000, done is 250,000.
    const qint64 done = qint64(double(checked > 0 ? checked : written) * double(total) / double(map.size()));
    QString line = (checked > 0 ? ToolsSupportText::tr("Reading back: %1 of %2 checked")
                                : ToolsSupportText::tr("%1 of %2 overwritten"))
                       .arg(bytesText(done), bytesText(total));
    // The estimate is optional: without a valid start, progress or current time the line ends
    // after the amounts.
    if (started.isValid() && progress.isValid() && !progress.isNull() && now.isValid()) {
        const double elapsed = double(started.msecsTo(now)) / 1000.0;
        const QString left = timeLeftText(progress.toDouble(), elapsed);
        if (!left.isEmpty())
            line += QStringLiteral(" · ") + left;
    }
    return line;
}

int PaneRules::speedScale(double value)
{
    // The bounds are strict, so 89 gives 100 but 90 already gives 500, leaving room above the
    // value. The last step has no upper bound: 3500 still gives 3000.
    if (value < 90)
        return 100;
    if (value < 450)
        return 500;
    if (value < 900)
        return 1000;
    return 3000;
}

QString PaneRules::wholeNumber(double value)
{
    // Converting infinity or NaN to an integer is undefined, so both are caught before the cast.
    if (!std::isfinite(value))
        return QStringLiteral("0");
    return QString::number(qint64(roundAway(value)));
}

QStringList PaneRules::fileSystemChoices()
{
    QStringList out;
    for (FileSystemChoice c : availableFileSystemChoices())
        out << rawValue(c);
    return out;
}

QString PaneRules::fileSystemTitle(const QString &choice)
{
    const std::optional<FileSystemChoice> c = fileSystemChoiceFromRaw(choice);
    // The leading :: is needed: inside this method the plain name finds the member itself, which
    // hides the free function taking the enum value.
    return c ? ::fileSystemTitle(*c) : QString();
}

QString PaneRules::fileSystemDetail(const QString &choice)
{
    const std::optional<FileSystemChoice> c = fileSystemChoiceFromRaw(choice);
    return c ? ::fileSystemDetail(*c) : QString();
}

