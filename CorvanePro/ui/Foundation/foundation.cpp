/*
 * foundation.cpp -- texts, desktop wishes and colour helpers for the views.
 */
#include "foundation.h"

#include "desktop_settings.h"
#include "text_catalogue.h"
#include "texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>

// Builds the display texts of the views in the language in force, reads the desktop's motion and
// dark-look settings, and deepens colours. The language is not held in Texts but process-wide
// behind currentLanguage(), so a change made through setLanguage() is announced by
// languageChanged, which makes the QML engine translate its texts again. Disk labels and speed
// badges are put together from the smaller formatters here, each of which settles missing or
// non-finite input itself. Desktop takes its two flags from the settings while it is constructed;
// later calls of its setters change this object's copy and signal it.
Texts::Texts(QObject *parent) : QObject(parent)
{
    installTextCatalogue();
    connect(this, &Texts::languageChanged, this, [this] {
        // An object that no QML engine made has no engine here, so the signal then reaches its
        // other listeners without a retranslation.
        if (QQmlEngine *engine = qmlEngine(this))
            engine->retranslate();
    });
}

int Texts::language() const
{
    return currentLanguage();
}

// Values outside 0 to 2 are ignored without a signal, as is the language already in force.
void Texts::setLanguage(int language)
{
    if (language == currentLanguage() || language < 0 || language > 2)
        return;
    // Must come before the signal: the retranslation it sets off looks texts up in the language
    // current at that moment.
    setCurrentLanguage(language);
    emit languageChanged();
}

QString Texts::diskLabel(const QVariantMap &disk)
{
    QString name = disk.value(QStringLiteral("volumeName")).toString();
    // The volume's own name wins, then the model, then a plain word for a disk, so the label never
    // starts with an empty part.
    if (name.isEmpty())
        name = deviceWords(disk.value(QStringLiteral("model")).toString());
    if (name.isEmpty())
        name = tr("Disk");
    const QString kind = disk.value(QStringLiteral("isWhole")).toBool() ? tr("whole disk") : tr("partition");
    /* people see the kernel's device, the product's name stays inside */
    QString device = disk.value(QStringLiteral("deviceName")).toString();
    if (device.isEmpty())
        device = disk.value(QStringLiteral("bsdName")).toString();
    const QString sep = QStringLiteral(" · ");
    return name + sep + QString::fromStdString(byteCountText(disk.value(QStringLiteral("mediaSize")).toLongLong())) + sep +
           kind + sep + device;
}

QString Texts::deviceWords(const QString &name)
{
    // The macro only marks the words for translation; tr() looks them up at each call, so the
    // static table outlives a change of language.
    static const char *const words[] = {
        QT_TR_NOOP("Disk Image"),
        QT_TR_NOOP("Virtual Interface"),
        QT_TR_NOOP("Loop Device"),
    };
    for (const char *w : words)
        if (name == QLatin1String(w))
            return tr(w);
    return name;
}

QString Texts::byteCount(double bytes) const
{
    int64_t whole = 0;
    // Casting a double beyond the range of int64_t is undefined, so sizes from 9.2e18, just under
    // 2^63, become INT64_MAX. NaN, infinities and negative sizes count as 0.
    if (std::isfinite(bytes) && bytes > 0)
        whole = bytes >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(bytes);
    return QString::fromStdString(byteCountText(whole));
}

QString Texts::args(const QString &text, const QStringList &values)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); i++) {
        const QChar c = text[i];
        if (c == QLatin1Char('%') && i + 1 < text.size()) {
            const char16_t d = text[i + 1].unicode();
            // One digit is read: with values {"a", "b"}, "%2-%1" gives "b-a", "%12" gives "a2",
            // and "%3" stays as written.
            const int n = d >= u'1' && d <= u'9' ? d - u'0' : 0;
            if (n >= 1 && n <= values.size()) {
                out += values[n - 1];
                i++;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QString Texts::percent(double fraction) const
{
    return QString::fromStdString(percentText(std::isfinite(fraction) ? fraction : 0));
}

QString Texts::statusLabel(const QString &status, const QString &workingText) const
{
    if (status == QLatin1String("working"))
        return workingText;
    /* the drive list's own labels (core/drive.cpp), in its catalogue context */
    static const struct {
        const char *key, *english;
    } labels[] = {
        {"readWrite", QT_TRANSLATE_NOOP("Drive", "Read & write")},
        {"readOnly", QT_TRANSLATE_NOOP("Drive", "Read-only")},
        {"systemReadOnly", QT_TRANSLATE_NOOP("Drive", "Read-only (system driver)")},
        {"unmounted", QT_TRANSLATE_NOOP("Drive", "Not mounted")},
        {"lockedBitLocker", QT_TRANSLATE_NOOP("Drive", "Locked (BitLocker)")},
        {"error", QT_TRANSLATE_NOOP("Drive", "Needs attention")},
    };
    for (const auto &l : labels)
        if (status == QLatin1String(l.key))
            return QCoreApplication::translate("Drive", l.english);
    // A status outside the table gives an empty label.
    return QString();
}

QString Texts::volumeTitle(const QString &volumeName) const
{
    return volumeName.isEmpty() ? tr("Untitled") : volumeName;
}

QString Texts::speedFigure(double mbPerSecond) const
{
    /* stored speeds are finite; anything else shows as a missing value */
    if (!std::isfinite(mbPerSecond))
        return QStringLiteral("–");
    double r = std::round(mbPerSecond); /* halves away from zero */
    // Keeps the cast below within qint64. Ordinary figures pass: 2.5 shows as 3, -2.5 as -3.
    if (std::fabs(r) >= 9.2e18)
        return QStringLiteral("–");
    return QString::number(static_cast<qint64>(r));
}

QString Texts::speedBadgeText(double read, double write) const
{
    QString r = speedFigure(read), w = speedFigure(write);
    /* the badge's letters and unit follow the language: "L %1 · É %2 Mo/s" */
    return tr("R %1 · W %2 MB/s").arg(r, w);
}

QString Texts::speedBadgeTooltip(double read, double write) const
{
    QString r = speedFigure(read), w = speedFigure(write);
    return tr("Last speed test: read %1 MB/s, write %2 MB/s").arg(r, w);
}

Desktop::Desktop(QObject *parent) : QObject(parent), reduceMotion_(readReduceMotion()), prefersDark_(readPrefersDark())
{
}

void Desktop::setReduceMotion(bool on)
{
    if (on == reduceMotion_)
        return;
    reduceMotion_ = on;
    emit reduceMotionChanged();
}

void Desktop::setPrefersDark(bool on)
{
    if (on == prefersDark_)
        return;
    prefersDark_ = on;
    emit prefersDarkChanged();
}

void Desktop::setAppearance(const QString &appearance)
{
    if (appearance == appearance_)
        return;
    appearance_ = appearance;
    emit appearanceChanged();
}

namespace {

/* One GNOME setting, or "" when it is not there. */
QString gsetting(const char *schema, const char *key)
{
    return QString::fromStdString(desktopSetting(schema, key));
}

QString kdeGlobals()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("kdeglobals"));
}

} // namespace

bool Desktop::readReduceMotion()
{
    if (gsetting("org.gnome.desktop.interface", "enable-animations") ==
        QLatin1String("false"))
        return true;
    if (QFile::exists(kdeGlobals())) {
        QSettings kde(kdeGlobals(), QSettings::IniFormat);
        QVariant factor = kde.value(QStringLiteral("KDE/AnimationDurationFactor"));
        // A missing key converts to 0 as well, so without isValid() every KDE desktop lacking this
        // entry would count as wanting reduced motion.
        if (factor.isValid() && factor.toDouble() == 0)
            return true;
    }
    return false;
}

bool Desktop::readPrefersDark()
{
    // The single quotes belong to the value compared, since GNOME's settings print strings quoted,
    // while the boolean above comes bare.
    return gsetting("org.gnome.desktop.interface", "color-scheme") ==
           QLatin1String("'prefer-dark'");
}

QColor Colors::hsbComponents(const QColor &color) const
{
    QColor c = color.toRgb();
    if (!c.isValid())
        return color;
    float h, s, v, a;
    c.getHsvF(&h, &s, &v, &a);
    if (h < 0) /* achromatic: Qt answers -1 */
        h = 0;
    // Pure yellow (hue about 0.17, brightness 1) comes out at 0.44 and pure blue (about 0.67) at
    // 0.56; a colour already darker than its cap keeps its brightness.
    float sat = std::min(std::max(s, 0.85f), 1.0f);
    float cap = (h > 0.1f && h < 0.5f) ? 0.44f : 0.56f;
    return QColor::fromHsvF(h, sat, std::min(v, cap), a);
}
