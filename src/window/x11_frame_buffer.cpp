// The window's frame buffer in memory shared with the X server (MIT-SHM). SDL's own frame
// buffer does the same but waits for the server after every frame (XSync: a round trip, and a
// wake-up of the process, 70 times a second); here a frame is sent and the process goes on.
// The server tells when it has read the pixels (a completion event after the last rectangle of
// a frame). Two buffers take turns: the one drawn was sent two retraces ago, and the event
// about it has long come in with the window's other events, so drawing never has to wait.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <array>
#include <bit>
#include <stdexcept>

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

  // Segments of the window's size, shared with the server; false when the server cannot take
  // them (a remote display has no access to our memory).
  bool allocate() {
    int width = 0, height = 0;
    SDL_GetWindowSize(window_, &width, &height);
    width = std::max(width, 1);
    height = std::max(height, 1);
    for (Segment& segment : segments_) {
      if (!share(segment, width, height)) {
        release();
        return false;
      }
    }
    width_ = width;
    height_ = height;
    pitch_ = segments_[0].image->bytes_per_line / 4;
    use(0);
    return true;
  }

  void fit_window() override {
    int width = 0, height = 0;
    SDL_GetWindowSize(window_, &width, &height);
    if (segments_[0].image && width == width_ && height == height_) return;
    release();
    if (!allocate()) throw std::runtime_error("cannot share a frame buffer with the X server");
  }

  // Drawing goes to the segment sent the time before last: by now the event that says the
  // server has read it has come and been read along with the window's other events, so this
  // costs nothing. Only if it has not does it ask the connection, and then wait.
  void prepare_to_draw() override {
    use(1 - current_);
    const unsigned long sent = segments_[current_].sent;
    if (LastKnownRequestProcessed(display_) >= sent) return;
    XEventsQueued(display_, QueuedAfterReading);
    if (LastKnownRequestProcessed(display_) >= sent) return;
    XSync(display_, False);
  }

  void send(std::span<const PixelRect> areas) override {
    Segment& segment = segments_[current_];
    const PixelRect whole{0, 0, width_, height_};
    std::size_t left = areas.size();
    for (const PixelRect& area : areas) {
      --left;
      const int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
      const int x1 = std::min(area.right(), whole.right());
      const int y1 = std::min(area.bottom(), whole.bottom());
      if (x0 >= x1 || y0 >= y1) continue;
      // The server takes requests in order: the last rectangle's completion covers them all.
      const bool last = left == 0;
      if (last) segment.sent = NextRequest(display_);
      XShmPutImage(display_, x_window_, gc_, segment.image, x0, y0, x0, y0,
                   static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0),
                   last ? True : False);
    }
    XFlush(display_);
  }

  const char* how() const override { return "X11 shared memory"; }
  bool holds_last_frame() const override { return false; }

 private:
  struct Segment {
    XImage* image = nullptr;
    XShmSegmentInfo info{};  // the image points at it: it stays where it is
    // The number of the request that last sent it; the server has read it once Xlib has seen
    // an event or a reply to that request or a later one.
    unsigned long sent = 0;
  };

  bool share(Segment& segment, int width, int height) {
    XShmSegmentInfo& info = segment.info;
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
    segment.image = image;
    segment.sent = 0;
    return true;
  }

  void use(int index) {
    current_ = index;
    pixels_ = reinterpret_cast<std::uint32_t*>(segments_[index].image->data);
  }

  void release() {
    bool attached = false;
    for (Segment& segment : segments_) {
      if (!segment.image) continue;
      XShmDetach(display_, &segment.info);
      attached = true;
    }
    if (attached) XSync(display_, False);  // the server has let go of the segments
    for (Segment& segment : segments_) {
      if (!segment.image) continue;
      shmdt(segment.info.shmaddr);
      segment.image->data = nullptr;  // not Xlib's to free
      XDestroyImage(segment.image);
      segment = {};
    }
    pixels_ = nullptr;
  }

  SDL_Window* window_;
  Display* display_;
  Window x_window_;
  Visual* visual_;
  int depth_;
  GC gc_;
  std::array<Segment, 2> segments_;
  int current_ = 0;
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
