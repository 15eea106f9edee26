// The window that shows the emulated monitor: the 4:3 picture, as large as the window allows,
// centred on black, with sharp pixels.
//
// Two ways to put pixels on the screen. With a GPU, the display image is a texture: only the
// changed rectangle is uploaded, the GPU enlarges it by whole factors with nearest-neighbour and
// filters that linearly to the window (sharp-bilinear), and frames are presented with vsync,
// never more often than the monitor refreshes. Without one (no driver, or a GL that renders on
// the CPU), the window's own frame buffer is drawn by a software scaler, again only where the
// picture changed, and only those rectangles are sent to the window system.
#pragma once

#include <SDL_video.h>

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "kit/display_image.hpp"
#include "window/scaling.hpp"

namespace marquee {

enum class RendererChoice { automatic, gpu, software };

struct WindowOptions {
  std::string title;
  int scale = 0;  // the window is scale x (320 x 240); 0: as large as fits up to 4
  bool fullscreen = false;
  RendererChoice renderer = RendererChoice::automatic;
};

// SDL could not reach a display (no X11 or Wayland).
class DisplayUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Presenter {
 public:
  // Opens the window (hidden until the first frame is shown). Needs SDL's video subsystem.
  static std::unique_ptr<Presenter> open(const WindowOptions& options);
  virtual ~Presenter();

  // The display image changed inside `dirty` (image coordinates): take those pixels. The image
  // stays where it is, and as it is, until the next present (or is given again, changed): a
  // window drawn in the image's own layout reads it only then.
  virtual void update(const XrgbImage& image, std::span<const PixelRect> dirty) = 0;
  // Puts what update() took on the screen, unless nothing changed since the last time or, with
  // vsync, the monitor has not yet shown the last frame; `force` presents anyway. With
  // `capture`, what the window presents is also copied there. Returns whether it presented.
  virtual bool present(bool force, RgbImage* capture) = 0;
  // The window was resized or uncovered: everything is drawn again on the next present.
  virtual void invalidate() = 0;

  // Controls the window lays over the picture, never part of the display image: straight-alpha
  // pixels 0xAARRGGBB for `area` of the drawable, top row first, taken at once and shown from
  // the next present on, until cleared.
  virtual void set_overlay(PixelRect area, std::span<const std::uint32_t> argb) = 0;
  virtual void clear_overlay() = 0;
  // The size in pixels of what the window draws into (on a high-DPI screen more than the
  // window's size, in which the mouse is reported).
  virtual void drawable_size(int& width, int& height) const = 0;

  void toggle_fullscreen();
  SDL_Window* window() const { return window_; }
  // How the pixels get to the screen, for the start-up message.
  const std::string& description() const { return description_; }

 protected:
  explicit Presenter(SDL_Window* window) : window_(window) {}
  SDL_Window* window_;
  std::string description_;
};

}  // namespace marquee
