#include "authoring/picture_fit.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace marquee {
namespace {

constexpr int screen_w = 320, screen_h = 200;
// The screen in square pixels: 320 x 240, shown in 200 rows.
constexpr double square_h = 240.0;
constexpr double lanczos_lobes = 3.0;

const std::array<float, 256>& srgb_to_linear() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int v = 0; v < 256; ++v) {
      const double c = v / 255.0;
      t[static_cast<std::size_t>(v)] =
          static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return t;
  }();
  return table;
}

std::uint8_t linear_to_srgb(double c) {
  c = std::clamp(c, 0.0, 1.0);
  const double v = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::lround(v * 255.0));
}

double lanczos(double x) {
  x = std::abs(x);
  if (x < 1e-9) return 1.0;
  if (x >= lanczos_lobes) return 0.0;
  const double px = std::numbers::pi * x;
  return lanczos_lobes * std::sin(px) * std::sin(px / lanczos_lobes) / (px * px);
}

// The source pixels that make one output pixel along an axis, and their weights.
struct Taps {
  int first = 0;
  std::vector<float> weights;
  bool inside = false;  // the output pixel's centre lies on the picture
};

// Output pixel i lies at source position (i + 0.5 - offset) / scale.
std::vector<Taps> taps_for(int outputs, int source, double scale, double offset) {
  std::vector<Taps> all(static_cast<std::size_t>(outputs));
  const double widen = std::max(1.0, 1.0 / scale);  // a filter as wide as a pixel shrunk
  const double support = lanczos_lobes * widen;
  for (int i = 0; i < outputs; ++i) {
    Taps& taps = all[static_cast<std::size_t>(i)];
    const double centre = (i + 0.5 - offset) / scale;
    taps.inside = centre >= 0 && centre < source;
    if (!taps.inside) continue;
    const int first = std::max(0, static_cast<int>(std::floor(centre - support)));
    const int last = std::min(source - 1, static_cast<int>(std::ceil(centre + support)));
    taps.first = first;
    double sum = 0;
    for (int j = first; j <= last; ++j) {
      const double w = lanczos((j + 0.5 - centre) / widen);
      taps.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    // Taps past the picture's edge are left out, as if it went on in its edge pixels' colours.
    if (sum != 0) {
      for (float& w : taps.weights) w = static_cast<float>(w / sum);
    }
  }
  return all;
}

// Premultiplied linear RGBA, one float each.
struct Plane {
  int width = 0, height = 0;
  std::vector<float> values;
  float* at(int x, int y) {
    return &values[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x)) *
                   4];
  }
};

// The picture's pixels as premultiplied linear RGBA, read as the first pass needs them (a
// plane of floats for the whole of a large photo would take four times its bytes).
struct ImagePixels {
  const PictureImage& image;
  void get(int x, int y, float out[4]) const {
    const auto& linear = srgb_to_linear();
    const std::uint8_t* p =
        &image.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                     static_cast<std::size_t>(x)) *
                    4];
    const float alpha = p[3] / 255.0f;
    for (std::size_t k = 0; k < 3; ++k) out[k] = linear[p[k]] * alpha;
    out[3] = alpha;
  }
  int width() const { return image.width; }
  int height() const { return image.height; }
};

struct PlanePixels {
  Plane& plane;
  void get(int x, int y, float out[4]) const { std::copy_n(plane.at(x, y), 4, out); }
  int width() const { return plane.width; }
  int height() const { return plane.height; }
};

template <typename Source>
Plane resize_rows(const Source& in, const std::vector<Taps>& taps) {
  Plane out{static_cast<int>(taps.size()), in.height(), {}};
  out.values.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4,
                    0.0f);
  float s[4];
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const Taps& t = taps[static_cast<std::size_t>(x)];
      float* o = out.at(x, y);
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        in.get(t.first + static_cast<int>(k), y, s);
        for (int c = 0; c < 4; ++c) o[c] += t.weights[k] * s[c];
      }
    }
  }
  return out;
}

template <typename Source>
Plane resize_columns(const Source& in, const std::vector<Taps>& taps) {
  Plane out{in.width(), static_cast<int>(taps.size()), {}};
  out.values.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4,
                    0.0f);
  float s[4];
  for (int y = 0; y < out.height; ++y) {
    const Taps& t = taps[static_cast<std::size_t>(y)];
    for (std::size_t k = 0; k < t.weights.size(); ++k) {
      for (int x = 0; x < out.width; ++x) {
        in.get(x, t.first + static_cast<int>(k), s);
        float* o = out.at(x, y);
        for (int c = 0; c < 4; ++c) o[c] += t.weights[k] * s[c];
      }
    }
  }
  return out;
}

}  // namespace

std::optional<PictureFit> parse_picture_fit(std::string_view name) {
  if (name == "cover") return PictureFit::cover;
  if (name == "contain") return PictureFit::contain;
  if (name == "stretch") return PictureFit::stretch;
  return std::nullopt;
}

std::string_view picture_fit_name(PictureFit fit) {
  switch (fit) {
    case PictureFit::cover:
      return "cover";
    case PictureFit::contain:
      return "contain";
    case PictureFit::stretch:
      break;
  }
  return "stretch";
}

std::vector<std::uint8_t> over_background(const PictureImage& image,
                                          std::array<std::uint8_t, 3> background) {
  const auto& linear = srgb_to_linear();
  std::vector<std::uint8_t> out = image.rgba;
  for (std::size_t i = 0; i < out.size(); i += 4) {
    const int alpha = out[i + 3];
    if (alpha != 255) {
      const double a = alpha / 255.0;
      for (std::size_t k = 0; k < 3; ++k) {
        out[i + k] = linear_to_srgb(linear[out[i + k]] * a + linear[background[k]] * (1 - a));
      }
    }
    out[i + 3] = 255;
  }
  return out;
}

std::vector<std::uint8_t> fit_picture(const PictureImage& image, PictureFit fit,
                                      std::array<std::uint8_t, 3> background) {
  if (image.width == screen_w && image.height == screen_h)
    return over_background(image, background);
  const double w = image.width, h = image.height;
  double scale_x = screen_w / w, scale_y = screen_h / h;
  if (fit != PictureFit::stretch) {
    const double fit_x = screen_w / w, fit_y = square_h / h;
    const double scale = fit == PictureFit::cover ? std::max(fit_x, fit_y) : std::min(fit_x, fit_y);
    scale_x = scale;
    scale_y = scale * screen_h / square_h;
  }
  const double offset_x = (screen_w - w * scale_x) / 2, offset_y = (screen_h - h * scale_y) / 2;
  const std::vector<Taps> columns = taps_for(screen_w, image.width, scale_x, offset_x);
  const std::vector<Taps> rows = taps_for(screen_h, image.height, scale_y, offset_y);
  // The pass that shrinks more goes first, so the plane between the passes stays small.
  const ImagePixels source{image};
  Plane resized;
  if (static_cast<std::uint64_t>(image.width) * screen_h <
      static_cast<std::uint64_t>(image.height) * screen_w) {
    Plane between = resize_columns(source, rows);
    resized = resize_rows(PlanePixels{between}, columns);
  } else {
    Plane between = resize_rows(source, columns);
    resized = resize_columns(PlanePixels{between}, rows);
  }
  const auto& linear = srgb_to_linear();
  std::vector<std::uint8_t> out(static_cast<std::size_t>(screen_w * screen_h) * 4, 255);
  for (int y = 0; y < screen_h; ++y) {
    for (int x = 0; x < screen_w; ++x) {
      std::uint8_t* o =
          &out[(static_cast<std::size_t>(y) * screen_w + static_cast<std::size_t>(x)) * 4];
      const bool on_picture =
          columns[static_cast<std::size_t>(x)].inside && rows[static_cast<std::size_t>(y)].inside;
      const float* c = resized.at(x, y);
      const double alpha = on_picture ? std::clamp<double>(c[3], 0.0, 1.0) : 0.0;
      for (std::size_t k = 0; k < 3; ++k) {
        const double colour = on_picture ? std::max<double>(c[k], 0.0) : 0.0;
        o[k] = linear_to_srgb(colour + linear[background[k]] * (1 - alpha));
      }
    }
  }
  return out;
}

}  // namespace marquee
