// Fitting a camera's photo to the screen: a 12-megapixel picture resized in linear light.
#include <benchmark/benchmark.h>

#include "authoring/picture_fit.hpp"

namespace {

void BM_fit_a_12_megapixel_photo(benchmark::State& state) {
  marquee::PictureImage photo;
  photo.width = 4000;
  photo.height = 3000;
  photo.rgba.resize(4000u * 3000u * 4u);
  for (std::size_t i = 0; i < photo.rgba.size(); ++i) {
    photo.rgba[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : (i * 2654435761u) >> 24);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        marquee::fit_picture(photo, marquee::PictureFit::cover, {0, 0, 0}).data());
  }
}
BENCHMARK(BM_fit_a_12_megapixel_photo)->Unit(benchmark::kMillisecond);

}  // namespace
