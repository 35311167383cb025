/*
 * login_item.h -- starting the application when the user logs in.
 *
 * On Linux desktops this is an XDG autostart entry: a desktop file in
 * $XDG_CONFIG_HOME/autostart/ (~/.config/autostart/). The entry is on
 * while the file exists and neither hides itself (Hidden=true) nor is
 * switched off (X-GNOME-Autostart-enabled=false).
 */
#ifndef CORVANE_LOGIN_ITEM_H
#define CORVANE_LOGIN_ITEM_H

#include <QString>

class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual bool enabled() = 0;
    /* Registers (on) or removes (off) the entry; false with *error when
     * that failed. */
    virtual bool setEnabled(bool on, QString *error) = 0;
};

class AutostartLoginItem : public LoginItem {
public:
    /* folder: the autostart folder; program: the executable to start;
     * name: the entry's display name. */
    AutostartLoginItem(QString folder, QString program, QString name);
    /* $XDG_CONFIG_HOME/autostart, or ~/.config/autostart. */
    static QString defaultFolder();
    QString filePath() const;

    bool enabled() override;
    bool setEnabled(bool on, QString *error) override;

    /* program quoted for a desktop file's Exec key. */
    static QString execQuoted(const QString &program);

private:
    QString folder_, program_, name_;
};

#endif
