// The window's frame buffer in memory shared with the X server (MIT-SHM). SDL's own frame
// buffer does the same but waits for the server after every frame (XSync: a round trip, and a
// wake-up of the process, 70 times a second); here a frame is sent and the process goes on.
// The server tells when it has read the pixels (a completion event after the last rectangle of
// a frame); the next frame is drawn a retrace later, by when that event has long arrived, so
// drawing almost never has to wait.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>

#include "window/frame_buffer.hpp"

namespace marquee {
namespace {

// Xlib reports a refused request to a handler that takes no context; one attach is tried at a
// time, on the window's thread, with this handler in place only around it.
bool attach_refused = false;
int note_refusal(Display*, XErrorEvent*) {
  attach_refused = true;
  return 0;
}

// The shift of an 8-bit colour channel, or -1 for a mask of another shape.
int byte_shift(unsigned long mask) {
  if (mask == 0) return -1;
  const int shift = std::countr_zero(mask);
  return shift % 8 == 0 && mask == 0xFFul << shift ? shift : -1;
}

class X11SharedImage final : public WindowFrameBuffer {
 public:
  X11SharedImage(SDL_Window* window, Display* display, Window x_window, Visual* visual, int depth)
      : window_(window), display_(display), x_window_(x_window), visual_(visual), depth_(depth) {
    XGCValues values{};
    values.graphics_exposures = False;
    gc_ = XCreateGC(display_, x_window_, GCGraphicsExposures, &values);
    layout_ = {byte_shift(visual->red_mask), byte_shift(visual->green_mask),
               byte_shift(visual->blue_mask), 0};
  }
  ~X11SharedImage() override {
    release();
    XFreeGC(display_, gc_);
  }
  X11SharedImage(const X11SharedImage&) = delete;
  X11SharedImage& operator=(const X11SharedImage&) = delete;

  // A segment of the window's size, shared with the server; false when the server cannot
  // take it (a remote display has no access to our memory).
  bool allocate() {
    int width = 0, height = 0;
    SDL_GetWindowSize(window_, &width, &height);
    width = std::max(width, 1);
    height = std::max(height, 1);
    // The image keeps a pointer to the segment's description: it is the member's.
    XShmSegmentInfo& info = info_;
    info = {};
    XImage* image =
        XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &info,
                        static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image) return false;
    const int native_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    if (image->bits_per_pixel != 32 || image->byte_order != native_order ||
        image->bytes_per_line % 4 != 0) {
      XDestroyImage(image);
      return false;
    }
    info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * height,
                        IPC_CREAT | 0600);
    if (info.shmid < 0) {
      XDestroyImage(image);
      return false;
    }
    info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    shmctl(info.shmid, IPC_RMID, nullptr);  // freed once both sides have let go of it
    if (info.shmaddr == reinterpret_cast<char*>(-1)) {
      XDestroyImage(image);
      return false;
    }
    info.readOnly = False;
    attach_refused = false;
    const auto previous = XSetErrorHandler(note_refusal);
    const Status attached = XShmAttach(display_, &info);
    XSync(display_, False);
    XSetErrorHandler(previous);
    if (!attached || attach_refused) {
      shmdt(info.shmaddr);
      XDestroyImage(image);
      return false;
    }
    image->data = info.shmaddr;
    image_ = image;
    pixels_ = reinterpret_cast<std::uint32_t*>(image->data);
    width_ = width;
    height_ = height;
    pitch_ = image->bytes_per_line / 4;
    return true;
  }

  void fit_window() override {
    int width = 0, height = 0;
    SDL_GetWindowSize(window_, &width, &height);
    if (image_ && width == width_ && height == height_) return;
    release();
    if (!allocate()) throw std::runtime_error("cannot share a frame buffer with the X server");
  }

  void prepare_to_draw() override {
    if (drawn_by_server()) return;
    // The completion is usually waiting on the connection, unread.
    XEventsQueued(display_, QueuedAfterReading);
    if (drawn_by_server()) return;
    XSync(display_, False);
  }

  void send(std::span<const PixelRect> areas) override {
    const PixelRect whole{0, 0, width_, height_};
    std::size_t left = areas.size();
    for (const PixelRect& area : areas) {
      --left;
      const int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
      const int x1 = std::min(area.right(), whole.right());
      const int y1 = std::min(area.bottom(), whole.bottom());
      if (x0 >= x1 || y0 >= y1) continue;
      // The server processes requests in order: the last rectangle's completion covers all.
      const bool last = left == 0;
      if (last) last_sent_ = NextRequest(display_);
      XShmPutImage(display_, x_window_, gc_, image_, x0, y0, x0, y0, static_cast<unsigned>(x1 - x0),
                   static_cast<unsigned>(y1 - y0), last ? True : False);
    }
    XFlush(display_);
  }

  const char* how() const override { return "X11 shared memory"; }

 private:
  // Whether the server has dealt with the last frame sent: Xlib keeps the number of the last
  // request that it has seen an event or a reply for.
  bool drawn_by_server() const { return LastKnownRequestProcessed(display_) >= last_sent_; }

  void release() {
    if (!image_) return;
    XShmDetach(display_, &info_);
    XSync(display_, False);  // the server has let go of the segment
    shmdt(info_.shmaddr);
    image_->data = nullptr;  // not Xlib's to free
    XDestroyImage(image_);
    image_ = nullptr;
    pixels_ = nullptr;
    last_sent_ = 0;
  }

  SDL_Window* window_;
  Display* display_;
  Window x_window_;
  Visual* visual_;
  int depth_;
  GC gc_;
  XImage* image_ = nullptr;
  XShmSegmentInfo info_{};
  unsigned long last_sent_ = 0;
};

}  // namespace

std::unique_ptr<WindowFrameBuffer> open_x11_frame_buffer(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  Display* display = info.info.x11.display;
  if (!XShmQueryExtension(display)) return nullptr;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, info.info.x11.window, &attributes)) return nullptr;
  const Visual* visual = attributes.visual;
  if (byte_shift(visual->red_mask) < 0 || byte_shift(visual->green_mask) < 0 ||
      byte_shift(visual->blue_mask) < 0) {
    return nullptr;
  }
  auto buffer = std::make_unique<X11SharedImage>(window, display, info.info.x11.window,
                                                 attributes.visual, attributes.depth);
  if (!buffer->allocate()) return nullptr;
  return buffer;
}

}  // namespace marquee
