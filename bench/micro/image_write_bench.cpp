// Writing a finished 1920 x 1080 frame: PNG (8-bit RGB encoded for display gamma 2.2, the
// default; 16-bit RGBA) and OpenEXR (half colour; float colour with a depth channel). The image
// is a smooth gradient with a little noise, like a rendered frame; the files go to the system's
// temporary directory.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "host/image_io.h"

namespace {

Bitmap& Frame() {
  static Bitmap* bm = [] {
    BitmapInfo bi;
    bi.width = 1920;
    bi.height = 1080;
    auto* b = new Bitmap(bi);
    b->CreateChannels(BMM_CHAN_Z);
    std::mt19937 rng(7);
    auto* z = static_cast<float*>(b->GetChannel(BMM_CHAN_Z));
    for (int y = 0; y < bi.height; ++y)
      for (int x = 0; x < bi.width; ++x) {
        const size_t i = size_t(y) * size_t(bi.width) + size_t(x);
        const auto n = uint16_t(rng() & 255);
        b->Pixels()[i] =
            BMM_Color_64(uint16_t(x * 30 + n), uint16_t(y * 50 + n), uint16_t(20000 + n), 65535);
        z[i] = -100.0f - float(x + y) * 0.01f;
      }
    return b;
  }();
  return *bm;
}

std::string Target(const char* name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

void BM_WritePng(benchmark::State& state) {
  PngOptions o;
  o.depth = state.range(0) == 16 ? PngDepth::Bits16 : PngDepth::Bits8;
  o.alpha = state.range(0) == 16;
  o.displayGamma = 2.2f;
  const std::string path = Target("veltra_bench_frame.png");
  std::string error;
  for (auto _ : state)
    if (!WritePNG(Frame(), path, o, ImageMetadata(), &error)) state.SkipWithError(error.c_str());
  std::filesystem::remove(path);
}
BENCHMARK(BM_WritePng)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_WriteExr(benchmark::State& state) {
  const ExrPixel pixel = state.range(0) == 32 ? ExrPixel::Float : ExrPixel::Half;
  const std::string path = Target("veltra_bench_frame.exr");
  std::string error;
  for (auto _ : state)
    if (!WriteEXR(Frame(), path, pixel, ImageMetadata(), &error))
      state.SkipWithError(error.c_str());
  std::filesystem::remove(path);
}
BENCHMARK(BM_WriteExr)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace
