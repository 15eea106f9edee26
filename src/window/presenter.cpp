#include "window/presenter.hpp"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cstring>
#include <vector>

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

class SurfacePresenter final : public Presenter {
 public:
  // The window system gives a frame buffer of 8-bit red, green and blue in 32-bit pixels.
  static bool usable(SDL_Window* window) {
    const SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface) return false;
    const SDL_PixelFormat& f = *surface->format;
    return f.BytesPerPixel == 4 && f.Rshift % 8 == 0 && f.Gshift % 8 == 0 && f.Bshift % 8 == 0 &&
           f.Rmask == 0xFFu << f.Rshift && f.Gmask == 0xFFu << f.Gshift &&
           f.Bmask == 0xFFu << f.Bshift;
  }

  explicit SurfacePresenter(SDL_Window* window) : Presenter(window) {
    pending_.reserve(max_pending_rects);
    acquire_surface();
    description_ = "software scaler";
  }
  ~SurfacePresenter() override = default;

  void update(const XrgbImage& image, std::span<const PixelRect> rects) override {
    const PixelRect all{0, 0, image.width, image.height};
    if (image.width != source_width_ || image.height != source_height_) {
      source_width_ = image.width;
      source_height_ = image.height;
      source_.assign(static_cast<std::size_t>(image.width) * image.height, 0);
      rects = std::span<const PixelRect>(&all, 1);
      redraw_all_ = true;
    }
    for (const PixelRect& dirty : rects) {
      convert(image, dirty);
      if (redraw_all_ || !surface_) continue;
      const PixelRect area = scaler_.affected(dirty);
      draw(area);
      add_pending(area);
    }
  }

  bool present(bool force, RgbImage* capture) override {
    if (!surface_) acquire_surface();
    const PixelRect whole{0, 0, surface_->w, surface_->h};
    if (redraw_all_) {
      SDL_FillRect(surface_, nullptr, SDL_MapRGB(surface_->format, 0, 0, 0));
      scaler_.configure(source_width_, source_height_, fit_four_thirds(surface_->w, surface_->h));
      if (source_width_ > 0) draw(scaler_.target());
      pending_.assign(1, SDL_Rect{0, 0, whole.width, whole.height});
      redraw_all_ = false;
    }
    // The picture under the overlay was drawn again, or the overlay changed: the picture there
    // afresh, and the overlay on it.
    if (overlay_changed_ || (overlay_shown_ && !pending_.empty())) {
      const PixelRect area = intersection(stale_, whole);
      redraw_picture(area);
      if (overlay_shown_) blend_overlay(intersection(overlay_area_, whole));
      add_pending(area);
      overlay_changed_ = false;
      stale_ = overlay_shown_ ? overlay_area_ : PixelRect{};
    }
    if (pending_.empty() && !force) return false;
    if (pending_.empty()) pending_.assign(1, SDL_Rect{0, 0, whole.width, whole.height});
    if (capture) read_back(*capture);
    SDL_UpdateWindowSurfaceRects(window_, pending_.data(), static_cast<int>(pending_.size()));
    pending_.clear();
    return true;
  }

  void invalidate() override {
    surface_ = nullptr;  // a resized window has a new frame buffer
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
  void acquire_surface() {
    if (!usable(window_)) {
      throw std::runtime_error(std::string("the window has no 32-bit frame buffer: ") +
                               SDL_GetError());
    }
    surface_ = SDL_GetWindowSurface(window_);
    const SDL_PixelFormat& f = *surface_->format;
    if (layout_.format == SDL_PIXELFORMAT_UNKNOWN) {
      layout_ = {f.format, f.Rshift, f.Gshift, f.Bshift, f.Amask};
    } else if (f.format != layout_.format) {
      // Window systems keep a window's pixel format; the source would need converting again.
      throw std::runtime_error("the window's frame buffer changed its pixel format");
    }
  }

  // The changed part of the display image into the frame buffer's layout: a copy where the
  // layout is the image's own (as it is on X11 and Wayland), else each pixel rearranged.
  void convert(const XrgbImage& image, PixelRect dirty) {
    const PixelLayout& f = layout_;
    const bool same_layout = f.Rshift == 16 && f.Gshift == 8 && f.Bshift == 0 && f.Amask == 0;
    for (int y = dirty.y; y < dirty.bottom(); ++y) {
      const std::size_t at = static_cast<std::size_t>(y) * image.width + dirty.x;
      const std::uint32_t* in = &image.pixels[at];
      std::uint32_t* out = &source_[at];
      if (same_layout) {
        std::memcpy(out, in, static_cast<std::size_t>(dirty.width) * 4);
        continue;
      }
      for (int x = 0; x < dirty.width; ++x) {
        const std::uint32_t p = in[x];
        out[x] = (p >> 16 & 0xFF) << f.Rshift | (p >> 8 & 0xFF) << f.Gshift |
                 (p & 0xFF) << f.Bshift | f.Amask;
      }
    }
  }

  // Areas to send at the next present; beyond a few dozen, one that encloses them all.
  void add_pending(PixelRect area) {
    if (area.empty()) return;
    if (pending_.size() < max_pending_rects) {
      pending_.push_back(SDL_Rect{area.x, area.y, area.width, area.height});
      return;
    }
    PixelRect all = area;
    for (const SDL_Rect& r : pending_) all = bounding_union(all, {r.x, r.y, r.w, r.h});
    pending_.assign(1, SDL_Rect{all.x, all.y, all.width, all.height});
  }

  void draw(PixelRect area) {
    if (area.empty()) return;
    if (SDL_MUSTLOCK(surface_)) SDL_LockSurface(surface_);
    scaler_.scale(source_, area, static_cast<std::uint32_t*>(surface_->pixels),
                  surface_->pitch / 4);
    if (SDL_MUSTLOCK(surface_)) SDL_UnlockSurface(surface_);
  }

  // The scaled picture, or black beside it, over `area` of the frame buffer.
  void redraw_picture(PixelRect area) {
    if (area.empty()) return;
    const SDL_Rect rect{area.x, area.y, area.width, area.height};
    SDL_FillRect(surface_, &rect, SDL_MapRGB(surface_->format, 0, 0, 0));
    if (source_width_ > 0) draw(intersection(area, scaler_.target()));
  }

  void blend_overlay(PixelRect area) {
    if (area.empty()) return;
    const PixelLayout& f = layout_;
    if (SDL_MUSTLOCK(surface_)) SDL_LockSurface(surface_);
    for (int y = area.y; y < area.bottom(); ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(surface_->pixels) +
                                                   y * surface_->pitch);
      const std::uint32_t* over =
          &overlay_pixels_[static_cast<std::size_t>(y - overlay_area_.y) * overlay_area_.width +
                           (area.x - overlay_area_.x)];
      for (int x = 0; x < area.width; ++x) {
        const std::uint32_t p = over[x], alpha = p >> 24;
        if (alpha == 0) continue;
        std::uint32_t& d = row[area.x + x];
        const auto mix = [&](int over_shift, int shift) {
          const std::uint32_t a = p >> over_shift & 0xFF, b = d >> shift & 0xFF;
          return ((a * alpha + b * (255 - alpha) + 127) / 255) << shift;
        };
        d = mix(16, f.Rshift) | mix(8, f.Gshift) | mix(0, f.Bshift) | f.Amask;
      }
    }
    if (SDL_MUSTLOCK(surface_)) SDL_UnlockSurface(surface_);
  }

  void read_back(RgbImage& capture) const {
    const SDL_PixelFormat& f = *surface_->format;
    capture.width = surface_->w;
    capture.height = surface_->h;
    capture.pixel_aspect_x = capture.pixel_aspect_y = 1;
    capture.rgb.resize(static_cast<std::size_t>(capture.width) * capture.height * 3);
    std::uint8_t* out = capture.rgb.data();
    for (int y = 0; y < surface_->h; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(
          static_cast<const std::uint8_t*>(surface_->pixels) + y * surface_->pitch);
      for (int x = 0; x < surface_->w; ++x) {
        *out++ = static_cast<std::uint8_t>(row[x] >> f.Rshift);
        *out++ = static_cast<std::uint8_t>(row[x] >> f.Gshift);
        *out++ = static_cast<std::uint8_t>(row[x] >> f.Bshift);
      }
    }
  }

  struct PixelLayout {
    Uint32 format = SDL_PIXELFORMAT_UNKNOWN;
    Uint8 Rshift = 0, Gshift = 0, Bshift = 0;
    Uint32 Amask = 0;
  };
  SDL_Surface* surface_ = nullptr;  // the window's; replaced when the window changes size
  PixelLayout layout_;
  std::vector<std::uint32_t> source_;  // the display image in the frame buffer's format
  int source_width_ = 0, source_height_ = 0;
  SoftwareScaler scaler_;
  static constexpr std::size_t max_pending_rects = 48;
  std::vector<SDL_Rect> pending_;  // what was drawn and not yet sent
  bool redraw_all_ = true;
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
    if (SurfacePresenter::usable(window)) {
      presenter = std::make_unique<SurfacePresenter>(window);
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
