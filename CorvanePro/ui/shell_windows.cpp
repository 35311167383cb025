/*
 * shell_windows.cpp -- hide-to-tray, the help and settings windows, the
 * tray icon and its popup.
 */
#include "shell_windows.h"

#include "app_settings.h"
#include "app_shell.h"
#include "foundation.h"
#include "update_checker.h"

#include <QCursor>
#include <QDesktopServices>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QScreen>
#include <QWindowStateChangeEvent>

#include <xcb/xcb.h>

/* ---- WindowCover -------------------------------------------------------------- */

namespace {

// Keeps three things in step: the main window's hidden state, the tray icon's visibility and
// whether closing the last window quits. MainWindow watches its window through an event filter and
// asks trayShown() at each decision, because a tray can appear or vanish while the program runs.
// Once a Shell exists it supplies that answer through a callback, which its destructor takes back,
// so the MainWindow must outlive it. Separately, WindowCover reads raw X events and passes
// visibility on to windows as a dynamic property.
QWindow *ourWindow(xcb_window_t id)
{
    const QWindowList windows = QGuiApplication::topLevelWindows();
    // handle() is tested first because winId() would create a native window for one that has none
    // yet.
    for (QWindow *w : windows)
        if (w->handle() && w->winId() == id)
            return w;
    return nullptr;
}

} // namespace

// The application object must already exist here: both the platform name and the filter
// registration depend on it.
WindowCover::WindowCover() : x11_(QGuiApplication::platformName() == QLatin1String("xcb"))
{
    if (x11_)
        QCoreApplication::instance()->installNativeEventFilter(this);
}

// The application may be destroyed before this object, hence the test of instance().
WindowCover::~WindowCover()
{
    if (x11_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

// Returns false on every path: it only observes, and Qt still has to process each event itself.
bool WindowCover::nativeEventFilter(const QByteArray &type, void *message, qintptr *)
{
    if (type != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks events sent by another client with SendEvent; masking it off leaves the
    // plain event type.
    switch (event->response_type & 0x7F) {
    case XCB_MAP_NOTIFY: {
        const auto *map = static_cast<const xcb_map_notify_event_t *>(message);
        QWindow *window = ourWindow(map->window);
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!window || !x11 || window->property("coverWatched").toBool())
            return false;
        // The mark limits the blocking attribute request below to one per QWindow, however often
        // the window is mapped again.
        window->setProperty("coverWatched", true);
        /* the window's own events as Qt chose them, and visibility changes */
        xcb_connection_t *c = x11->connection();
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, map->window), nullptr);
        if (!attributes)
            return false;
        // Setting an event mask replaces this client's whole selection on the window, so the bit
        // is added to the current mask. Asking for visibility alone would cut off the input and
        // expose events Qt relies on.
        const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
        free(attributes);
        xcb_change_window_attributes(c, map->window, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c);
        return false;
    }
    case XCB_VISIBILITY_NOTIFY: {
        const auto *change = static_cast<const xcb_visibility_notify_event_t *>(message);
        // A partly covered window counts as uncovered: only full obscuring gives true.
        if (QWindow *window = ourWindow(change->window))
            window->setProperty("covered", change->state == XCB_VISIBILITY_FULLY_OBSCURED);
        return false;
    }
    default:
        return false;
    }
}

MainWindow::MainWindow(AppSettings &settings, QObject *parent) : QObject(parent), settings_(settings)
{
    connect(&settings_, &AppSettings::showMenuBarExtraChanged, this, &MainWindow::settingChanged);
}

// The fallback applies before a Shell has registered its callback and after it has been destroyed.
bool MainWindow::trayShown() const
{
    if (trayShown_)
        return trayShown_();
    return hidesInTray(settings_.showMenuBarExtra(), QSystemTrayIcon::isSystemTrayAvailable());
}

void MainWindow::attach(QQuickWindow *window)
{
    if (!window || window == window_)
        return;
    // The former window loses the filter, so its close and minimise events no longer reach this
    // object's rules.
    if (window_)
        window_->removeEventFilter(this);
    window_ = window;
    window_->installEventFilter(this);
}

void MainWindow::setHidden(bool on)
{
    if (hidden_ == on)
        return;
    hidden_ = on;
    emit isHiddenInMenuBarChanged();
}

bool MainWindow::show()
{
    // The hidden flag is cleared even when there is no window to show.
    setHidden(false);
    if (!window_)
        return false;
    // Only the minimised bit is removed, so a maximised window comes back maximised.
    if (window_->windowStates() & Qt::WindowMinimized)
        window_->setWindowStates(window_->windowStates() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->requestActivate();
    return true;
}

void MainWindow::minimise()
{
    if (!window_)
        return;
    if (trayShown())
        hideToMenuBar();
    else
        window_->showMinimized();
}

void MainWindow::hideToMenuBar()
{
    if (!window_)
        return;
    setHidden(true);
    window_->hide();
}

// With no focused window the main one is taken, if there is one.
void MainWindow::minimiseKeyWindow()
{
    QWindow *key = QGuiApplication::focusWindow();
    if (!key)
        key = window_;
    if (!key)
        return;
    if (key == window_)
        minimise();
    else
        key->showMinimized();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    /* closed: the application quits unless the window hides into a tray
     * icon that shows (a tray may have come or gone since the start) */
    if (event->type() == QEvent::Close && watched == static_cast<QObject *>(window_.data()))
        QGuiApplication::setQuitOnLastWindowClosed(!trayShown());
    /* minimised some other way (the title bar, the window manager): with
     * the tray icon showing, it goes to the tray instead */
    if (event->type() == QEvent::WindowStateChange && watched == static_cast<QObject *>(window_.data()) &&
        (window_->windowStates() & Qt::WindowMinimized) && trayShown()) {
        // Queued so that the window is not hidden from inside the delivery of its own state
        // change. By the time it runs the window may be gone or restored, so both are checked
        // again.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!window_ || !(window_->windowStates() & Qt::WindowMinimized))
                    return;
                // Cleared before hiding, so that the window does not return from the tray still
                // minimised.
                window_->setWindowStates(window_->windowStates() & ~Qt::WindowMinimized);
                hideToMenuBar();
            },
            Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

// Runs before Shell::updateTray, since the MainWindow connected first. The answer is still
// current: the shell's trayShown() tests the setting before the icon, and shows the icon itself if
// needed.
void MainWindow::settingChanged()
{
    QGuiApplication::setQuitOnLastWindowClosed(!trayShown());
    /* a window hidden into a tray icon that is gone comes back */
    if (hidden_ && !settings_.showMenuBarExtra())
        show();
}

Shell::Shell(QQmlApplicationEngine &engine, AppSettings &settings, MainWindow &main, QString updateDomain,
             QObject *parent)
    : QObject(parent), engine_(engine), settings_(settings), main_(main), updateDomain_(std::move(updateDomain))
{
    main_.setTrayShown([this] { return trayShown(); });
    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            togglePopup();
    });
    connect(&settings_, &AppSettings::showMenuBarExtraChanged, this, &Shell::updateTray);
    connect(&settings_, &AppSettings::languageChanged, this, [this] {
        /* the popup is made anew in the new language when next opened */
        if (popup_)
            popup_->deleteLater();
    });
    updateTray();
    QGuiApplication::setQuitOnLastWindowClosed(!trayShown());
}

Shell::~Shell()
{
    // The callback holds a pointer to this shell and must not outlive it.
    main_.setTrayShown({});
}

// Not a plain query: it can bring the icon up. The final isVisible() reports what really happened
// rather than what was asked for.
bool Shell::trayShown()
{
    if (!hidesInTray(settings_.showMenuBarExtra(), QSystemTrayIcon::isSystemTrayAvailable()))
        return false;
    if (!tray_.isVisible())
        updateTray();
    return tray_.isVisible();
}

void Shell::showNotice(const QString &title, const QString &body)
{
    if (trayShown() && QSystemTrayIcon::supportsMessages())
        tray_.showMessage(title, body, QSystemTrayIcon::NoIcon);
    else
        emit noticeForWindow(title, body);
}

// Returns null when the QML fails to load or its root is not a QQuickWindow; callers must check.
// The window belongs to the shell and is deleted with it.
QQuickWindow *Shell::makeWindow(const char *file)
{
    QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/") + QLatin1String(file)));
    QObject *object = component.create(engine_.rootContext());
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window) {
        delete object;
        return nullptr;
    }
    // The qualified call sets QObject ownership; QWindow's own setParent would embed the window in
    // another one.
    window->QObject::setParent(this);
    return window;
}

void Shell::showHelp()
{
    // The pointer is a QPointer, so a window destroyed meanwhile reads as null and is made again.
    if (!help_)
        help_ = makeWindow("HelpWindow.qml");
    if (help_) {
        help_->show();
        help_->raise();
        help_->requestActivate();
    }
}

void Shell::showSettings()
{
    if (!settingsWindow_)
        settingsWindow_ = makeWindow("SettingsWindow.qml");
    if (settingsWindow_) {
        settingsWindow_->show();
        settingsWindow_->raise();
        settingsWindow_->requestActivate();
    }
}

void Shell::showSetup()
{
    // The window comes up first, so it is already showing when the wizard is requested.
    main_.show();
    emit setupRequested();
}

void Shell::openMainWindow()
{
    main_.show();
}

void Shell::quit()
{
    QCoreApplication::quit();
}

void Shell::openUpdatePage(const QUrl &url)
{
    // A link that fails the check is ignored without any message.
    if (isAcceptedUpdateLink(url, updateDomain_))
        QDesktopServices::openUrl(url);
}

void Shell::setDriveCounts(bool anyNeedsAttention, int writable, int drives, int mounted)
{
    QString symbol = menuBarSymbol(anyNeedsAttention, writable, drives);
    // Skips redrawing the icon when nothing visible changed; writable and drives matter only
    // through the symbol they select.
    if (symbol == traySymbol_ && mounted == mountedCount_)
        return;
    traySymbol_ = symbol;
    mountedCount_ = mounted;
    emit trayChanged();
    updateTray();
}

// The picture is a square for the glyph, widened on the right for the count. With side 64 the
// glyph is 56 pixels high, the count 40, and the gap 8; a count 20 pixels wide gives an image of
// 92 by 64.
QImage Shell::trayImage(const QString &symbol, const QString &count, int side)
{
    QFont glyphFont(Symbols().fontFamily());
    glyphFont.setPixelSize(side * 7 / 8);
    QFont countFont;
    countFont.setPixelSize(side * 5 / 8);
    countFont.setBold(true);
    int countWidth = count.isEmpty() ? 0 : QFontMetrics(countFont).horizontalAdvance(count) + side / 8;
    QImage image(side + countWidth, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::white);
    p.setFont(glyphFont);
    p.drawText(QRect(0, 0, side, side), Qt::AlignCenter, Symbols().glyph(symbol));
    if (!count.isEmpty()) {
        p.setFont(countFont);
        p.drawText(QRect(side, 0, countWidth, side), Qt::AlignVCenter | Qt::AlignRight, count);
    }
    return image;
}

// The icon is set before show(), as a tray icon needs a picture to appear. Without a tray the
// picture is still refreshed but nothing is shown.
void Shell::updateTray()
{
    if (!settings_.showMenuBarExtra()) {
        tray_.hide();
        if (popup_)
            popup_->hide();
        return;
    }
    tray_.setIcon(QIcon(QPixmap::fromImage(trayImage(traySymbol_, menuBarCountText(mountedCount_), 64))));
    tray_.setToolTip(QGuiApplication::applicationDisplayName());
    if (QSystemTrayIcon::isSystemTrayAvailable())
        tray_.show();
}

void Shell::togglePopup()
{
    if (!popup_)
        popup_ = makeWindow("MenuBarPopup.qml");
    if (!popup_)
        return;
    if (popup_->isVisible()) {
        popup_->hide();
        return;
    }
    /* under the tray icon when the tray tells where it is, else at the pointer */
    QRect icon = tray_.geometry();
    QPoint at = icon.isValid() ? icon.bottomLeft() : QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(at);
    // If the point lies on no screen, the room stays invalid and the position is used unadjusted.
    QRect room = screen ? screen->availableGeometry() : QRect();
    int x = at.x(), y = at.y();
    if (room.isValid()) {
        // Keeps the popup inside the right edge: with room from 0 to 1919 and a width of 300, an
        // icon at 1850 gives x = 1619. The inner max keeps the upper bound from falling below the
        // lower, which clamp does not allow; a popup wider than the screen starts at its left
        // edge.
        x = std::clamp(x, room.left(), std::max(room.left(), room.right() - popup_->width()));
        // With a panel at the bottom the popup opens upwards: for an icon top of 1048 and a height
        // of 400, y becomes 648, never above the top of the room.
        if (y + popup_->height() > room.bottom())
            y = std::max(room.top(), (icon.isValid() ? icon.top() : y) - popup_->height());
    }
    popup_->setPosition(x, y);
    popup_->show();
    popup_->requestActivate();
}
