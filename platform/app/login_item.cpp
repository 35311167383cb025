/*
 * Turns starting at login on or off by writing or deleting one desktop file in the folder given to
 * the constructor. setEnabled() builds the file's text, with the name passed through escapeValue()
 * and the program through execQuoted(), and enabled() reads it back through entryValue(). Nothing
 * is cached: the file on disk is the state, so a change made by another program shows at the next
 * enabled().
 */
#include "login_item.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {
const char kFileName[] = "ca.tevo.corvane.desktop";

/* A desktop file's value of key in the [Desktop Entry] group. */
QString entryValue(const QByteArray &text, const QString &key)
{
    bool inEntry = false;
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // A header line switches the group, so a key of the same name in a later group is not
            // taken for the entry's own.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // The first match wins. eq > 0 drops lines without "=" (-1) or with an empty key (0);
        // "#Hidden=true" has the key "#Hidden" and so does not match.
        if (eq > 0 && line.left(eq).trimmed() == key)
            return line.mid(eq + 1).trimmed();
    }
    return {};
}

/* Desktop-file value escapes for a string value. */
QString escapeValue(QString s)
{
    // Backslashes go first: done last, this step would double the ones that the other replacements
    // put in.
    s.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    s.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    s.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    s.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return s;
}
} // namespace

AutostartLoginItem::AutostartLoginItem(QString folder, QString program, QString name)
    : folder_(std::move(folder)), program_(std::move(program)), name_(std::move(name))
{
}

QString AutostartLoginItem::defaultFolder()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart");
}

QString AutostartLoginItem::filePath() const
{
    return folder_ + QLatin1Char('/') + QLatin1String(kFileName);
}

QString AutostartLoginItem::execQuoted(const QString &program)
{
    /* Inside double quotes the characters ", `, $ and \ take a backslash;
     * the value escape then doubles every backslash, and % is a field code
     * unless doubled. */
    QString quoted;
    for (QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // For /opt/a$b the loop gives /opt/a\$b and this step /opt/a\\$b; a backslash in the path ends
    // up as four.
    quoted = escapeValue(quoted);
    quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool AutostartLoginItem::enabled()
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.readAll();
    // A missing key gives an empty string, which equals neither word, so a file without these keys
    // counts as on.
    if (entryValue(text, QStringLiteral("Hidden")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return false;
    if (entryValue(text, QStringLiteral("X-GNOME-Autostart-enabled")).compare(QLatin1String("false"),
                                                                              Qt::CaseInsensitive) == 0)
        return false;
    return true;
}

bool AutostartLoginItem::setEnabled(bool on, QString *error)
{
    if (!on) {
        QFile file(filePath());
        if (file.exists() && !file.remove()) {
            *error = file.errorString();
            return false;
        }
        return true;
    }
    if (!QDir().mkpath(folder_)) {
        *error = QStringLiteral("%1 cannot be made").arg(folder_);
        return false;
    }
    // arg() with both values fills them in one pass, so a "%2" inside the name stays text.
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=%1\n"
                                  "Exec=%2\n"
                                  "Terminal=false\n"
                                  "X-GNOME-Autostart-enabled=true\n")
                       .arg(escapeValue(name_), execQuoted(program_));
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    file.write(text.toUtf8());
    // QSaveFile remembers a failed write and makes commit() fail; until commit() succeeds, an
    // existing entry stays as it was.
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

