// Host geometry hot paths: transforming points by a 4x3 matrix (every vertex of every instance,
// every frame) and matrix composition.
#include <benchmark/benchmark.h>

#include <vector>

#include "host/geom.h"

namespace {

std::vector<Point3> Points(size_t n) {
  std::vector<Point3> p(n);
  for (size_t i = 0; i < n; ++i)
    p[i] = Point3(float(i % 97) * 0.5f, float(i % 89) - 3.0f, float(i % 83) * 1.5f);
  return p;
}

const Matrix3 kTm = RotateXMatrix(0.3f) * RotateZMatrix(1.1f) * ScaleMatrix(Point3(2, 2, 2)) *
                    TransMatrix(Point3(10, -4, 7));

// p * M over an array, the way the renderer moves a mesh between spaces.
void BM_Point3TimesMatrix3(benchmark::State& state) {
  std::vector<Point3> in = Points(size_t(state.range(0)));
  std::vector<Point3> out(in.size());
  for (auto _ : state) {
    for (size_t i = 0; i < in.size(); ++i) out[i] = in[i] * kTm;
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Point3TimesMatrix3)->Arg(1 << 10)->Arg(1 << 16);

// The same through VectorTransform (normals: no translation).
void BM_VectorTransform(benchmark::State& state) {
  std::vector<Point3> in = Points(size_t(state.range(0)));
  std::vector<Point3> out(in.size());
  for (auto _ : state) {
    for (size_t i = 0; i < in.size(); ++i) out[i] = VectorTransform(kTm, in[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_VectorTransform)->Arg(1 << 16);

void BM_Matrix3Compose(benchmark::State& state) {
  Matrix3 m = kTm;
  const Matrix3 step = RotateYMatrix(1e-3f);
  for (auto _ : state) {
    m = m * step;
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_Matrix3Compose);

void BM_Inverse(benchmark::State& state) {
  Matrix3 m = kTm;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m);
    Matrix3 inv = Inverse(m);
    benchmark::DoNotOptimize(inv);
  }
}
BENCHMARK(BM_Inverse);

}  // namespace
