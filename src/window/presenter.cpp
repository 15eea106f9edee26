#include "window/presenter.hpp"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "window/frame_buffer.hpp"

namespace marquee {
namespace {

constexpr int base_width = 320, base_height = 240;
constexpr int max_automatic_scale = 4;

// The largest scale up to `most` whose window fits the screen: an automatic size leaves room for
// the window's frame and title bar; a size asked for is held only to the screen itself.
int fitting_scale(int most, bool asked) {
  SDL_Rect room;
  if ((asked ? SDL_GetDisplayBounds(0, &room) : SDL_GetDisplayUsableBounds(0, &room)) != 0) {
    return asked ? most : std::min(most, 2);
  }
  const int margin_x = asked ? 0 : 16, margin_y = asked ? 0 : 48;
  int scale = most;
  while (scale > 1 &&
         (scale * base_width > room.w - margin_x || scale * base_height > room.h - margin_y)) {
    --scale;
  }
  return scale;
}

SDL_Window* create_window(const WindowOptions& options, Uint32 extra_flags) {
  // --scale asks for a size; a window larger than the screen would only be cut off.
  const int scale = options.scale > 0 ? fitting_scale(options.scale, true)
                                      : fitting_scale(max_automatic_scale, false);
  Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | extra_flags;
  if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  SDL_Window* window =
      SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       scale * base_width, scale * base_height, flags);
  if (!window) throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
  SDL_SetWindowMinimumSize(window, base_width, base_height);
  if (options.fullscreen) SDL_ShowCursor(SDL_DISABLE);
  return window;
}

// A GL that draws on the CPU (Mesa's llvmpipe, softpipe, swrast) scales far more slowly than
// the software scaler that draws only what changed.
bool renders_on_the_cpu(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer, &info) != 0) return true;
  if (info.flags & SDL_RENDERER_SOFTWARE) return true;
  if (std::strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const GLubyte*(APIENTRY*)(GLenum);
  const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (!get_string) return false;
  const auto* name = reinterpret_cast<const char*>(get_string(GL_RENDERER));
  if (!name) return false;
  for (const char* cpu : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
    if (std::strstr(name, cpu)) return true;
  }
  return false;
}

PixelRect intersection(PixelRect a, PixelRect b) {
  const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.right(), b.right()), y1 = std::min(a.bottom(), b.bottom());
  if (x0 >= x1 || y0 >= y1) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(static_cast<double>(SDL_GetPerformanceCounter()) * 1e9 /
                                    static_cast<double>(SDL_GetPerformanceFrequency()));
}

// ---- GPU: a texture, enlarged on the GPU ------------------------------------------------------

class TexturePresenter final : public Presenter {
 public:
  TexturePresenter(SDL_Window* window, SDL_Renderer* renderer)
      : Presenter(window), renderer_(renderer) {
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer_, &info);
    vsync_ = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    targets_ = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
    max_texture_width_ = info.max_texture_width > 0 ? info.max_texture_width : 4096;
    max_texture_height_ = info.max_texture_height > 0 ? info.max_texture_height : 4096;
    description_ =
        std::string(info.flags & SDL_RENDERER_SOFTWARE ? "SDL software renderer" : "GPU, ") +
        (info.flags & SDL_RENDERER_SOFTWARE ? "" : info.name) + (vsync_ ? ", vsync" : "");
    refresh_monitor();
  }
  ~TexturePresenter() override {
    if (overlay_) SDL_DestroyTexture(overlay_);
    if (enlarged_) SDL_DestroyTexture(enlarged_);
    if (source_) SDL_DestroyTexture(source_);
    SDL_DestroyRenderer(renderer_);
  }

  void update(const XrgbImage& image, std::span<const PixelRect> rects) override {
    // One upload of what encloses the changes: a GPU takes a bigger rectangle more easily
    // than several calls.
    PixelRect dirty;
    for (const PixelRect& r : rects) dirty = bounding_union(dirty, r);
    if (dirty.empty()) return;
    if (!source_ || image.width != source_width_ || image.height != source_height_) {
      if (source_) SDL_DestroyTexture(source_);
      // SDL's RGB888 is 0x00RRGGBB in 32 bits: the display image's own layout.
      source_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                  image.width, image.height);
      if (!source_)
        throw std::runtime_error(std::string("cannot make a texture: ") + SDL_GetError());
      source_width_ = image.width;
      source_height_ = image.height;
      dirty = {0, 0, image.width, image.height};
    }
    const SDL_Rect rect{dirty.x, dirty.y, dirty.width, dirty.height};
    const std::uint32_t* first =
        image.pixels.data() + static_cast<std::size_t>(dirty.y) * image.width + dirty.x;
    SDL_UpdateTexture(source_, &rect, first, image.width * 4);
    pending_ = true;
  }

  bool present(bool force, RgbImage* capture) override {
    if (!pending_ && !force) return false;
    // With vsync, at most one frame per refresh of the monitor: a second one would wait for the
    // next refresh and hold up the run. The show's 70.086 frames per second on a 60 Hz monitor
    // then shows 6 frames out of 7, the newest each time.
    const std::uint64_t now = now_ns();
    if (vsync_ && !force) {
      credit_ = std::min(1.0, credit_ + static_cast<double>(now - last_ns_) * refresh_hz_ / 1e9);
      last_ns_ = now;
      if (credit_ < 1.0) return false;
      credit_ -= 1.0;
    }
    draw();
    if (capture) read_back(*capture);
    SDL_RenderPresent(renderer_);
    pending_ = false;
    return true;
  }

  void invalidate() override {
    refresh_monitor();
    pending_ = true;
  }

  void set_overlay(PixelRect area, std::span<const std::uint32_t> argb) override {
    if (area.empty()) return clear_overlay();
    if (!overlay_ || area.width != overlay_area_.width || area.height != overlay_area_.height) {
      if (overlay_) SDL_DestroyTexture(overlay_);
      overlay_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                   area.width, area.height);
      if (!overlay_)
        throw std::runtime_error(std::string("cannot make a texture: ") + SDL_GetError());
      SDL_SetTextureBlendMode(overlay_, SDL_BLENDMODE_BLEND);
    }
    SDL_UpdateTexture(overlay_, nullptr, argb.data(), area.width * 4);
    overlay_area_ = area;
    overlay_shown_ = true;
    pending_ = true;
  }

  void clear_overlay() override {
    if (!overlay_shown_) return;
    overlay_shown_ = false;
    pending_ = true;
  }

  void drawable_size(int& width, int& height) const override {
    SDL_GetRendererOutputSize(renderer_, &width, &height);
  }

 private:
  void refresh_monitor() {
    SDL_DisplayMode mode;
    const int display = SDL_GetWindowDisplayIndex(window_);
    refresh_hz_ =
        display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0
            ? mode.refresh_rate
            : 60;
  }

  void draw() {
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    const PixelRect view = fit_four_thirds(width, height);
    const SDL_Rect to{view.x, view.y, view.width, view.height};
    SDL_Texture* picture = source_;
    if (source_ && !view.empty()) {
      int fx = prescale_factor(source_width_, view.width);
      int fy = prescale_factor(source_height_, view.height);
      const bool whole = view.width == source_width_ * fx && view.height == source_height_ * fy;
      fx = std::min(fx, max_texture_width_ / source_width_);
      fy = std::min(fy, max_texture_height_ / source_height_);
      if (whole || !targets_) {
        // Whole multiples (or no way to enlarge first): nearest-neighbour straight to the window.
        SDL_SetTextureScaleMode(source_, SDL_ScaleModeNearest);
      } else if (fx <= 1 && fy <= 1) {
        SDL_SetTextureScaleMode(source_, SDL_ScaleModeLinear);
      } else {
        enlarge(fx, fy);
        picture = enlarged_;
      }
    }
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (picture && !view.empty()) SDL_RenderCopy(renderer_, picture, nullptr, &to);
    if (overlay_shown_) {
      const SDL_Rect area{overlay_area_.x, overlay_area_.y, overlay_area_.width,
                          overlay_area_.height};
      SDL_RenderCopy(renderer_, overlay_, nullptr, &area);
    }
  }

  // The source enlarged by whole factors, to be filtered linearly to the window.
  void enlarge(int fx, int fy) {
    const int width = source_width_ * fx, height = source_height_ * fy;
    if (!enlarged_ || width != enlarged_width_ || height != enlarged_height_) {
      if (enlarged_) SDL_DestroyTexture(enlarged_);
      enlarged_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                    width, height);
      if (!enlarged_)
        throw std::runtime_error(std::string("cannot make a texture: ") + SDL_GetError());
      SDL_SetTextureScaleMode(enlarged_, SDL_ScaleModeLinear);
      enlarged_width_ = width;
      enlarged_height_ = height;
    }
    SDL_SetTextureScaleMode(source_, SDL_ScaleModeNearest);
    SDL_SetRenderTarget(renderer_, enlarged_);
    SDL_RenderCopy(renderer_, source_, nullptr, nullptr);
  }

  void read_back(RgbImage& capture) {
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    capture.width = width;
    capture.height = height;
    capture.pixel_aspect_x = capture.pixel_aspect_y = 1;
    capture.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB24, capture.rgb.data(), width * 3);
  }

  SDL_Renderer* renderer_;
  SDL_Texture* source_ = nullptr;
  int source_width_ = 0, source_height_ = 0;
  SDL_Texture* enlarged_ = nullptr;
  int enlarged_width_ = 0, enlarged_height_ = 0;
  bool vsync_ = false, targets_ = false;
  int max_texture_width_ = 4096, max_texture_height_ = 4096;
  int refresh_hz_ = 60;
  double credit_ = 1.0;
  std::uint64_t last_ns_ = 0;
  bool pending_ = false;
  SDL_Texture* overlay_ = nullptr;
  PixelRect overlay_area_;
  bool overlay_shown_ = false;
};

// ---- no GPU: the software scaler into the window's frame buffer -------------------------------

// How many areas of the display image a present draws at most, each sent as drawn, with the
// overlay's besides.
constexpr std::size_t max_listed_areas = 96;

// SDL's frame buffer of the window, on any window system.
class SdlWindowSurface final : public WindowFrameBuffer {
 public:
  // nullptr unless the window system gives 8-bit red, green and blue in 32-bit pixels.
  static std::unique_ptr<WindowFrameBuffer> open(SDL_Window* window) {
    std::unique_ptr<SdlWindowSurface> buffer(new SdlWindowSurface(window));
    if (!buffer->take_surface()) return nullptr;
    return buffer;
  }

  void fit_window() override {
    if (!take_surface()) {
      throw std::runtime_error(std::string("the window has no 32-bit frame buffer: ") +
                               SDL_GetError());
    }
  }
  void prepare_to_draw() override {}
  void send(std::span<const PixelRect> areas) override {
    rects_.clear();
    for (const PixelRect& a : areas) rects_.push_back(SDL_Rect{a.x, a.y, a.width, a.height});
    SDL_UpdateWindowSurfaceRects(window_, rects_.data(), static_cast<int>(rects_.size()));
  }
  const char* how() const override { return "SDL frame buffer"; }
  bool holds_last_frame() const override { return true; }

 private:
  explicit SdlWindowSurface(SDL_Window* window) : window_(window) {
    rects_.reserve(max_listed_areas + 1);
  }

  // The window's surface (a new one after a resize).
  bool take_surface() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return false;
    const SDL_PixelFormat& f = *surface->format;
    if (f.BytesPerPixel != 4 || f.Rshift % 8 != 0 || f.Gshift % 8 != 0 || f.Bshift % 8 != 0 ||
        f.Rmask != 0xFFu << f.Rshift || f.Gmask != 0xFFu << f.Gshift ||
        f.Bmask != 0xFFu << f.Bshift) {
      return false;
    }
    const FrameBufferLayout layout{f.Rshift, f.Gshift, f.Bshift, f.Amask};
    if (pixels_ && layout != layout_) {
      // Window systems keep a window's pixel format; the source would need converting again.
      throw std::runtime_error("the window's frame buffer changed its pixel format");
    }
    layout_ = layout;
    pixels_ = static_cast<std::uint32_t*>(surface->pixels);
    width_ = surface->w;
    height_ = surface->h;
    pitch_ = surface->pitch / 4;
    return true;
  }

  SDL_Window* window_;
  std::vector<SDL_Rect> rects_;
};

// Areas of the display image to draw again; beyond a few dozen, one that encloses them all.
void add_area(std::vector<PixelRect>& areas, PixelRect area) {
  if (area.empty()) return;
  if (areas.size() < max_listed_areas) {
    areas.push_back(area);
    return;
  }
  for (const PixelRect& r : areas) area = bounding_union(area, r);
  areas.assign(1, area);
}

// The display image is converted into the frame buffer's layout as it changes; the scaled
// picture is drawn into the frame buffer when it is presented, a retrace after the last frame
// was sent, so that the window system has finished reading that one. Every area sent is drawn
// in full in the same present.
class SurfacePresenter final : public Presenter {
 public:
  SurfacePresenter(SDL_Window* window, std::unique_ptr<WindowFrameBuffer> buffer)
      : Presenter(window), buffer_(std::move(buffer)), layout_(buffer_->layout()) {
    pending_.reserve(max_listed_areas + 1);
    source_dirty_.reserve(max_listed_areas);
    description_ = std::string("software scaler, ") + buffer_->how();
  }
  ~SurfacePresenter() override = default;

  void update(const XrgbImage& image, std::span<const PixelRect> rects) override {
    const PixelRect all{0, 0, image.width, image.height};
    if (image.width != source_width_ || image.height != source_height_) {
      source_width_ = image.width;
      source_height_ = image.height;
      if (!layout_.is_xrgb())
        source_.assign(static_cast<std::size_t>(image.width) * image.height, 0);
      rects = std::span<const PixelRect>(&all, 1);
      redraw_all_ = true;
    }
    if (layout_.is_xrgb()) {
      image_ = &image;  // the frame buffer's own layout: scaled from where it is, when presented
    } else {
      for (const PixelRect& dirty : rects) convert(image, dirty);
    }
    if (!redraw_all_) {
      for (const PixelRect& dirty : rects) add_area(source_dirty_, dirty);
    }
  }

  bool present(bool force, RgbImage* capture) override {
    if (window_changed_) {
      buffer_->fit_window();
      window_changed_ = false;
    }
    // A buffer that may hold an older frame is sent whole, or read back, only once all of it
    // has been drawn.
    if ((force || capture) && !buffer_->holds_last_frame()) redraw_all_ = true;
    const PixelRect whole{0, 0, buffer_->width(), buffer_->height()};
    const bool overlay_to_draw = overlay_changed_ || (overlay_shown_ && !source_dirty_.empty());
    if (redraw_all_ || !source_dirty_.empty() || overlay_to_draw) buffer_->prepare_to_draw();
    if (redraw_all_) {
      fill_black(whole);
      scaler_.configure(source_width_, source_height_, fit_four_thirds(whole.width, whole.height));
      if (source_width_ > 0) draw(scaler_.target());
      pending_.assign(1, whole);
      source_dirty_.clear();
      redraw_all_ = false;
    }
    // Sent as drawn, never as one area around them: that would send pixels not drawn.
    for (const PixelRect& dirty : source_dirty_) {
      const PixelRect area = scaler_.affected(dirty);
      if (area.empty()) continue;
      draw(area);
      pending_.push_back(area);
    }
    source_dirty_.clear();
    // The picture under the overlay was drawn again, or the overlay changed: the picture there
    // afresh, and the overlay on it.
    if (overlay_changed_ || (overlay_shown_ && !pending_.empty())) {
      const PixelRect area = intersection(stale_, whole);
      redraw_picture(area);
      if (overlay_shown_) blend_overlay(intersection(overlay_area_, whole));
      if (!area.empty()) pending_.push_back(area);
      overlay_changed_ = false;
      stale_ = overlay_shown_ ? overlay_area_ : PixelRect{};
    }
    if (pending_.empty() && !force) return false;
    if (pending_.empty()) pending_.assign(1, whole);
    if (capture) read_back(*capture);
    buffer_->send(pending_);
    pending_.clear();
    return true;
  }

  void invalidate() override {
    window_changed_ = true;  // a resized window needs a frame buffer of its new size
    redraw_all_ = true;
  }

  void set_overlay(PixelRect area, std::span<const std::uint32_t> argb) override {
    if (area.empty()) return clear_overlay();
    overlay_pixels_.assign(argb.begin(), argb.end());
    stale_ = bounding_union(stale_, area);
    overlay_area_ = area;
    overlay_shown_ = true;
    overlay_changed_ = true;
  }

  void clear_overlay() override {
    if (!overlay_shown_) return;
    overlay_shown_ = false;
    overlay_changed_ = true;
  }

  void drawable_size(int& width, int& height) const override {
    SDL_GetWindowSize(window_, &width, &height);
  }

 private:
  // The changed part of the display image into the frame buffer's layout, each pixel
  // rearranged. The tracker gives the pixels that changed, so nothing is compared here.
  void convert(const XrgbImage& image, PixelRect dirty) {
    const FrameBufferLayout& f = layout_;
    for (int y = dirty.y; y < dirty.bottom(); ++y) {
      const std::size_t at = static_cast<std::size_t>(y) * image.width + dirty.x;
      const std::uint32_t* in = &image.pixels[at];
      std::uint32_t* out = &source_[at];
      for (int x = 0; x < dirty.width; ++x) {
        const std::uint32_t p = in[x];
        out[x] = (p >> 16 & 0xFF) << f.red_shift | (p >> 8 & 0xFF) << f.green_shift |
                 (p & 0xFF) << f.blue_shift | f.alpha_mask;
      }
    }
  }

  std::uint32_t* row(int y) const {
    return buffer_->pixels() + static_cast<std::ptrdiff_t>(y) * buffer_->pitch();
  }

  void fill_black(PixelRect area) {
    for (int y = area.y; y < area.bottom(); ++y) {
      std::fill_n(row(y) + area.x, area.width, layout_.alpha_mask);
    }
  }

  void draw(PixelRect area) {
    if (area.empty()) return;
    scaler_.scale(layout_.is_xrgb() ? std::span<const std::uint32_t>(image_->pixels) : source_,
                  area, buffer_->pixels(), buffer_->pitch());
  }

  // The scaled picture, or black beside it, over `area` of the frame buffer.
  void redraw_picture(PixelRect area) {
    if (area.empty()) return;
    fill_black(area);
    if (source_width_ > 0) draw(intersection(area, scaler_.target()));
  }

  void blend_overlay(PixelRect area) {
    if (area.empty()) return;
    const FrameBufferLayout& f = layout_;
    for (int y = area.y; y < area.bottom(); ++y) {
      std::uint32_t* out = row(y);
      const std::uint32_t* over =
          &overlay_pixels_[static_cast<std::size_t>(y - overlay_area_.y) * overlay_area_.width +
                           (area.x - overlay_area_.x)];
      for (int x = 0; x < area.width; ++x) {
        const std::uint32_t p = over[x], alpha = p >> 24;
        if (alpha == 0) continue;
        std::uint32_t& d = out[area.x + x];
        const auto mix = [&](int over_shift, int shift) {
          const std::uint32_t a = p >> over_shift & 0xFF, b = d >> shift & 0xFF;
          return ((a * alpha + b * (255 - alpha) + 127) / 255) << shift;
        };
        d = mix(16, f.red_shift) | mix(8, f.green_shift) | mix(0, f.blue_shift) | f.alpha_mask;
      }
    }
  }

  void read_back(RgbImage& capture) const {
    const FrameBufferLayout& f = layout_;
    capture.width = buffer_->width();
    capture.height = buffer_->height();
    capture.pixel_aspect_x = capture.pixel_aspect_y = 1;
    capture.rgb.resize(static_cast<std::size_t>(capture.width) * capture.height * 3);
    std::uint8_t* out = capture.rgb.data();
    for (int y = 0; y < capture.height; ++y) {
      const std::uint32_t* in = row(y);
      for (int x = 0; x < capture.width; ++x) {
        *out++ = static_cast<std::uint8_t>(in[x] >> f.red_shift);
        *out++ = static_cast<std::uint8_t>(in[x] >> f.green_shift);
        *out++ = static_cast<std::uint8_t>(in[x] >> f.blue_shift);
      }
    }
  }

  std::unique_ptr<WindowFrameBuffer> buffer_;
  FrameBufferLayout layout_;  // the buffer's, for as long as the window lives
  // The display image in the frame buffer's format: the image itself where that is its own
  // layout (it stays as it is until it is updated again), else a converted copy.
  const XrgbImage* image_ = nullptr;
  std::vector<std::uint32_t> source_;
  int source_width_ = 0, source_height_ = 0;
  std::vector<PixelRect> source_dirty_;  // what of it changed since the last present
  SoftwareScaler scaler_;
  std::vector<PixelRect> pending_;  // what was drawn and not yet sent
  bool redraw_all_ = true;
  bool window_changed_ = false;
  std::vector<std::uint32_t> overlay_pixels_;
  PixelRect overlay_area_;
  PixelRect stale_;  // where the overlay is or was, to draw again at the next present
  bool overlay_shown_ = false, overlay_changed_ = false;
};

}  // namespace

Presenter::~Presenter() {
  SDL_DestroyWindow(window_);
}

void Presenter::toggle_fullscreen() {
  const bool fullscreen = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
  SDL_SetWindowFullscreen(window_, fullscreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  SDL_ShowCursor(fullscreen ? SDL_ENABLE : SDL_DISABLE);
  invalidate();
}

std::unique_ptr<Presenter> Presenter::open(const WindowOptions& options) {
  // The software path draws into the window system's own buffer, not into a texture.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  std::unique_ptr<Presenter> presenter;
  if (options.renderer != RendererChoice::software) {
    SDL_Window* window = create_window(options, SDL_WINDOW_ALLOW_HIGHDPI);
    SDL_Renderer* renderer = SDL_CreateRenderer(
        window, -1,
        SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC | SDL_RENDERER_TARGETTEXTURE);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (renderer && (options.renderer == RendererChoice::gpu || !renders_on_the_cpu(renderer))) {
      presenter = std::make_unique<TexturePresenter>(window, renderer);
    } else {
      if (renderer) SDL_DestroyRenderer(renderer);
      SDL_DestroyWindow(window);
    }
  }
  if (!presenter) {
    SDL_Window* window = create_window(options, 0);
    // Our own frame buffer shared with the X server where there is one, else SDL's (which
    // would be made before ours could be, if it were asked for first).
    std::unique_ptr<WindowFrameBuffer> buffer = open_x11_frame_buffer(window);
    if (!buffer) buffer = SdlWindowSurface::open(window);
    if (buffer) {
      presenter = std::make_unique<SurfacePresenter>(window, std::move(buffer));
    } else {
      // No usable frame buffer: SDL's own software renderer still scales.
      SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
      if (!renderer) {
        SDL_DestroyWindow(window);
        throw std::runtime_error(std::string("cannot draw into the window: ") + SDL_GetError());
      }
      presenter = std::make_unique<TexturePresenter>(window, renderer);
    }
  }
  SDL_ShowWindow(presenter->window());
  presenter->invalidate();
  return presenter;
}

}  // namespace marquee
