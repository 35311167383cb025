/*
 * graphics_warmup.h -- the display's graphics driver loaded while the
 * application makes its parts.
 *
 * On X11 with GLX (Qt's default there), the first window asks GLX for a
 * configuration, which loads and starts the driver (Mesa's, with LLVM
 * under the software renderer: 50 to 100 ms) on the main thread before
 * the window shows. GraphicsDriverWarmup, made once the application
 * object is, asks the same of the same display on a thread of its own,
 * while the main thread makes the application's parts: the window's own
 * request then finds the driver started.
 *
 * wait() is called before the first window is made: two threads starting
 * the driver for one display at once would each do the whole work.
 * Elsewhere (Wayland, EGL, Qt Quick's software back end, no libGLX) it
 * does nothing.
 */
#ifndef CORVANE_UI_GRAPHICS_WARMUP_H
#define CORVANE_UI_GRAPHICS_WARMUP_H

#include <thread>

class GraphicsDriverWarmup {
public:
    GraphicsDriverWarmup();
    ~GraphicsDriverWarmup() { wait(); }
    GraphicsDriverWarmup(const GraphicsDriverWarmup &) = delete;
    GraphicsDriverWarmup &operator=(const GraphicsDriverWarmup &) = delete;

    /* Returns once the driver is started (at once where nothing was done). */
    void wait()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::thread thread_;
};

#endif
