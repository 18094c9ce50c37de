/*
 * Checks that the raytrace material and its map container survive a save and a load, and that
 * older or damaged data is converted, skipped or refused as expected. The round-trip test goes
 * through SaveAndReload. The tests for older files build raw chunks with ISave and pair them with
 * a parameter block of a chosen layout through LoadWithRefs. The container tests call Load
 * directly on a byte stream, and the old-numbering one also restores references and runs the
 * post-load callbacks, in that order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "host/storage.h"
#include "params/raytrace_mtl.h"
#include "plugin/class_descs.h"
#include "shading/shader.h"
#include "storage/mtl_chunks.h"
#include "support/mtl_test_util.h"
#include "veltra_test/raytrace_shade_context.h"

namespace veltra::material::test {
namespace {

// A distinct in-range value for every parameter.
float FloatValue(int i) { return i == PB_CAUSTIC ? 12.5f : 0.01f * float(i + 1); }
// Red rises and blue falls with the index, so two swapped colour parameters or swapped channels
// show up: parameter 10 gets (0.1, 0.5, 0.9).
Color ColorValue(int i) { return Color(0.01f * float(i), 0.5f, 1.0f - 0.01f * float(i)); }

TEST(MtlStorage, RoundTripKeepsEveryParameterFlagAndSlot) {
  MtlPtr m = NewMtl();
  for (int i = 0; i < NUM_PARAMS; ++i) {
    ParamType type = GetParamInfo(i).type;
    if (type == TYPE_RGBA)
      m->SetColorParam(i, ColorValue(i), 0);
    else if (type == TYPE_BOOL)
      m->SetBoolParam(i, i % 2, 0);
    else
      m->SetFloatParam(i, FloatValue(i), 0);
  }
  // Opacity becomes animated after the loop gave it a constant, so the file must carry keys as
  // well as plain values. The check at time 80 lies halfway between the keys at 0 and 160, hence
  // (0.2 + 0.6) / 2 = 0.4.
  auto* opacity = dynamic_cast<FloatControl*>(m->pblock->Animate(PB_OPACITY));
  ASSERT_NE(opacity, nullptr);
  opacity->AddKey(0, 0.2f);
  opacity->AddKey(160, 0.6f);
  m->flags = 0xA8004B7Bu | MTL_SOFTEN;  // the soften bit must not matter for a current file
  m->SetShading(SHADE_METAL);
  m->SetDimReflection(1);
  m->SetMtlIdFlags(1);
  m->SetName("Chrome");
  m->SetGBufID(5);

  std::vector<std::unique_ptr<FakeTexmap>> textures;
  for (int k = 0; k < NUM_MAP_SLOTS; ++k) {
    // Amounts run from 0.05 for slot 0 to 0.8 for slot 15. Bump and displacement get a negative
    // amount beyond -1, which a loader that clamped them to 0..1 would lose.
    float amount = (k == SLOT_BUMP || k == SLOT_DISPLACEMENT) ? -2.5f : 0.05f * float(k + 1);
    m->SetTexmapAmt(k, amount, 0);
    // One slot stays without a map, so the empty reference has to come back as empty too.
    if (k != SLOT_SELF_ILLUM) {
      textures.push_back(std::make_unique<FakeTexmap>());
      textures.back()->SetAFlag(A_HELD_BY_HOST);
      m->SetSubTexmap(k, textures.back().get());
    }
    // Slots 0, 3, 6 and so on are switched off although they may hold a map: the on/off state must
    // be stored apart from the map's presence.
    m->EnableMap(k, k % 3 != 0);
  }

  MtlPtr r = SaveAndReload(*m);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->pblock, nullptr);
  ASSERT_EQ(r->pblock->NumParams(), NUM_PARAMS);
  for (int i = 0; i < NUM_PARAMS; ++i) {
    ParamType type = GetParamInfo(i).type;
    // Boolean parameters take the float branch as well, so their 0 or 1 is compared through
    // GetFloatParam.
    if (type == TYPE_RGBA)
      EXPECT_EQ(r->GetColorParam(i, 0), m->GetColorParam(i, 0)) << "parameter " << i;
    else
      EXPECT_EQ(r->GetFloatParam(i, 0), m->GetFloatParam(i, 0)) << "parameter " << i;
  }
  EXPECT_FLOAT_EQ(r->GetFloatParam(PB_OPACITY, 80), 0.4f);
  EXPECT_EQ(r->flags, m->flags);
  EXPECT_EQ(r->GetShading(), SHADE_METAL);
  EXPECT_EQ(r->dimReflection, 1);
  EXPECT_EQ(r->mtlIdFlags, 1u);
  EXPECT_EQ(r->GetName(), "Chrome");
  EXPECT_EQ(r->GetGBufID(), 5);
  for (int k = 0; k < NUM_MAP_SLOTS; ++k) {
    // This compares pointers: the reloaded material must refer to the same texture objects, not to
    // copies of them.
    EXPECT_EQ(r->GetSubTexmap(k), m->GetSubTexmap(k)) << "slot " << k;
    EXPECT_EQ(r->MapEnabled(k), m->MapEnabled(k)) << "slot " << k;
    EXPECT_EQ(r->GetTexmapAmt(k, 0), m->GetTexmapAmt(k, 0)) << "slot " << k;
    // The stored field is checked besides the getter, and before Update runs on the loaded
    // material, so Update cannot be what filled it in.
    EXPECT_EQ(r->maps->slots[k].amount, m->maps->slots[k].amount) << "slot " << k;
  }
  // The shading that reads the cache sees the loaded values after an update.
  Interval valid = FOREVER;
  r->Update(0, valid);
  EXPECT_EQ(r->Requirements(0), m->Requirements(0));
}

// ---------------------------------------------------------------------------------------------
// Hand-made files of older versions

struct FileSpec {
  int version = -1;  // the 0x5300 chunk; -1: none
  ULONG flags = MTL_DEFAULT_FLAGS;
  int shading = SHADE_BLINN;
};

// Builds the material's own chunks: an empty base chunk, then flags, shading and, unless the
// version is negative, the version, each with a 4-byte payload. A negative shading is written as
// its unsigned bit pattern, so -1 is stored as 0xFFFFFFFF.
std::vector<uint8_t> MtlChunks(const FileSpec& f) {
  ISave s;
  s.BeginChunk(CHUNK_MTL_BASE);
  s.EndChunk();
  auto chunk = [&](USHORT id, uint32_t v) {
    s.BeginChunk(id);
    s.Write(&v, 4);
    s.EndChunk();
  };
  chunk(CHUNK_MTL_FLAGS, f.flags);
  chunk(CHUNK_MTL_SHADING, uint32_t(f.shading));
  if (f.version >= 0) chunk(CHUNK_MTL_VERSION, uint32_t(f.version));
  return s.Bytes();
}

// Makes a block in the layout of the given version: 29 parameters for 1, 37 for 2 and the full set
// for any other number. The values differ from one another so that a converter which mixes up
// indices is noticed.
IParamBlock* OldBlock(int version) {
  IParamBlock* pb = version == 1   ? CreateParameterBlock(kParamDescV1, 29, 1)
                    : version == 2 ? CreateParameterBlock(kParamDescV2, 37, 2)
                                   : CreateParameterBlock(kParamDescV3, NUM_PARAMS, 3);
  pb->SetValue(PB_DIFFUSE, 0, Color(0.2f, 0.4f, 0.6f));
  pb->SetValue(PB_SHININESS, 0, 0.4f);
  pb->SetValue(PB_SHIN_STRENGTH, 0, 0.3f);
  pb->SetValue(PB_OPACITY, 0, 0.9f);
  pb->SetValue(PB_SELF_ILLUM, 0, 0.5f);
  pb->SetValue(PB_REFLECT, 0, 0.4f);
  pb->SetValue(PB_REFRACT, 0, 0.25f);
  pb->SetValue(PB_FILTER_REFLECTION, 0, 0.7f);
  // Soften is set only from layout 2 on and the reflect colour only from layout 3 on; for older
  // blocks, what the tests read there after loading comes from the conversion.
  if (version >= 2) pb->SetValue(PB_SOFTEN, 0, 0.35f);
  if (version >= 3) pb->SetValue(PB_REFLECT_COLOR, 0, Color(0.7f, 0.7f, 0.7f));
  return pb;
}

// Create hands back an untyped pointer, so it is cast to Animatable first and only then down to
// the container. Tests that load the container alone end with DeleteMe; the others pass it to
// LoadWithRefs.
RaytraceMtlMaps* NewMaps() {
  return dynamic_cast<RaytraceMtlMaps*>(static_cast<Animatable*>(GetLibClassDesc(1)->Create(1)));
}

// In a version 2 file the soften bit decides the result: the stored 0.35 becomes 0.6 with the bit
// set and 0 without it. Without a version chunk 0.35 stays, yet the grey colours are still made
// from reflect 0.4 and refract 0.25. In the current file the reflect colour keeps its own 0.7 and
// the refract colour stays black, which shows that the old amounts were not copied over.
TEST(MtlStorage, OlderFilesAreConverted) {
  struct Case {
    const char* what;
    int fileVersion;  // -1: no version chunk
    int blockVersion;
    bool softenBit;
    float soften;
    float reflect, refract;  // grey raytrace colours after loading
  } cases[] = {
      {"version 2, soften on", 2, 2, true, 0.6f, 0.4f, 0.25f},
      {"version 2, soften off", 2, 2, false, 0.0f, 0.4f, 0.25f},
      {"no version chunk keeps soften", -1, 2, true, 0.35f, 0.4f, 0.25f},
      {"version 1 block", 1, 1, true, 0.6f, 0.4f, 0.25f},
      {"current file is not converted", 3, 3, true, 0.35f, 0.7f, 0.0f},
  };
  for (const Case& c : cases) {
    FileSpec f;
    f.version = c.fileVersion;
    // The default's own soften bit is cleared first, so the case alone decides it.
    f.flags = (MTL_DEFAULT_FLAGS & ~MTL_SOFTEN) | (c.softenBit ? MTL_SOFTEN : 0);
    // Starts as a failure, so a load that never reports a result does not pass.
    IOResult res = IO_ERROR;
    MtlPtr m = LoadWithRefs(MtlChunks(f), OldBlock(c.blockVersion), NewMaps(), &res);
    ASSERT_EQ(res, IO_OK) << c.what;
    ASSERT_EQ(m->pblock->NumParams(), NUM_PARAMS) << c.what;
    EXPECT_EQ(m->pblock->GetVersion(), 3u) << c.what;
    EXPECT_FLOAT_EQ(m->GetFloatParam(PB_SOFTEN, 0), c.soften) << c.what;
    EXPECT_EQ(m->GetColorParam(PB_REFLECT_COLOR, 0), Color(c.reflect, c.reflect, c.reflect))
        << c.what;
    EXPECT_EQ(m->GetColorParam(PB_REFRACT_COLOR, 0), Color(c.refract, c.refract, c.refract))
        << c.what;
    // Parameters of the old layout survive the converter.
    EXPECT_EQ(m->GetColorParam(PB_DIFFUSE, 0), Color(0.2f, 0.4f, 0.6f)) << c.what;
    EXPECT_FLOAT_EQ(m->GetFloatParam(PB_FILTER_REFLECTION, 0), 0.7f) << c.what;
    EXPECT_FLOAT_EQ(m->GetFloatParam(PB_OPACITY, 0), 0.9f) << c.what;
  }
}

// Conversion treats the slots differently: a mapped opacity at amount 0.5 drops from 0.9 to 0,
// self-illumination at amount 1 keeps its 0.5, and the two shininess values are multiplied into
// their map amounts and then zeroed.
TEST(MtlStorage, OlderFilesFoldMapsIntoTheirAmounts) {
  FakeTexmap map;
  map.SetAFlag(A_HELD_BY_HOST);
  RaytraceMtlMaps* maps = NewMaps();
  const int slots[] = {SLOT_OPACITY, SLOT_SELF_ILLUM, SLOT_SHININESS, SLOT_SHIN_STRENGTH};
  for (int k : slots) maps->AssignMap(k, &map);
  maps->SetAmount(SLOT_OPACITY, 0.5f, 0);
  maps->SetAmount(SLOT_SELF_ILLUM, 1.0f, 0);
  maps->SetAmount(SLOT_SHININESS, 0.5f, 0);
  maps->SetAmount(SLOT_SHIN_STRENGTH, 0.5f, 0);
  FileSpec f;
  f.version = 2;
  MtlPtr m = LoadWithRefs(MtlChunks(f), OldBlock(2), maps);
  EXPECT_FLOAT_EQ(m->GetFloatParam(PB_OPACITY, 0), 0.0f);     // amount 0.5: replaced
  EXPECT_FLOAT_EQ(m->GetFloatParam(PB_SELF_ILLUM, 0), 0.5f);  // amount 1: kept
  EXPECT_FLOAT_EQ(m->GetTexmapAmt(SLOT_SHININESS, 0), 0.2f);  // 0.5 x 0.4
  EXPECT_FLOAT_EQ(m->GetFloatParam(PB_SHININESS, 0), 0.0f);
  EXPECT_FLOAT_EQ(m->GetTexmapAmt(SLOT_SHIN_STRENGTH, 0), 0.15f);  // 0.5 x 0.3
  EXPECT_FLOAT_EQ(m->GetFloatParam(PB_SHIN_STRENGTH, 0), 0.0f);
  // The single map on the stack sits in four slots; all of them let go of it before the material
  // is destroyed.
  for (int k : slots) m->SetSubTexmap(k, nullptr);
}

// Covers both sides of the valid range 0..3, with 4 as the first value above it. The shader object
// is checked along with the number, since a fallback that changed only one would leave them
// disagreeing.
TEST(MtlStorage, ShadingOutsideTheFourTypesLoadsAsPhong) {
  const struct {
    int stored, loaded;
  } cases[] = {{7, SHADE_PHONG}, {-1, SHADE_PHONG}, {4, SHADE_PHONG},
               {0, SHADE_CONST}, {2, SHADE_METAL},  {3, SHADE_BLINN}};
  for (const auto& c : cases) {
    FileSpec f;
    f.version = 3;
    f.shading = c.stored;
    MtlPtr m = LoadWithRefs(MtlChunks(f), OldBlock(3), NewMaps());
    EXPECT_EQ(m->GetShading(), c.loaded) << "stored " << c.stored;
    EXPECT_EQ(m->GetShaderObject(), GetShader(c.loaded)) << "stored " << c.stored;
  }
}

TEST(MtlStorage, OldFormatContainerNumbersMapsBySlot) {
  ISave s;
  // Bits 0 and 9 mark those two slots as on; only slot 9 also gets an amount chunk, whose id is
  // the base plus the slot number.
  uint32_t mask = (1u << 0) | (1u << 9);
  s.BeginChunk(CHUNK_MAPS_OLD_ON_MASK);
  s.Write(&mask, 4);
  s.EndChunk();
  float amount = 0.25f;
  s.BeginChunk(USHORT(CHUNK_MAPS_AMOUNT + 9));
  s.Write(&amount, 4);
  s.EndChunk();

  FakeTexmap a, b;
  a.SetAFlag(A_HELD_BY_HOST);
  b.SetAFlag(A_HELD_BY_HOST);
  RaytraceMtlMaps* maps = NewMaps();
  ILoad iload(s.Bytes(), "old maps");
  ASSERT_EQ(maps->Load(&iload), IO_OK);
  EXPECT_TRUE(maps->oldFormat);
  // The host restores the references by the file's numbering: reference k is slot k's map.
  maps->ReplaceReference(0, &a);
  maps->ReplaceReference(9, &b);
  EXPECT_EQ(maps->GetReference(9), &b);
  // Until the callbacks run, the container still answers by the file's numbering, where the map of
  // slot 9 is reference 9 and 19 holds nothing.
  EXPECT_EQ(maps->GetReference(19), nullptr);
  // The renumbering has to wait until the references are in place. Afterwards the map of slot k is
  // reference 2k + 1, so 0 moves to 1 and 9 moves to 19.
  iload.RunPostLoadCallbacks();
  EXPECT_FALSE(maps->oldFormat);
  EXPECT_EQ(maps->GetReference(1), &a);
  EXPECT_EQ(maps->GetReference(19), &b);
  EXPECT_EQ(maps->slots[9].amountCtrl, nullptr);
  EXPECT_TRUE(maps->IsActive(0));
  EXPECT_TRUE(maps->IsActive(9));
  EXPECT_FLOAT_EQ(maps->slots[9].amount, 0.25f);
  maps->DeleteMe();
}

TEST(MtlStorage, DamagedChunksAreReportedAndUnknownOnesSkipped) {
  auto withChunk = [](USHORT id, const std::vector<uint8_t>& payload) {
    ISave s;
    s.BeginChunk(id);
    if (!payload.empty()) s.Write(payload.data(), ULONG(payload.size()));
    s.EndChunk();
    return s.Bytes();
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    IOResult expected;
  };
  std::vector<uint8_t> truncated = withChunk(CHUNK_MTL_FLAGS, {1, 2, 3, 4});
  // A chunk header is a 2-byte id and a 4-byte length that counts the header too. This chunk
  // declares 10 bytes and now has 9.
  truncated.resize(truncated.size() - 1);
  std::vector<uint8_t> longLength = withChunk(CHUNK_MTL_FLAGS, {1, 2, 3, 4});
  // Overwrites the low byte of the length, so the chunk claims 64 bytes where 10 exist.
  longLength[2] = 0x40;
  const Case cases[] = {
      {"short flags", withChunk(CHUNK_MTL_FLAGS, {1, 2}), IO_ERROR},
      {"short shading", withChunk(CHUNK_MTL_SHADING, {}), IO_ERROR},
      {"truncated chunk", truncated, IO_ERROR},
      {"length past the end", longLength, IO_ERROR},
      {"half a header", {0x00, 0x50, 0x0A}, IO_ERROR},
      {"unknown chunk", withChunk(0x7777, {9, 9, 9}), IO_OK},
      {"empty stream", {}, IO_OK},
  };
  for (const Case& c : cases) {
    MtlPtr m = NewMtl(true);
    ILoad iload(c.bytes, c.what);
    EXPECT_EQ(m->Load(&iload), c.expected) << c.what;
  }
  const Case mapCases[] = {
      {"short mask", withChunk(CHUNK_MAPS_ON_MASK, {1}), IO_ERROR},
      {"short amount", withChunk(USHORT(CHUNK_MAPS_AMOUNT + 3), {1, 2}), IO_ERROR},
      {"unknown", withChunk(0x5200, {1, 2}), IO_OK},
  };
  for (const Case& c : mapCases) {
    RaytraceMtlMaps* maps = NewMaps();
    ILoad iload(c.bytes, c.what);
    EXPECT_EQ(maps->Load(&iload), c.expected) << c.what;
    maps->DeleteMe();
  }
}

// The limits themselves are accepted, as -9.99 for bump shows. NaN has its own case because each
// ordered comparison with it is false, so a plain below-or-above test would let it through.
TEST(MtlStorage, AmountsOutsideTheirSlotsRangeAreRefusedByChunk) {
  struct Case {
    int slot;
    float amount;
    const char* refusal;  // null: taken
  };
  const Case cases[] = {
      {SLOT_BUMP, 50.0f, "maps: chunk 0x5108 (bumpMapAmount): 50 is outside -9.99..9.99"},
      {SLOT_DIFFUSE, 1.5f, "maps: chunk 0x5101 (diffuseMapAmount): 1.5 is outside 0..1"},
      {SLOT_AMBIENT, -0.01f, "maps: chunk 0x5100 (ambientMapAmount): -0.01 is outside 0..1"},
      {15, std::numeric_limits<float>::quiet_NaN(),
       "maps: chunk 0x510F (raytraceFilterMapAmount): nan is not a number in 0..1"},
      {SLOT_BUMP, -9.99f, nullptr},
      {15, 0.25f, nullptr},  // the last slot's amount is read like the others
  };
  for (const Case& c : cases) {
    ISave s;
    s.BeginChunk(USHORT(CHUNK_MAPS_AMOUNT + c.slot));
    s.Write(&c.amount, 4);
    s.EndChunk();
    RaytraceMtlMaps* maps = NewMaps();
    // Remembered so that a refused amount can be shown to leave the slot as it was.
    const float before = maps->slots[c.slot].amount;
    ILoad iload(s.Bytes(), "maps");
    const IOResult res = maps->Load(&iload);
    if (c.refusal) {
      EXPECT_EQ(res, IO_ERROR) << c.refusal;
      EXPECT_TRUE(iload.Refused());
      EXPECT_EQ(iload.Error(), c.refusal);
      EXPECT_EQ(maps->slots[c.slot].amount, before) << c.refusal;
    } else {
      EXPECT_EQ(res, IO_OK) << "slot " << c.slot;
      EXPECT_EQ(maps->slots[c.slot].amount, c.amount) << "slot " << c.slot;
    }
    maps->DeleteMe();
  }
}

TEST(MtlStorage, SavesTheChunksOfTheFileLayout) {
  MtlPtr m = NewMtl();
  m->SetMtlIdFlags(1);
  ISave s;
  ASSERT_EQ(m->Save(&s), IO_OK);
  ILoad iload(s.Bytes());
  std::vector<USHORT> ids;
  // Only the version payload is read; the other chunks are closed unread, so the list holds the
  // top-level ids in file order.
  while (iload.OpenChunk() == IO_OK) {
    ids.push_back(iload.CurChunkID());
    if (iload.CurChunkID() == CHUNK_MTL_VERSION) {
      int32_t v = 0;
      iload.Read(&v, 4);
      EXPECT_EQ(v, 3);
    }
    iload.CloseChunk();
  }
  // 0x5500 is missing because the dim reflection setting has not been touched; the second save
  // below turns it on and expects that chunk at the very end.
  EXPECT_EQ(ids, (std::vector<USHORT>{0x4000, 0x5000, 0x5004, 0x5300, 0x5400}));
  m->SetDimReflection(1);
  ISave s2;
  m->Save(&s2);
  ILoad again(s2.Bytes());
  USHORT last = 0;
  while (again.OpenChunk() == IO_OK) {
    last = again.CurChunkID();
    again.CloseChunk();
  }
  EXPECT_EQ(last, 0x5500);
}

}  // namespace
}  // namespace veltra::material::test
