// Chunk writing and reading: the renderer stores its settings as one small chunk per value
// (about seventy per renderer) and materials store theirs the same way, so scene saving is
// dominated by many tiny chunks.
#include <benchmark/benchmark.h>

#include "host/storage.h"

namespace {

void WriteSettings(ISave& s, int values) {
  for (int i = 0; i < values; ++i) {
    s.BeginChunk(USHORT(256 + i));
    int32_t v = i;
    s.Write(&v, 4);
    s.EndChunk();
  }
}

void BM_WriteSmallChunks(benchmark::State& state) {
  const int n = int(state.range(0));
  for (auto _ : state) {
    ISave s;
    WriteSettings(s, n);
    benchmark::DoNotOptimize(s.Bytes().data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_WriteSmallChunks)->Arg(71)->Arg(10000);

// Nested containers: a material with its base chunk and map container inside a scene chunk.
void BM_WriteNestedChunks(benchmark::State& state) {
  for (auto _ : state) {
    ISave s;
    s.BeginChunk(0x1000);
    for (int m = 0; m < 64; ++m) {
      s.BeginChunk(0x4000);
      s.WriteCString("Material #1");
      s.EndChunk();
      s.BeginChunk(0x2000);
      WriteSettings(s, 16);
      s.EndChunk();
    }
    s.EndChunk();
    benchmark::DoNotOptimize(s.Bytes().data());
  }
}
BENCHMARK(BM_WriteNestedChunks);

void BM_ReadSmallChunks(benchmark::State& state) {
  ISave s;
  WriteSettings(s, int(state.range(0)));
  for (auto _ : state) {
    ILoad l(s.Bytes());
    int64_t sum = 0;
    while (l.OpenChunk() == IO_OK) {
      int32_t v = 0;
      l.Read(&v, 4);
      sum += v;
      l.CloseChunk();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReadSmallChunks)->Arg(71)->Arg(10000);

}  // namespace
