/*
 * Exercises the raytrace material directly: its parameter block, the cache that Update fills from
 * it, its map slots, and what it tells the host. Most values live twice, in the block and in the
 * cache, and the interval ivalid says how long the cache holds; setters write both, while direct
 * block writes reach the cache through Update. Map slots add an amount, an optional amount
 * controller and an on switch, which together decide whether a map counts. The tests build fresh
 * materials and mostly run small tables of cases against them.
 */
#include "params/raytrace_mtl.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/mtl_test_util.h"
#include "veltra_test/host_capture.h"
#include "veltra_test/raytrace_shade_context.h"

namespace veltra::material::test {
namespace {

TEST(RaytraceMtl, ResetWritesTheDefaults) {
  MtlPtr m = NewMtl();
  struct Default {
    int index;
    // Initialisers that give only r leave g and b at zero.
    float r, g, b;  // floats use r
  };
  // clang-format off
  const Default defaults[] = {
      {PB_AMBIENT, 0.1f, 0.1f, 0.1f},     {PB_DIFFUSE, 0.5f, 0.5f, 0.5f},
      {PB_SPECULAR, 0.9f, 0.9f, 0.9f},    {PB_SHININESS, 0.4f},
      {PB_SHIN_STRENGTH, 0.3f},           {PB_SELF_ILLUM, 0.0f},
      {PB_OPACITY, 1.0f},                 {PB_FALLOFF, 0.0f},
      {PB_FILTER, 0.5f, 0.5f, 0.5f},      {PB_WIRE_SIZE, 1.0f},
      {PB_IOR, 1.5f},                     {PB_REFLECT, 0.0f},
      {PB_REFRACT, 0.0f},                 {PB_AMBIENT_MULT, 1.0f},
      {PB_DIFFUSE_MULT, 1.0f},            {PB_SPECULAR_MULT, 1.0f},
      {PB_USE_CAUSTIC, 0.0f},             {PB_INTERNAL_REFLECTION, 0.0f},
      {PB_BLURRY, 0.0f},                  {PB_BLURRY_ANGLE, 0.0f},
      {PB_FILM_THICKNESS, 0.0f},          {PB_WAVELENGTH, 0.9f, 0.9f, 0.9f},
      {PB_TURBULENCE, 0.0f},              {PB_STRENGTH, 0.0f},
      {PB_SHADOW_POWER, 0.0f},            {PB_SHADOW_DISTANCE, 0.0f},
      {PB_CAUSTIC, 50.0f},                {PB_FILTER_REFRACTION, 0.0f},
      {PB_FILTER_REFLECTION, 0.0f},       {PB_BOUNCE, 1.0f},
      {PB_STATIC_FRICTION, 0.0f},         {PB_SLIDING_FRICTION, 0.0f},
      {PB_DIM_LEVEL, 0.0f},               {PB_REFLECTION_LEVEL, 3.0f},
      {PB_SOFTEN, 0.1f},                  {PB_REFLECT_COLOR, 0, 0, 0},
      {PB_REFRACT_COLOR, 0, 0, 0},
  };
  // clang-format on
  ASSERT_EQ(std::size(defaults), size_t(NUM_PARAMS));
  // Stops here on a size mismatch, since the loop below would otherwise index parameters the block
  // might not have.
  ASSERT_EQ(m->pblock->NumParams(), NUM_PARAMS);
  for (const Default& d : defaults) {
    // Parameter IDs are one more than the index, so index 0 has ID 1. Reordering the indices would
    // therefore shift the IDs as well.
    EXPECT_EQ(m->pblock->GetParamID(d.index), DWORD(d.index + 1)) << "parameter " << d.index;
    if (GetParamInfo(d.index).type == TYPE_RGBA) {
      EXPECT_EQ(m->GetColorParam(d.index, 0), Color(d.r, d.g, d.b)) << "parameter " << d.index;
      // The cache must already hold the defaults, although this test does not call Update itself.
      EXPECT_EQ(m->cache.Col(d.index), Color(d.r, d.g, d.b)) << "parameter " << d.index;
    } else {
      EXPECT_FLOAT_EQ(m->GetFloatParam(d.index, 0), d.r) << "parameter " << d.index;
      EXPECT_FLOAT_EQ(m->cache.Val(d.index), d.r) << "parameter " << d.index;
    }
  }
  // The whole flag word is compared, so one extra or missing default bit fails the test.
  EXPECT_EQ(m->flags, 0x10000830u);
  EXPECT_EQ(m->GetShading(), SHADE_BLINN);
  EXPECT_EQ(m->GetTransparencyType(), TRANSP_FILTER);
  EXPECT_EQ(m->dimReflection, 0);
  EXPECT_EQ(m->mtlIdFlags, 0u);
  for (int k = 0; k < NUM_MAP_SLOTS; ++k) {
    // Bump is the one slot whose default amount is 0.3 instead of 1, and an empty slot starts
    // switched off.
    EXPECT_FLOAT_EQ(m->GetTexmapAmt(k, 0), k == SLOT_BUMP ? 0.3f : 1.0f) << "slot " << k;
    EXPECT_FALSE(m->MapEnabled(k)) << "slot " << k;
  }
  for (int p = 1; p <= 3; ++p)
    EXPECT_FLOAT_EQ(m->GetDynamicsProperty(0, 0, p), p == 1 ? 1.0f : 0.0f) << "property " << p;
}

TEST(RaytraceMtl, RequirementsFollowShadingOptionsAndMaps) {
  // Each setup makes one change to a new material, and the complete requirement mask is compared.
  // The starting value is 0x400. Most changes add a bit, for example 0x408 once opacity drops
  // below 1, falloff is set or an opacity map is present; constant shading instead replaces 0x400
  // with 0x80000.
  struct Case {
    const char* what;
    void (*setup)(RaytraceMtl&, FakeTexmap&);
    ULONG expected;
  };
  const Case cases[] = {
      {"new material", [](RaytraceMtl&, FakeTexmap&) {}, 0x400},
      {"constant shading", [](RaytraceMtl& m, FakeTexmap&) { m.SetShading(SHADE_CONST); }, 0x80000},
      {"metal shading", [](RaytraceMtl& m, FakeTexmap&) { m.SetShading(SHADE_METAL); }, 0x400},
      {"opacity below 1", [](RaytraceMtl& m, FakeTexmap&) { m.SetOpacity(0.5f, 0); }, 0x408},
      {"falloff", [](RaytraceMtl& m, FakeTexmap&) { m.SetOpacFalloff(0.2f, 0); }, 0x408},
      {"opacity map", [](RaytraceMtl& m, FakeTexmap& t) { m.SetSubTexmap(SLOT_OPACITY, &t); },
       0x408},
      {"wire", [](RaytraceMtl& m, FakeTexmap&) { m.SetWire(1); }, 0x402},
      {"two-sided", [](RaytraceMtl& m, FakeTexmap&) { m.SetTwoSided(1); }, 0x401},
      {"supersample", [](RaytraceMtl& m, FakeTexmap&) { m.SetFlag(MTL_SUPERSAMPLE, 1); }, 0x200400},
      {"wire units", [](RaytraceMtl& m, FakeTexmap&) { m.SetWireUnits(1); }, 0x404},
      {"face map", [](RaytraceMtl& m, FakeTexmap&) { m.SetFaceMap(1); }, 0x420},
      {"additive", [](RaytraceMtl& m, FakeTexmap&) { m.SetTransparencyType(TRANSP_ADDITIVE); },
       0x4400},
      {"map requirements",
       [](RaytraceMtl& m, FakeTexmap& t) {
         // What an active map asks for is merged into the material's own mask.
         t.requirements = MTLREQ_XYZ;
         m.SetSubTexmap(SLOT_DIFFUSE, &t);
       },
       0x440},
      {"map switched off",
       [](RaytraceMtl& m, FakeTexmap& t) {
         t.requirements = MTLREQ_XYZ;
         m.SetSubTexmap(SLOT_DIFFUSE, &t);
         // Switching the slot off must drop the map's request again, so the mask returns to 0x400
         // even though the map is still assigned.
         m.EnableMap(SLOT_DIFFUSE, 0);
       },
       0x400},
      {"bump map with UV",
       [](RaytraceMtl& m, FakeTexmap& t) {
         // In the bump slot, a map asking for UV also raises the matching bump bit. UV2 has its
         // own bump bit, so the two channels must not be mixed up.
         t.requirements = MTLREQ_UV;
         m.SetSubTexmap(SLOT_BUMP, &t);
       },
       0x400 | MTLREQ_UV | MTLREQ_BUMPUV},
      {"bump map with UV2",
       [](RaytraceMtl& m, FakeTexmap& t) {
         t.requirements = MTLREQ_UV2;
         m.SetSubTexmap(SLOT_BUMP, &t);
       },
       0x400 | MTLREQ_UV2 | MTLREQ_BUMPUV2},
      {"displacement map",
       [](RaytraceMtl& m, FakeTexmap& t) { m.SetSubTexmap(SLOT_DISPLACEMENT, &t); }, 0x100400},
  };
  for (const Case& c : cases) {
    // Declared before the material so that it is destroyed after it; the slot never refers to a
    // map that is gone.
    FakeTexmap map;
    map.SetAFlag(A_HELD_BY_HOST);
    MtlPtr m = NewMtl();
    c.setup(*m, map);
    EXPECT_EQ(m->Requirements(0), c.expected) << c.what;
  }
}

TEST(RaytraceMtl, TransparencyGetter) {
  // The expected values fit 1 - opacity, with a lower limit of 0.1 as soon as falloff is not zero.
  // Opacity 0.95 gives 0.05 without falloff but 0.1 with falloff 0.2, while opacity 0.8 gives 0.2,
  // already above the limit.
  struct Case {
    float opacity, falloff, expected;
  } cases[] = {{0.95f, 0.2f, 0.1f},
               {0.95f, 0.0f, 0.05f},
               {0.8f, 0.2f, 0.2f},
               {1.0f, 0.0f, 0.0f},
               {0.9f, 0.5f, 0.1f}};
  for (const Case& c : cases) {
    MtlPtr m = NewMtl();
    m->SetOpacity(c.opacity, 0);
    m->SetOpacFalloff(c.falloff, 0);
    EXPECT_NEAR(m->GetXParency(), c.expected, 1e-6f)
        << "opacity " << c.opacity << " falloff " << c.falloff;
  }
}

TEST(RaytraceMtl, UpdateClampsFillsTheCacheAndNarrowsValidity) {
  MtlPtr m = NewMtl();
  // Written through the block (the setters store the raw value in the cache).
  const struct {
    // Opacity, self-illumination, shininess, its strength, falloff, dim level and soften are
    // clamped to 0..1 on their way into the cache. Index of refraction, the ambient multiplier and
    // the shadow distance pass through unchanged, even when negative or above 1.
    int index;
    float written, cached;
  } values[] = {{PB_OPACITY, 1.5f, 1.0f},        {PB_SELF_ILLUM, -0.2f, 0.0f},
                {PB_SHININESS, 0.5f, 0.5f},      {PB_SHIN_STRENGTH, 2.0f, 1.0f},
                {PB_FALLOFF, -1.0f, 0.0f},       {PB_DIM_LEVEL, 3.0f, 1.0f},
                {PB_SOFTEN, 1.5f, 1.0f},         {PB_IOR, 2.5f, 2.5f},
                {PB_AMBIENT_MULT, -4.0f, -4.0f}, {PB_SHADOW_DISTANCE, 7.0f, 7.0f}};
  for (const auto& v : values) m->pblock->SetValue(v.index, 0, v.written);
  Interval valid = FOREVER;
  m->Update(0, valid);
  for (const auto& v : values)
    EXPECT_FLOAT_EQ(m->cache.Val(v.index), v.cached) << "parameter " << v.index;
  // The exponent is 2 to the power of ten times the shininess, so 0.5 gives 2^5 = 32.
  EXPECT_FLOAT_EQ(m->cache.phongExp, 32.0f);
  // With nothing animated, Update must leave the caller's interval as wide as it came in.
  EXPECT_EQ(valid, FOREVER);

  // An animated parameter narrows the interval; a later change empties it.
  auto* c = dynamic_cast<Point3Control*>(m->pblock->Animate(PB_DIFFUSE));
  ASSERT_NE(c, nullptr);
  c->AddKey(0, Point3(0, 0, 0));
  c->AddKey(160, Point3(1, 1, 1));
  // The first Update left the cache valid, so it has to be marked stale; otherwise the next Update
  // could keep the old colour and miss the new keys.
  m->ivalid.SetEmpty();
  valid = FOREVER;
  m->Update(80, valid);
  // Time 80 lies halfway between the keys at 0 and 160, so red is 0.5. As the colour is changing
  // there, the result holds for that single instant only.
  EXPECT_EQ(valid, Interval(80, 80));
  EXPECT_NEAR(m->cache.Col(PB_DIFFUSE).r, 0.5f, 1e-5f);
  EXPECT_EQ(m->Validity(80), Interval(80, 80));
  m->SetShinStr(0.2f, 0);
  // Setting a parameter empties the interval, which makes the next Update read the block again.
  EXPECT_TRUE(m->ivalid.Empty());
}

TEST(RaytraceMtl, UpdateUpdatesActiveMapsAndAnimatedAmounts) {
  MtlPtr m = NewMtl();
  FakeTexmap on, off;
  on.SetAFlag(A_HELD_BY_HOST);
  off.SetAFlag(A_HELD_BY_HOST);
  m->SetSubTexmap(SLOT_DIFFUSE, &on);
  m->SetSubTexmap(SLOT_SPECULAR, &off);
  m->EnableMap(SLOT_SPECULAR, 0);
  // The controller exists because a map was assigned to the slot. Keys go straight into it, so the
  // slot's stored amount is brought up to date only by Update.
  auto* amount = dynamic_cast<FloatControl*>(m->maps->slots[SLOT_DIFFUSE].amountCtrl);
  ASSERT_NE(amount, nullptr);
  amount->AddKey(0, 0.0f);
  amount->AddKey(160, 1.0f);
  Interval valid = FOREVER;
  m->Update(40, valid);
  // The switched-off map must not be updated at all, even though it is still assigned.
  EXPECT_EQ(on.updates, 1);
  EXPECT_EQ(off.updates, 0);
  // Time 40 is a quarter of the way from 0 to 160, hence 0.25; the animated amount also narrows
  // the interval to that instant.
  EXPECT_FLOAT_EQ(m->maps->slots[SLOT_DIFFUSE].amount, 0.25f);
  EXPECT_EQ(valid, Interval(40, 40));
}

TEST(RaytraceMtl, SettersTellDependentsByTheirRules) {
  struct Case {
    const char* what;
    void (*prepare)(RaytraceMtl&, FakeTexmap&);
    void (*change)(RaytraceMtl&);
    // Number of change messages expected from the one call to change. A setter stays silent when
    // its value cannot affect the picture: falloff matters with opacity below 1 or an opacity map,
    // wire size with wire on, and a slot's switch or amount with a map assigned.
    int expected;
  };
  // It captures nothing, so it converts to the plain function pointer that prepare needs.
  auto none = [](RaytraceMtl&, FakeTexmap&) {};
  const Case cases[] = {
      {"diffuse", none, [](RaytraceMtl& m) { m.SetDiffuse(Color(1, 0, 0), 0); }, 1},
      {"falloff, opaque", none, [](RaytraceMtl& m) { m.SetOpacFalloff(0.3f, 0); }, 0},
      {"falloff, transparent", [](RaytraceMtl& m, FakeTexmap&) { m.SetOpacity(0.5f, 0); },
       [](RaytraceMtl& m) { m.SetOpacFalloff(0.3f, 0); }, 1},
      {"falloff, opacity map",
       [](RaytraceMtl& m, FakeTexmap& t) { m.SetSubTexmap(SLOT_OPACITY, &t); },
       [](RaytraceMtl& m) { m.SetOpacFalloff(0.3f, 0); }, 1},
      {"filter, opaque", none, [](RaytraceMtl& m) { m.SetFilter(Color(1, 0, 0), 0); }, 0},
      {"filter, transparent", [](RaytraceMtl& m, FakeTexmap&) { m.SetOpacity(0.5f, 0); },
       [](RaytraceMtl& m) { m.SetFilter(Color(1, 0, 0), 0); }, 1},
      {"wire size, no wire", none, [](RaytraceMtl& m) { m.SetWireSize(3.0f, 0); }, 0},
      {"wire size, wire", [](RaytraceMtl& m, FakeTexmap&) { m.SetWire(1); },
       [](RaytraceMtl& m) { m.SetWireSize(3.0f, 0); }, 1},
      {"slot on without map", none, [](RaytraceMtl& m) { m.EnableMap(SLOT_BUMP, 1); }, 0},
      {"slot off with map", [](RaytraceMtl& m, FakeTexmap& t) { m.SetSubTexmap(SLOT_BUMP, &t); },
       [](RaytraceMtl& m) { m.EnableMap(SLOT_BUMP, 0); }, 1},
      {"amount without map", none, [](RaytraceMtl& m) { m.SetTexmapAmt(SLOT_BUMP, 0.7f, 0); }, 0},
      {"amount with map", [](RaytraceMtl& m, FakeTexmap& t) { m.SetSubTexmap(SLOT_BUMP, &t); },
       [](RaytraceMtl& m) { m.SetTexmapAmt(SLOT_BUMP, 0.7f, 0); }, 1},
      {"flag unchanged", none, [](RaytraceMtl& m) { m.SetFlag(MTL_LOCK_ADTEX, 1); }, 0},
      {"shading", none, [](RaytraceMtl& m) { m.SetShading(SHADE_METAL); }, 1},
  };
  for (const Case& c : cases) {
    FakeTexmap map;
    map.SetAFlag(A_HELD_BY_HOST);
    MtlPtr m = NewMtl();
    c.prepare(*m, map);
    // Attached after prepare, so messages from the preparation are not counted.
    ChangeCounter counter(m.get());
    c.change(*m);
    EXPECT_EQ(counter.changes, c.expected) << c.what;
  }
}

TEST(RaytraceMtl, SettersWriteTheBlockAndTheCache) {
  MtlPtr m = NewMtl();
  m->SetShininess(0.3f, 0);
  EXPECT_FLOAT_EQ(m->GetFloatParam(PB_SHININESS, 0), 0.3f);
  EXPECT_FLOAT_EQ(m->GetShininess(0, 0), 0.3f);
  // Unlike a direct block write, the setter refreshes the derived exponent at once: 2^(10 * 0.3) =
  // 8.
  EXPECT_FLOAT_EQ(m->cache.phongExp, 8.0f);
  m->SetColorParam(PB_REFLECT_COLOR, Color(0.1f, 0.2f, 0.3f), 0);
  EXPECT_EQ(m->cache.Col(PB_REFLECT_COLOR), Color(0.1f, 0.2f, 0.3f));
  m->SetBoolParam(PB_USE_CAUSTIC, 1, 0);
  EXPECT_TRUE(m->GetBoolParam(PB_USE_CAUSTIC, 0));
  // A type that does not fit the parameter is ignored.
  m->SetColorParam(PB_OPACITY, Color(0, 0, 0), 0);
  m->SetFloatParam(PB_DIFFUSE, 0.0f, 0);
  EXPECT_FLOAT_EQ(m->GetFloatParam(PB_OPACITY, 0), 1.0f);
  EXPECT_EQ(m->GetColorParam(PB_DIFFUSE, 0), Color(0.5f, 0.5f, 0.5f));
  // Transparency types read back as the host numbers them.
  for (int type : {TRANSP_ADDITIVE, TRANSP_SUBTRACTIVE, TRANSP_FILTER}) {
    m->SetTransparencyType(type);
    EXPECT_EQ(m->GetTransparencyType(), type) << "type " << type;
  }
  // 7 is not a usable shading type; the material must still report Blinn, which is also what a new
  // one reports.
  m->SetShading(7);
  EXPECT_EQ(m->GetShading(), SHADE_BLINN);
}

TEST(RaytraceMtl, MapSlotsGetControllersAndRemovalResetsTheAmount) {
  for (int k = 0; k < NUM_MAP_SLOTS; ++k) {
    MtlPtr m = NewMtl();
    // Allocated on the heap without the held flag, so the slot's reference is the only thing
    // keeping it alive.
    auto* map = new FakeTexmap();
    // Set before a map is assigned, to show that the plain amount is carried over into the
    // controller created with the map; the check further down reads 0.6.
    m->SetTexmapAmt(k, 0.6f, 0);
    m->SetSubTexmap(k, map);
    EXPECT_EQ(m->GetSubTexmap(k), map) << "slot " << k;
    EXPECT_TRUE(m->MapEnabled(k)) << "slot " << k;
    EXPECT_EQ(m->SubTexmapOn(k), 1) << "slot " << k;
    ASSERT_NE(m->maps->slots[k].amountCtrl, nullptr) << "slot " << k;
    // Each slot owns two references, the amount controller at 2k and the map at 2k + 1. Slot 8
    // thus uses 16 and 17.
    EXPECT_EQ(m->maps->GetReference(2 * k + 1), map) << "slot " << k;
    EXPECT_EQ(m->maps->GetReference(2 * k), m->maps->slots[k].amountCtrl) << "slot " << k;
    EXPECT_FLOAT_EQ(m->GetTexmapAmt(k, 0), 0.6f) << "slot " << k;
    // Slots 9 and 10, reflection and refraction, take environment maps and the rest take textures.
    EXPECT_EQ(m->MapSlotType(k), (k == 9 || k == 10) ? MAPSLOT_ENVIRON : MAPSLOT_TEXTURE)
        << "slot " << k;

    // From here on the local pointer dangles and must not be followed.
    m->SetSubTexmap(k, nullptr);  // the map, held by nothing else, goes
    EXPECT_EQ(m->GetSubTexmap(k), nullptr) << "slot " << k;
    EXPECT_EQ(m->maps->slots[k].amountCtrl, nullptr) << "slot " << k;
    EXPECT_FALSE(m->MapEnabled(k)) << "slot " << k;
    // Removing the map discards the 0.6 and brings back the slot's default, so a later map does
    // not inherit the old amount.
    EXPECT_FLOAT_EQ(m->GetTexmapAmt(k, 0), k == SLOT_BUMP ? 0.3f : 1.0f) << "slot " << k;
  }
}

// A slot is active when it has a map, is switched on, and has either a non-zero amount or an
// amount controller. The steps take these conditions away and give them back one at a time on the
// same material, so their order matters.
TEST(RaytraceMtl, ActiveSlotRule) {
  MtlPtr m = NewMtl();
  FakeTexmap map;
  map.SetAFlag(A_HELD_BY_HOST);
  EXPECT_FALSE(m->SlotActive(SLOT_AMBIENT));
  m->SetSubTexmap(SLOT_AMBIENT, &map);
  EXPECT_TRUE(m->SlotActive(SLOT_AMBIENT));
  m->SetTexmapAmt(SLOT_AMBIENT, 0.0f, 0);  // amount 0, but animated through its controller
  EXPECT_TRUE(m->SlotActive(SLOT_AMBIENT));
  // Drops the amount controller. What remains is the plain amount of 0, which makes the slot
  // inactive.
  m->maps->DeleteReference(2 * SLOT_AMBIENT);
  EXPECT_FALSE(m->SlotActive(SLOT_AMBIENT));
  // Without a controller the plain amount alone decides, and 0.5 turns the slot active again.
  m->SetTexmapAmt(SLOT_AMBIENT, 0.5f, 0);
  EXPECT_TRUE(m->SlotActive(SLOT_AMBIENT));
  m->EnableMap(SLOT_AMBIENT, 0);
  EXPECT_FALSE(m->SlotActive(SLOT_AMBIENT));
}

TEST(RaytraceMtl, CloneCopiesStateAndIsIndependent) {
  MtlPtr m = NewMtl();
  auto* map = new FakeTexmap(AColor(0.2f, 0.3f, 0.4f, 1));
  m->SetSubTexmap(SLOT_BUMP, map);
  m->SetTexmapAmt(SLOT_BUMP, 0.8f, 0);
  m->SetShading(SHADE_METAL);
  m->SetTwoSided(1);
  m->SetDimReflection(1);
  m->SetMtlIdFlags(1);
  m->SetOpacity(0.25f, 0);
  m->SetName("Glass");
  m->SetGBufID(7);

  // The MtlPtr takes over the clone, and the cast gives null if Clone returned another type.
  MtlPtr c(dynamic_cast<RaytraceMtl*>(m->Clone()));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->flags, m->flags);
  EXPECT_EQ(c->GetShading(), SHADE_METAL);
  EXPECT_EQ(c->dimReflection, 1);
  EXPECT_EQ(c->mtlIdFlags, 1u);
  EXPECT_EQ(c->GetName(), "Glass");
  EXPECT_EQ(c->GetGBufID(), 7);
  // Sharing the block or the maps would make an edit of one material show up in the other.
  EXPECT_NE(c->pblock, m->pblock);
  EXPECT_NE(c->maps, m->maps);
  EXPECT_FLOAT_EQ(c->GetFloatParam(PB_OPACITY, 0), 0.25f);
  EXPECT_FLOAT_EQ(c->GetTexmapAmt(SLOT_BUMP, 0), 0.8f);
  ASSERT_NE(c->GetSubTexmap(SLOT_BUMP), nullptr);
  // The map is cloned along with the material, not shared.
  EXPECT_NE(c->GetSubTexmap(SLOT_BUMP), map);
  // The clone starts with a stale cache, so its first Update must fill it from its own block.
  EXPECT_TRUE(c->ivalid.Empty());

  c->SetOpacity(0.75f, 0);
  c->SetTexmapAmt(SLOT_BUMP, 0.1f, 0);
  EXPECT_FLOAT_EQ(m->GetFloatParam(PB_OPACITY, 0), 0.25f);
  EXPECT_FLOAT_EQ(m->GetTexmapAmt(SLOT_BUMP, 0), 0.8f);
  // Destroying the clone releases its own map; the original's slot must be unaffected.
  c.reset();
  EXPECT_EQ(m->GetSubTexmap(SLOT_BUMP), map);  // the original keeps its map
}

TEST(RaytraceMtl, NamesOfSubAnimatablesSlotsAndParameters) {
  MtlPtr m = NewMtl();
  EXPECT_EQ(m->NumSubs(), 2);
  EXPECT_EQ(m->SubAnimName(0), "Parameters");
  EXPECT_EQ(m->SubAnimName(1), "Maps");
  EXPECT_EQ(m->SubAnim(0), m->pblock);
  EXPECT_EQ(m->SubAnim(1), m->maps);

  auto* map = new FakeTexmap();
  map->SetName("Wood");
  m->SetSubTexmap(SLOT_BUMP, map);
  const struct {
    int sub;
    // Even entries 2k name the amount of slot k and odd entries the map itself. Entry 17 belongs
    // to bump and shows the map's name and type, while entry 31 belongs to the empty slot 15 and
    // falls back to the slot name. Strings are compared exactly as spelt here.
    const char* name;
  } subs[] = {{0, "Ambient Amount"},
              {16, "Bump Amount"},
              {17, "Wood (Fake Map)"},
              {22, "Displacement Amount"},
              {24, "Veltra Relfection Amount"},
              {31, "Valtra Filter"}};
  for (const auto& s : subs) EXPECT_EQ(m->maps->SubAnimName(s.sub), s.name) << "sub " << s.sub;

  // clang-format off
  const char* slotNames[NUM_MAP_SLOTS] = {"Ambient", "Diffuse", "Specular", "Shininess",
      "Shininess Strength", "Self-Illumination", "Opacity", "Filter Color", "Bump", "Reflection",
      "Refraction", "Displacement", "Veltra Relfection", "Veltra Refraction", "IOR", "Valtra Filter"};
  // clang-format on
  for (int k = 0; k < NUM_MAP_SLOTS; ++k)
    EXPECT_EQ(m->GetSubTexmapSlotName(k), slotNames[k]) << "slot " << k;

  // The host asks names and dimensions through reference messages; partID carries the index in
  // and the answer out.
  const struct {
    int index;
    PartID nameId;
    ParamDim dim;
    const char* name;
  } params[] = {{PB_AMBIENT, 10045, ParamDim::Color255, "Ambient"},
                {PB_SHININESS, 10051, ParamDim::Percent, "Shininess"},
                {PB_WAVELENGTH, 30487, ParamDim::Color255, "Wavelength"},
                {PB_BOUNCE, 30496, ParamDim::Plain, "Bounce Coefficient"},
                {PB_SOFTEN, 30529, ParamDim::Plain, "Soften"},
                {PB_CAUSTIC, 30492, ParamDim::Percent, "Caustic"},
                {PB_REFRACT_COLOR, 0, ParamDim::Color255, "Refract Color"}};
  for (const auto& p : params) {
    // The message overwrites the index with its answer, so it has to be set again before the
    // dimension is asked for.
    PartID id = PartID(p.index);
    EXPECT_EQ(m->NotifyRefChanged(FOREVER, m->pblock, id, REFMSG_GET_PARAM_NAME), REF_STOP);
    EXPECT_EQ(id, p.nameId) << "parameter " << p.index;
    id = PartID(p.index);
    m->NotifyRefChanged(FOREVER, m->pblock, id, REFMSG_GET_PARAM_DIM);
    EXPECT_EQ(id, PartID(p.dim)) << "parameter " << p.index;
    // ParamName works from the index alone: the refract colour answers the message with name ID 0
    // but still has a name here.
    EXPECT_EQ(RaytraceMtl::ParamName(p.index), p.name) << "parameter " << p.index;
  }
}

TEST(RaytraceMtl, ProgrammingErrorsAreReportedThroughTheHostAssertion) {
  MtlPtr m = NewMtl();
  FakeTexmap map;
  map.SetAFlag(A_HELD_BY_HOST);
  const struct {
    // Each call passes an index just outside its range: sub-animatables run from 0 to 1, map slots
    // from 0 to 15 and dynamics properties from 1 to 3.
    const char* what;
    void (*call)(RaytraceMtl&, FakeTexmap&);
  } calls[] = {
      {"sub-animatable 2", [](RaytraceMtl& mtl, FakeTexmap&) { mtl.SubAnim(2); }},
      {"map slot 16", [](RaytraceMtl& mtl, FakeTexmap& t) { mtl.SetSubTexmap(16, &t); }},
      {"dynamics property 4",
       [](RaytraceMtl& mtl, FakeTexmap&) { mtl.GetDynamicsProperty(0, 0, 4); }},
      {"dynamics property 0",
       [](RaytraceMtl& mtl, FakeTexmap&) { mtl.SetDynamicsProperty(0, 0, 0, 1); }},
  };
  for (const auto& c : calls) {
    veltra::test::HostCapture capture;
    EXPECT_THROW(c.call(*m, map), veltra::test::HostAssertion) << c.what;
  }
  // The rejected slot assignment must fail before it registers a reference, so the map has no
  // dependents afterwards.
  EXPECT_EQ(map.Dependents().size(), 0u);
}

TEST(RaytraceMtl, DynamicsPropertiesAreParameters29To31) {
  MtlPtr m = NewMtl();
  // Properties count from 1, hence the p - 1 below. Writing 0.1, 0.2 and 0.3 gives each one a
  // distinct value, so a swapped pair would be noticed.
  const int params[] = {PB_BOUNCE, PB_STATIC_FRICTION, PB_SLIDING_FRICTION};
  for (int p = 1; p <= 3; ++p) {
    m->SetDynamicsProperty(0, 0, p, 0.1f * float(p));
    EXPECT_FLOAT_EQ(m->GetFloatParam(params[p - 1], 0), 0.1f * float(p)) << "property " << p;
    EXPECT_FLOAT_EQ(m->GetDynamicsProperty(0, 0, p), 0.1f * float(p)) << "property " << p;
  }
}

TEST(RaytraceMtl, Displacement) {
  MtlPtr m = NewMtl();
  FakeShadeContext sc;
  // An empty slot gives no displacement, and that answer holds for all time.
  EXPECT_EQ(m->EvalDisplacement(sc), 0.0f);
  EXPECT_EQ(m->DisplacementValidity(0), FOREVER);
  FakeTexmap map;
  map.SetAFlag(A_HELD_BY_HOST);
  map.mono = 0.5f;
  map.validity = Interval(0, 10);
  m->SetSubTexmap(SLOT_DISPLACEMENT, &map);
  m->SetTexmapAmt(SLOT_DISPLACEMENT, 4.0f, 0);
  // The map's 0.5 times the amount 4 gives 2, so the result is not limited to 1. Its validity is
  // that of the map.
  EXPECT_FLOAT_EQ(m->EvalDisplacement(sc), 2.0f);
  EXPECT_EQ(m->DisplacementValidity(0), Interval(0, 10));
  // With maps turned off in the shading context the displacement is zero, although the slot is
  // still active.
  sc.doMaps = 0;
  EXPECT_EQ(m->EvalDisplacement(sc), 0.0f);
  // The map was declared after the material and is destroyed first, so the slot has to let go of
  // it here.
  m->SetSubTexmap(SLOT_DISPLACEMENT, nullptr);
}

}  // namespace
}  // namespace veltra::material::test
