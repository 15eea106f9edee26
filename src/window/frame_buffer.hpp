// Where the software scaler draws: memory of the window's size that the window system shows,
// 8-bit red, green and blue in 32-bit pixels.
#pragma once

#include <SDL_video.h>

#include <cstdint>
#include <memory>
#include <span>

#include "window/scaling.hpp"

namespace marquee {

struct FrameBufferLayout {
  int red_shift = 16, green_shift = 8, blue_shift = 0;
  std::uint32_t alpha_mask = 0;  // set in every pixel where the buffer has alpha
  bool is_xrgb() const {
    return red_shift == 16 && green_shift == 8 && blue_shift == 0 && alpha_mask == 0;
  }
  friend bool operator==(const FrameBufferLayout&, const FrameBufferLayout&) = default;
};

class WindowFrameBuffer {
 public:
  virtual ~WindowFrameBuffer() = default;

  // Takes the window's current size; after a change the pixels are new and undefined.
  virtual void fit_window() = 0;
  // Before pixels are written: until the window system has read what was sent, writing would
  // change a frame it is still taking. The pixels may then be another buffer's, holding an
  // older frame: whatever is sent next must have been drawn since.
  virtual void prepare_to_draw() = 0;
  // Shows these areas of the buffer in the window.
  virtual void send(std::span<const PixelRect> areas) = 0;
  // How the pixels reach the window, for the start-up message.
  virtual const char* how() const = 0;
  // Whether the pixels always hold the last frame sent (one buffer), rather than perhaps an
  // older one.
  virtual bool holds_last_frame() const = 0;

  std::uint32_t* pixels() const { return pixels_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int pitch() const { return pitch_; }  // pixels from one row to the next
  const FrameBufferLayout& layout() const { return layout_; }

 protected:
  std::uint32_t* pixels_ = nullptr;
  int width_ = 0, height_ = 0, pitch_ = 0;
  FrameBufferLayout layout_;
};

// On X11 with the MIT shared-memory extension: the X server reads the pixels straight from our
// memory, from two buffers in turn, and sending does not wait for it (by the time a buffer is
// drawn again, two retraces later, the server has long finished with it). nullptr elsewhere
// (Wayland, a remote display, a server without the extension, a visual of other pixels).
std::unique_ptr<WindowFrameBuffer> open_x11_frame_buffer(SDL_Window* window);

}  // namespace marquee
