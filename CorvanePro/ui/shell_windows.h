/*
 * shell_windows.h -- the application's windows and tray icon.
 *
 * MainWindow lets the single main window hide into the tray instead of
 * the taskbar: minimising it while the tray icon shows hides it (it is
 * not closed), and it comes back from the tray, from a second start of
 * the program, or when the tray icon is turned off. Closing the last
 * window quits unless the tray icon shows. The tray icon shows only while
 * it is on and the desktop has a tray; without one (stock GNOME), the
 * window minimises as any other and closing it quits (the drives stay
 * mounted), so it never hides where nobody can get it back.
 *
 * Shell owns the help and settings windows (made on first use) and the
 * tray icon, whose picture is the drive symbol with the count of mounted
 * drives beside it, and whose click opens the tray popup.
 */
#ifndef CORVANE_UI_SHELL_WINDOWS_H
#define CORVANE_UI_SHELL_WINDOWS_H

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QSystemTrayIcon>

#include <functional>

class AppSettings;
class QQmlApplicationEngine;

class MainWindow : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isHiddenInMenuBar READ isHiddenInMenuBar NOTIFY isHiddenInMenuBarChanged)

public:
    MainWindow(AppSettings &settings, QObject *parent = nullptr);
    /* Takes over the main window (none, or the one held: nothing). */
    Q_INVOKABLE void attach(QQuickWindow *window);
    /* Brings the main window up; false when there is none. */
    Q_INVOKABLE bool show();
    /* Into the tray while the tray icon shows, else minimised as usual. */
    Q_INVOKABLE void minimise();
    /* Whether the tray icon shows now (default: it is on and the desktop
     * has a tray); the shell gives its own answer. */
    void setTrayShown(std::function<bool()> shown) { trayShown_ = std::move(shown); }
    bool trayShown() const;
    void hideToMenuBar();
    /* Minimise the focused window: the main one by the rule above, any
     * other one as usual. */
    Q_INVOKABLE void minimiseKeyWindow();
    bool isHiddenInMenuBar() const { return hidden_; }
    QWindow *window() const { return window_; }

signals:
    void isHiddenInMenuBarChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setHidden(bool on);
    void settingChanged();

    AppSettings &settings_;
    QPointer<QWindow> window_; /* QWindow: it may be mid-destruction */
    bool hidden_ = false;
    std::function<bool()> trayShown_;
};

/*
 * Tells each window of the application whether other windows cover it
 * wholly, through the window's QML property "covered" (the window roots
 * declare it; their repeating decorations rest while it is true). An X
 * server says so to a window that asks for visibility changes, which Qt
 * does not: each window of ours is asked for them when it is first mapped.
 * Under a compositing window manager the server never reports a window
 * covered, and on other platforms nothing is reported: "covered" stays
 * false and only minimised and hidden windows rest.
 */
class WindowCover : public QAbstractNativeEventFilter {
public:
    WindowCover();
    ~WindowCover() override;
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *result) override;

private:
    bool x11_ = false;
};

class Shell : public QObject {
    Q_OBJECT
    Q_PROPERTY(int mountedCount READ mountedCount NOTIFY trayChanged)
    Q_PROPERTY(QString traySymbol READ traySymbol NOTIFY trayChanged)

public:
    Shell(QQmlApplicationEngine &engine, AppSettings &settings, MainWindow &main, QString updateDomain,
          QObject *parent = nullptr);
    ~Shell() override;

    Q_INVOKABLE void showHelp();
    Q_INVOKABLE void showSettings();
    /* Brings the main window up with its set-up wizard (setupRequested),
     * where the file-system extension is switched on. */
    Q_INVOKABLE void showSetup();
    Q_INVOKABLE void openMainWindow();
    Q_INVOKABLE void quit();
    /* Opens a release page: only an https link on the update domain. */
    Q_INVOKABLE void openUpdatePage(const QUrl &url);
    /* The tray label from the drive list's counts. */
    Q_INVOKABLE void setDriveCounts(bool anyNeedsAttention, int writable, int drives, int mounted);

    int mountedCount() const { return mountedCount_; }
    QString traySymbol() const { return traySymbol_; }
    QWindow *popup() const { return popup_; }

    /* Shows the tray icon when it is on and the desktop has a tray (one
     * may have come since); whether it shows. */
    bool trayShown();
    /* A notice no notification server took: the tray icon's message while
     * it shows, else a note in the main window. */
    void showNotice(const QString &title, const QString &body);

    /* Renders the tray picture: a symbol glyph and an optional count. */
    static QImage trayImage(const QString &symbol, const QString &count, int side);

signals:
    void trayChanged();
    void setupRequested();
    /* A notice for the main window to show (no server, no tray). */
    void noticeForWindow(const QString &title, const QString &body);

private:
    QQuickWindow *makeWindow(const char *file);
    void updateTray();
    void togglePopup();

    QQmlApplicationEngine &engine_;
    AppSettings &settings_;
    MainWindow &main_;
    QPointer<QWindow> help_, settingsWindow_, popup_;
    QString updateDomain_;
    QSystemTrayIcon tray_;
    int mountedCount_ = 0;
    QString traySymbol_ = QStringLiteral("externaldrive");
};

#endif
