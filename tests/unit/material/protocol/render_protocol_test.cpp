/*
 * Puts questions to materials through Requirements, RenderBegin and RenderEnd and checks the
 * answers. The raytrace query reduces the reflect and refract colours to bytes and answers 0x2000
 * and 0x4000 for those that are not black afterwards. RenderBegin and RenderEnd return 0 in every
 * case here; their effect is on raytracerActive, which the materials share, so each case resets it
 * before making its calls.
 */
#include "protocol/render_protocol.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/mtl_test_util.h"
#include "veltra/protocol.h"

namespace veltra::material::test {
namespace {

TEST(RaytraceQuery, AnswersFromColoursRoundedTo8Bits) {
  struct Case {
    Color reflect, refract;
    ULONG expected;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 0}, 0},
      {{0.001f, 0.001f, 0.001f}, {0, 0, 0}, 0},  // each channel rounds to 0
      {{0.002f, 0, 0}, {0, 0, 0}, 0x2000},       // 0.51 rounds to 1
      {{0, 0, 0}, {0, 0, 0.002f}, 0x4000},
      {{1, 1, 1}, {0.5f, 0.5f, 0.5f}, 0x6000},
      {{256.0f / 255.0f, 256.0f / 255.0f, 256.0f / 255.0f}, {0, 0, 0}, 0},  // 256 mod 256
      {{-0.5f, 0, 0}, {0, 0, 0}, 0x2000},                                   // -127 mod 256 is not 0
  };
  for (const Case& c : cases) {
    MtlPtr m = NewMtl();
    m->SetColorParam(PB_REFLECT_COLOR, c.reflect, 0);
    m->SetColorParam(PB_REFRACT_COLOR, c.refract, 0);
    EXPECT_EQ(m->Requirements(protocol::kRaytraceQuery), c.expected)
        << "reflect " << c.reflect.r << " " << c.reflect.g << " " << c.reflect.b << ", refract "
        << c.refract.r << " " << c.refract.g << " " << c.refract.b;
  }
  // Any other number asks the ordinary requirements.
  MtlPtr m = NewMtl();
  m->SetColorParam(PB_REFLECT_COLOR, Color(1, 1, 1), 0);
  // Exactly 0x400 is expected, so the white reflect colour must not let 0x2000 into the ordinary
  // answer.
  EXPECT_EQ(m->Requirements(1), 0x400u);
}

TEST(RaytraceQuery, ByteChannelRounding) {
  // A channel is scaled by 255, rounded by adding one half and cut to its low byte: 2.0 gives 510,
  // and 510 - 256 = 254. The huge values need a defined answer of their own, because converting a
  // float beyond the range of int is undefined in C++.
  const struct {
    float c;
    int byte;
  } cases[] = {{0.0f, 0},   {0.5f / 255.0f, 1}, {0.49f / 255.0f, 0}, {1.0f, 255},
               {2.0f, 254}, {1e30f, 0},         {-1e30f, 0}};
  for (const auto& c : cases) EXPECT_EQ(ToByteChannel(c.c), c.byte) << "channel " << c.c;
}

// RenderBegin and RenderEnd drive the library-wide flag; every case starts with it clear.
TEST(RenderBegin, SetsRaytracerActiveOnlyForOurRendererAndFlags) {
  struct Call {
    bool end;  // RenderEnd instead of RenderBegin
    ULONG flags;
  };
  struct Case {
    const char* renderer;  // null: no current renderer
    std::vector<Call> calls;
    int expected;
  };
  // Once set, the flag survives a later RenderBegin with flags 0; RenderEnd clears it, and a
  // second RenderEnd changes nothing.
  const Case cases[] = {
      {"Veltra R2", {{false, 1001}}, 1},
      {"Veltra R2", {{false, 0}}, 0},
      {"Veltra R2", {{false, 1000}}, 0},
      {"Default Scanline Renderer", {{false, 1001}}, 0},
      {nullptr, {{false, 1001}}, 0},
      {"Veltra R2", {{false, 1001}, {false, 0}}, 1},
      {"Veltra R2", {{false, 0}, {false, 1001}, {false, 0}}, 1},
      {"Veltra R2", {{false, 1001}, {true, 0}}, 0},
      {"Veltra R2", {{false, 1001}, {true, 0}, {true, 0}}, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    RaytraceScope clear(false);
    std::unique_ptr<NamedRenderer> renderer;
    if (c.renderer) renderer = std::make_unique<NamedRenderer>(c.renderer);
    MtlPtr a = NewMtl(), b = NewMtl();
    for (const Call& call : c.calls) {
      // Begin goes to one material and end to the other, so a flag kept per material would fail
      // the cases that end.
      int answer = call.end ? b->RenderEnd(0) : a->RenderBegin(0, call.flags);
      EXPECT_EQ(answer, 0) << "case " << i;
    }
    EXPECT_EQ(raytracerActive.load(), c.expected) << "case " << i;
  }
}

}  // namespace
}  // namespace veltra::material::test
