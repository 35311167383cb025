/*
 * foundation.cpp -- texts, desktop wishes and colour helpers for the views.
 */
#include "foundation.h"

#include "desktop_settings.h"
#include "text_catalogue.h"
#include "texts.h"

#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>

Texts::Texts(QObject *parent) : QObject(parent)
{
    installTextCatalogue();
    connect(this, &Texts::languageChanged, this, [this] {
        if (QQmlEngine *engine = qmlEngine(this))
            engine->retranslate();
    });
}

int Texts::language() const
{
    return currentLanguage();
}

void Texts::setLanguage(int language)
{
    if (language == currentLanguage() || language < 0 || language > 2)
        return;
    setCurrentLanguage(language);
    emit languageChanged();
}

QString Texts::pick(const QString &english, const QString &french, const QString &spanish) const
{
    switch (currentLanguage()) {
    case kLanguageFrench:
        return french;
    case kLanguageSpanish:
        return spanish;
    default:
        return english;
    }
}

QString Texts::diskLabel(const QVariantMap &disk)
{
    const auto pick = [](const char *en, const char *fr, const char *es) { return QString::fromUtf8(pickText(en, fr, es)); };
    QString name = disk.value(QStringLiteral("volumeName")).toString();
    if (name.isEmpty())
        name = deviceWords(disk.value(QStringLiteral("model")).toString());
    if (name.isEmpty())
        name = pick("Disk", "Disque", "Disco");
    const QString kind = disk.value(QStringLiteral("isWhole")).toBool() ? pick("whole disk", "disque entier", "disco completo")
                                                                        : pick("partition", "partition", "partición");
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
    static const struct {
        const char *english, *french, *spanish;
    } words[] = {
        {"Disk Image", "Image disque", "Imagen de disco"},
        {"Virtual Interface", "Interface virtuelle", "Interfaz virtual"},
        {"Loop Device", "Périphérique loop", "Dispositivo loop"},
    };
    for (const auto &w : words)
        if (name == QLatin1String(w.english))
            return QString::fromUtf8(pickText(w.english, w.french, w.spanish));
    return name;
}

QString Texts::byteCount(double bytes) const
{
    int64_t whole = 0;
    if (std::isfinite(bytes) && bytes > 0)
        whole = bytes >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(bytes);
    return QString::fromStdString(byteCountText(whole));
}

QString Texts::percent(double fraction) const
{
    return QString::fromStdString(percentText(std::isfinite(fraction) ? fraction : 0));
}

QString Texts::statusLabel(const QString &status, const QString &workingText) const
{
    if (status == QLatin1String("working"))
        return workingText;
    if (status == QLatin1String("readWrite"))
        return pick(QStringLiteral("Read & write"), QStringLiteral("Lecture et écriture"),
                    QStringLiteral("Lectura y escritura"));
    if (status == QLatin1String("readOnly"))
        return pick(QStringLiteral("Read-only"), QStringLiteral("Lecture seule"), QStringLiteral("Solo lectura"));
    if (status == QLatin1String("systemReadOnly"))
        return pick(QStringLiteral("Read-only (system driver)"), QStringLiteral("Lecture seule (pilote du système)"),
                    QStringLiteral("Solo lectura (controlador del sistema)"));
    if (status == QLatin1String("unmounted"))
        return pick(QStringLiteral("Not mounted"), QStringLiteral("Non monté"), QStringLiteral("No montado"));
    if (status == QLatin1String("lockedBitLocker"))
        return pick(QStringLiteral("Locked (BitLocker)"), QStringLiteral("Verrouillé (BitLocker)"),
                    QStringLiteral("Bloqueado (BitLocker)"));
    if (status == QLatin1String("error"))
        return pick(QStringLiteral("Needs attention"), QStringLiteral("À vérifier"), QStringLiteral("Requiere atención"));
    return QString();
}

QString Texts::speedFigure(double mbPerSecond) const
{
    /* stored speeds are finite; anything else shows as a missing value */
    if (!std::isfinite(mbPerSecond))
        return QStringLiteral("–");
    double r = std::round(mbPerSecond); /* halves away from zero */
    if (std::fabs(r) >= 9.2e18)
        return QStringLiteral("–");
    return QString::number(static_cast<qint64>(r));
}

QString Texts::speedBadgeText(double read, double write) const
{
    QString r = speedFigure(read), w = speedFigure(write);
    return pick(QStringLiteral("R %1 · W %2 MB/s"), QStringLiteral("L %1 · É %2 Mo/s"),
                QStringLiteral("L %1 · E %2 MB/s"))
        .arg(r, w);
}

QString Texts::speedBadgeTooltip(double read, double write) const
{
    QString r = speedFigure(read), w = speedFigure(write);
    return pick(QStringLiteral("Last speed test: read %1 MB/s, write %2 MB/s"),
                QStringLiteral("Dernier test de vitesse : lecture %1 Mo/s, écriture %2 Mo/s"),
                QStringLiteral("Última prueba de velocidad: lectura %1 MB/s, escritura %2 MB/s"))
        .arg(r, w);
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
        if (factor.isValid() && factor.toDouble() == 0)
            return true;
    }
    return false;
}

bool Desktop::readPrefersDark()
{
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
    float sat = std::min(std::max(s, 0.85f), 1.0f);
    float cap = (h > 0.1f && h < 0.5f) ? 0.44f : 0.56f;
    return QColor::fromHsvF(h, sat, std::min(v, cap), a);
}
