/*
 * foundation.h -- the C++ side of the interface foundation: texts and
 * number formats in the user's language, the symbol table, the desktop's
 * look and motion wishes, and the colour derivation of the gradient ink.
 *
 * The views only read these; none of them touches a disk or a process
 * except Desktop, which asks the desktop's settings once at start.
 */
#ifndef CORVANE_UI_FOUNDATION_H
#define CORVANE_UI_FOUNDATION_H

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

/* Texts made in the process-wide language (0 English, 1 French, 2 Spanish). */
class Texts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int language READ language WRITE setLanguage NOTIFY languageChanged)

public:
    /* The views' qsTr texts follow the process-wide language from here
     * on; a change of language makes every text of this engine again. */
    explicit Texts(QObject *parent = nullptr);
    int language() const;
    void setLanguage(int language);

    /* sizes in the file style, 1000 to the kilobyte; French units Ko, Mo, Go, To */
    Q_INVOKABLE QString byteCount(double bytes) const;
    /* text with %1 to %9 replaced by the values in one pass, as QString's
     * arg with several values does: a value's own "%2" stays as it is,
     * where chained .arg calls in a view would fill it in too. A number
     * among the values reads as it does joined to a string. */
    Q_INVOKABLE static QString args(const QString &text, const QStringList &values);
    Q_INVOKABLE QString percent(double fraction) const;
    /* the label of a drive status ("readWrite", "readOnly", ...); a
     * working status shows its own text */
    Q_INVOKABLE QString statusLabel(const QString &status, const QString &workingText = QString()) const;
    /* a volume's name as the drive views show it: "Untitled" for none */
    Q_INVOKABLE QString volumeTitle(const QString &volumeName) const;
    /* the speed badge's figure: rounded, halves away from zero */
    Q_INVOKABLE QString speedFigure(double mbPerSecond) const;
    Q_INVOKABLE QString speedBadgeText(double read, double write) const;
    Q_INVOKABLE QString speedBadgeTooltip(double read, double write) const;
    /* "Backup · 500 GB · partition · /dev/sdb2": a disk or partition entry
     * of the tools' lists (keys volumeName, model, mediaSize, isWhole,
     * deviceName, bsdName) as the disk menus show it */
    Q_INVOKABLE static QString diskLabel(const QVariantMap &disk);
    /* a device's model or connection as the system names it, in the
     * language in force where the name is the system's own words
     * ("Disk Image", "Virtual Interface"); a maker's name as it stands */
    Q_INVOKABLE static QString deviceWords(const QString &name);

signals:
    void languageChanged();
};

/* Symbol names to icon-font glyphs. */
class Symbols : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)

public:
    using QObject::QObject;
    QString fontFamily() const { return QStringLiteral("Material Icons"); }
    Q_INVOKABLE QString glyph(const QString &name) const;
    Q_INVOKABLE bool known(const QString &name) const;
    Q_INVOKABLE QStringList names() const;
};

/* What the desktop asks of applications: reduced motion, a dark look. */
class Desktop : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool prefersDark READ prefersDark WRITE setPrefersDark NOTIFY prefersDarkChanged)
    /* the user's choice: "system", "light" or "dark" */
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)

public:
    explicit Desktop(QObject *parent = nullptr);
    bool reduceMotion() const { return reduceMotion_; }
    bool prefersDark() const { return prefersDark_; }
    void setReduceMotion(bool on);
    void setPrefersDark(bool on);
    QString appearance() const { return appearance_; }
    void setAppearance(const QString &appearance);

    /* GNOME's "enable-animations" false, or KDE's animation speed 0 */
    static bool readReduceMotion();
    static bool readPrefersDark();

signals:
    void reduceMotionChanged();
    void prefersDarkChanged();
    void appearanceChanged();

private:
    QString appearance_ = QStringLiteral("system");
    bool reduceMotion_ = false;
    bool prefersDark_ = false;
};

/* Colour helpers the styles need. */
class Colors : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    /* A deeper, more saturated tint that stays legible on light ground:
     * saturation at least 0.85, brightness capped at 0.44 for yellows,
     * greens and cyans (0.1 < hue < 0.5), else at 0.56. */
    Q_INVOKABLE QColor hsbComponents(const QColor &color) const;
};

#endif
