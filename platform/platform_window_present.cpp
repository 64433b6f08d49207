// The window's present through MIT-SHM: a System V segment attached by the
// server, an XImage over it, XShmPutImage and a round trip.
#include "platform/platform_window_present.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>

#include "platform/platform_window.h"


// GLFW's native X11 access; its header would also pull in XRandR's, which
// nothing here uses.
extern "C" Display* glfwGetX11Display(void);
extern "C" Window glfwGetX11Window(GLFWwindow* window);

namespace plyra::platform {

namespace {

// An X error arrives at a process-wide handler, whose default ends the
// process. Each request of this present runs under one that only keeps the
// code; the round trip that follows delivers it.
int g_x_error = 0;
int KeepXError(Display*, XErrorEvent* e) {
    g_x_error = e->error_code;
    return 0;
}

class XErrorScope {
public:
    XErrorScope() : old_(XSetErrorHandler(KeepXError)) { g_x_error = 0; }
    ~XErrorScope() { XSetErrorHandler(old_); }
    XErrorScope(const XErrorScope&) = delete;
    XErrorScope& operator=(const XErrorScope&) = delete;
    // Waits until the server has handled every request sent; the error it
    // reported for one of them, 0 when none.
    int Sync(Display* d) {
        XSync(d, False);
        return g_x_error;
    }

private:
    int (*old_)(Display*, XErrorEvent*);
};

void SetWhy(std::string* why, const char* text, int code = 0) {
    if (why == nullptr) return;
    if (code == 0) {
        *why = text;
        return;
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s (X error %d)", text, code);
    *why = buf;
}

}  // namespace

SharedMemoryPresent::~SharedMemoryPresent() { Close(); }

bool SharedMemoryPresent::Open(GLFWwindow* window, std::string* why) {
    Close();
    if (window == nullptr) {
        SetWhy(why, "no window");
        return false;
    }
    Display* d = glfwGetX11Display();
    const Window w = glfwGetX11Window(window);
    if (d == nullptr || w == 0) {
        SetWhy(why, "the window is not an X11 window");
        return false;
    }
    if (XShmQueryExtension(d) != True) {
        SetWhy(why, "the X server has no MIT-SHM");
        return false;
    }
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, w, &a) == 0 || a.visual == nullptr) {
        SetWhy(why, "the window's attributes could not be read");
        return false;
    }
    // The frame is written as the renderer reads it back: blue, green, red
    // and a fourth byte, in memory order.
    if ((a.depth != 24 && a.depth != 32) || a.visual->red_mask != 0xff0000 || a.visual->green_mask != 0xff00 ||
        a.visual->blue_mask != 0xff || ImageByteOrder(d) != LSBFirst) {
        SetWhy(why, "the window's pixels are not 32-bit BGRX");
        return false;
    }
    GC gc = XCreateGC(d, w, 0, nullptr);
    if (gc == nullptr) {
        SetWhy(why, "no graphics context for the window");
        return false;
    }
    display_ = d;
    window_ = w;
    visual_ = a.visual;
    depth_ = a.depth;
    gc_ = gc;
    return true;
}

void SharedMemoryPresent::Close() {
    if (display_ == nullptr) return;
    Detach();
    if (WindowSystemReady()) XFreeGC(static_cast<Display*>(display_), static_cast<GC>(gc_));
    display_ = nullptr;
    window_ = 0;
    visual_ = nullptr;
    gc_ = nullptr;
}

bool SharedMemoryPresent::Attach(int width, int height, std::string* why) {
    Display* d = static_cast<Display*>(display_);
    auto* info = new XShmSegmentInfo{};
    info->shmid = -1;
    XImage* image = XShmCreateImage(d, static_cast<Visual*>(visual_), static_cast<unsigned>(depth_), ZPixmap,
                                    nullptr, info, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (image == nullptr || image->bits_per_pixel != 32 || image->bytes_per_line != width * 4) {
        if (image != nullptr) XDestroyImage(image);
        delete info;
        SetWhy(why, "the X server's image for the window is not 32 bits a pixel");
        return false;
    }
    const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height);
    info->shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    void* at = info->shmid >= 0 ? shmat(info->shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
    if (at == reinterpret_cast<void*>(-1)) {
        if (info->shmid >= 0) shmctl(info->shmid, IPC_RMID, nullptr);
        XDestroyImage(image);
        delete info;
        SetWhy(why, "no shared memory segment for the window's frame");
        return false;
    }
    info->shmaddr = static_cast<char*>(at);
    info->readOnly = False;
    image->data = info->shmaddr;
    int error = 0;
    {
        XErrorScope scope;
        const Bool attached = XShmAttach(d, info);
        error = scope.Sync(d);
        if (attached != True && error == 0) error = -1;
    }
    // Marked for removal once both sides hold it: it goes with the last of
    // them, even if this process ends without detaching.
    shmctl(info->shmid, IPC_RMID, nullptr);
    if (error != 0) {
        shmdt(at);
        image->data = nullptr;
        XDestroyImage(image);
        delete info;
        SetWhy(why, "the X server could not attach the frame's shared memory", error);
        return false;
    }
    image_ = image;
    segment_ = info;
    width_ = width;
    height_ = height;
    return true;
}

void SharedMemoryPresent::Detach() {
    if (image_ == nullptr) return;
    Display* d = static_cast<Display*>(display_);
    auto* info = static_cast<XShmSegmentInfo*>(segment_);
    auto* image = static_cast<XImage*>(image_);
    // After the window system has gone, its connection with it: only this
    // side's memory is left to free.
    if (WindowSystemReady()) {
        XErrorScope scope;
        XShmDetach(d, info);
        scope.Sync(d);
    }
    shmdt(info->shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
    delete info;
    image_ = nullptr;
    segment_ = nullptr;
    width_ = 0;
    height_ = 0;
}

uint8_t* SharedMemoryPresent::Frame(int width, int height, std::string* why) {
    if (display_ == nullptr) {
        SetWhy(why, "the shared memory present is closed");
        return nullptr;
    }
    if (width <= 0 || height <= 0) {
        SetWhy(why, "an empty frame");
        return nullptr;
    }
    if (image_ == nullptr || width != width_ || height != height_) {
        Detach();
        if (!Attach(width, height, why)) {
            Close();
            return nullptr;
        }
    }
    return reinterpret_cast<uint8_t*>(static_cast<XShmSegmentInfo*>(segment_)->shmaddr);
}

bool SharedMemoryPresent::Put(std::string* why) {
    if (image_ == nullptr) {
        SetWhy(why, "no frame to put");
        return false;
    }
    Display* d = static_cast<Display*>(display_);
    int error = 0;
    {
        XErrorScope scope;
        XShmPutImage(d, window_, static_cast<GC>(gc_), static_cast<XImage*>(image_), 0, 0, 0, 0,
                     static_cast<unsigned>(width_), static_cast<unsigned>(height_), False);
        error = scope.Sync(d);
    }
    if (error != 0) {
        SetWhy(why, "the X server refused the frame", error);
        Close();
        return false;
    }
    return true;
}

}  // namespace plyra::platform
