/*
 * graphics_warmup.cpp -- GLX asked for a configuration on a thread of its
 * own.
 */
#include "graphics_warmup.h"

#include <QGuiApplication>

#include <dlfcn.h>

/* after Qt's headers: Xlib's macros (None, Bool, Status) would clash with them */
#include <GL/glx.h>

GraphicsDriverWarmup::GraphicsDriverWarmup()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display())
        return;
    /* only where Qt Quick will draw with OpenGL through GLX */
    const QByteArray integration = qgetenv("QT_XCB_GL_INTEGRATION");
    const QByteArray rhi = qgetenv("QSG_RHI_BACKEND");
    if ((!integration.isEmpty() && integration != "xcb_glx") || (!rhi.isEmpty() && rhi != "opengl") ||
        !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        return;
    /* looked up rather than linked: the application does no OpenGL of its
     * own, and Qt's GLX integration loads libGLX anyway */
    void *glx = ::dlopen("libGLX.so.0", RTLD_NOW | RTLD_LOCAL);
    void *xlib = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!glx || !xlib)
        return;
    auto chooseConfig = reinterpret_cast<PFNGLXCHOOSEFBCONFIGPROC>(::dlsym(glx, "glXChooseFBConfig"));
    auto xfree = reinterpret_cast<int (*)(void *)>(::dlsym(xlib, "XFree"));
    if (!chooseConfig || !xfree)
        return;
    /* Qt made Xlib safe for threads (XInitThreads) before it opened the
     * display; the driver stays loaded for as long as the display is open */
    Display *display = x11->display();
    thread_ = std::thread([chooseConfig, xfree, display] {
        const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, None};
        int count = 0;
        if (GLXFBConfig *configs = chooseConfig(display, DefaultScreen(display), attributes, &count))
            xfree(configs);
    });
}
