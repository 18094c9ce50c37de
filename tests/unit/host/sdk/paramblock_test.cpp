/*
 * Checks parameter blocks: typed access, animation by controllers, saving and loading, and
 * conversion of blocks saved with older layouts. One layout, kLayout at version 3, serves as the
 * current one throughout. A parameter holds one constant value until Animate gives it a
 * controller, after which SetValue sets keys at the given time. For the conversions, Convert
 * writes an old block to memory, loads it into a Holder and runs the post-load callback, which may
 * put a different block into the holder, so the tests reach it through the holder afterwards.
 */
#include "host/paramblock.h"

#include <gtest/gtest.h>

namespace {

// Per entry the type, a null pointer, whether the parameter can be animated, and its id. The ids
// are the index plus one, so the two are easily confused: id 4 is at index 3.
const ParamBlockDescID kLayout[] = {
    {TYPE_FLOAT, nullptr, 1, 1}, {TYPE_RGBA, nullptr, 1, 2},   {TYPE_INT, nullptr, 1, 3},
    {TYPE_BOOL, nullptr, 0, 4},  {TYPE_POINT3, nullptr, 1, 5},
};

TEST(ParamBlock, ValuesByTypeAndTypeMismatches) {
  IParamBlock* pb = CreateParameterBlock(kLayout, 5, 3);
  EXPECT_EQ(pb->NumParams(), 5);
  EXPECT_EQ(pb->IndexOfID(4), 3);
  EXPECT_EQ(pb->IndexOfID(9), -1);
  EXPECT_TRUE(pb->SetValue(0, 0, 0.4f));
  EXPECT_TRUE(pb->SetValue(1, 0, Color(0.1f, 0.2f, 0.3f)));
  EXPECT_TRUE(pb->SetValue(2, 0, -7));
  EXPECT_TRUE(pb->SetValue(3, 0, 1));
  EXPECT_TRUE(pb->SetValue(4, 0, Point3(1, 2, 3)));
  // Values are not converted between types. A refused call also leaves the old value, as the reads
  // below still find 0.4 and -7.
  EXPECT_FALSE(pb->SetValue(0, 0, 5));     // int into a float
  EXPECT_FALSE(pb->SetValue(2, 0, 5.0f));  // float into an int
  EXPECT_FALSE(pb->SetValue(0, 0, Point3(1, 1, 1)));
  // GetValue only narrows this interval, so one variable can gather the validity of several reads.
  Interval iv = FOREVER;
  float f = 0;
  int i = 0;
  Color c;
  Point3 p;
  EXPECT_TRUE(pb->GetValue(0, 100, f, iv));
  EXPECT_TRUE(pb->GetValue(1, 100, c, iv));
  EXPECT_TRUE(pb->GetValue(2, 100, i, iv));
  EXPECT_EQ(f, 0.4f);
  EXPECT_EQ(c, Color(0.1f, 0.2f, 0.3f));
  EXPECT_EQ(i, -7);
  // A bool parameter is written and read through int.
  EXPECT_TRUE(pb->GetValue(3, 100, i, iv));
  EXPECT_EQ(i, 1);
  EXPECT_TRUE(pb->GetValue(4, 100, p, iv));
  EXPECT_EQ(p, Point3(1, 2, 3));
  EXPECT_FALSE(pb->GetValue(0, 100, i, iv));
  EXPECT_EQ(iv, FOREVER) << "constants hold forever";
  pb->DeleteMe();
}

TEST(ParamBlock, AnimatedParametersInterpolateTheirKeys) {
  IParamBlock* pb = CreateParameterBlock(kLayout, 5, 3);
  pb->SetValue(0, 0, 1.0f);
  ASSERT_NE(pb->Animate(0), nullptr);
  // The controller of a parameter is also the block's reference of the same index.
  EXPECT_EQ(pb->GetReference(0), pb->GetController(0));
  pb->SetValue(0, 0, 1.0f);
  pb->SetValue(0, 100, 3.0f);
  EXPECT_TRUE(pb->KeyAtTime(0, 100));
  ASSERT_NE(pb->Animate(1), nullptr);
  pb->SetValue(1, 0, Color(0, 0, 0));
  pb->SetValue(1, 200, Color(1, 0.5f, 0));
  ASSERT_NE(pb->Animate(2), nullptr);
  pb->SetValue(2, 0, 0);
  pb->SetValue(2, 100, 3);
  Interval iv = FOREVER;
  float f = 0;
  Color c;
  int i = 0;
  // Time 50 is halfway from 1 to 3, which gives 2, a quarter of the way from 0 to 1 in red, which
  // gives 0.25, and halfway from 0 to 3 for the int, where 1.5 rounds to 2.
  pb->GetValue(0, 50, f, iv);
  pb->GetValue(1, 50, c, iv);
  pb->GetValue(2, 50, i, iv);
  EXPECT_FLOAT_EQ(f, 2.0f);
  EXPECT_NEAR(c.r, 0.25f, 1e-6f);
  EXPECT_EQ(i, 2) << "an animated int rounds";
  EXPECT_EQ(iv, Interval(50, 50));
  // Animation needs an animatable parameter and a controller of the parameter's kind.
  EXPECT_EQ(pb->Animate(3), nullptr);
  auto* fc = new FloatControl();
  EXPECT_FALSE(pb->SetController(3, fc));
  EXPECT_FALSE(pb->SetController(4, fc));  // a float track cannot drive a point
  // A refused controller gains no dependent, so it still belongs to the test, which deletes it.
  EXPECT_TRUE(fc->Dependents().empty());
  fc->DeleteMe();
  EXPECT_TRUE(pb->SetController(0, nullptr));  // constant again
  EXPECT_EQ(pb->GetController(0), nullptr);
  pb->DeleteMe();
}

TEST(ParamBlock, SaveAndLoadKeepLayoutValuesAndAnimation) {
  IParamBlock* pb = CreateParameterBlock(kLayout, 5, 3);
  pb->SetValue(0, 0, 0.25f);
  pb->SetValue(3, 0, 1);
  pb->SetValue(4, 0, Point3(-1, 0, 1));
  pb->Animate(1);
  pb->SetValue(1, 0, Color(1, 0, 0));
  pb->SetValue(1, 160, Color(0, 1, 0));
  pb->Animate(2);
  pb->SetValue(2, 0, 10);
  pb->SetValue(2, 320, 20);
  ISave s;
  // The block is written inside a chunk opened by the caller, and the reader likewise opens that
  // chunk before calling Load.
  s.BeginChunk(0x2000);
  ASSERT_EQ(pb->Save(&s), IO_OK);
  s.EndChunk();

  ILoad l(s.Bytes());
  ASSERT_EQ(l.OpenChunk(), IO_OK);
  // Starts without a layout: types, ids and version must all come from the file.
  auto* back = new IParamBlock();
  ASSERT_EQ(back->Load(&l), IO_OK) << l.Error();
  ASSERT_EQ(back->NumParams(), 5);
  EXPECT_EQ(back->GetVersion(), 3u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(back->GetParameterType(i), kLayout[i].type) << "param " << i;
    EXPECT_EQ(back->GetParamID(i), kLayout[i].id) << "param " << i;
    EXPECT_EQ(back->GetController(i) != nullptr, pb->GetController(i) != nullptr) << "param " << i;
  }
  // Before the first key, on keys, between them and after the last. At 240 the colour, whose last
  // key is at 160, already holds, while the int still moves towards its key at 320.
  for (TimeValue t : {-10, 0, 80, 160, 240, 400}) {
    Interval a = FOREVER, b = FOREVER;
    float f0 = 0, f1 = 0;
    Color c0, c1;
    int i0 = 0, i1 = 0;
    pb->GetValue(0, t, f0, a);
    back->GetValue(0, t, f1, b);
    pb->GetValue(1, t, c0, a);
    back->GetValue(1, t, c1, b);
    pb->GetValue(2, t, i0, a);
    back->GetValue(2, t, i1, b);
    EXPECT_EQ(f1, f0) << "t " << t;
    EXPECT_EQ(c1, c0) << "t " << t;
    EXPECT_EQ(i1, i0) << "t " << t;
    // Each interval combines three reads, so this also compares where the loaded keys begin and
    // end.
    EXPECT_EQ(b, a) << "t " << t;
  }
  pb->DeleteMe();
  back->DeleteMe();
}

// The object that holds a block as reference 0 (as the raytrace material does).
class Holder : public ReferenceTarget {
 public:
  // Must happen in this class, while its SetReference can still be reached.
  ~Holder() override { DeleteAllRefs(); }
  SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }
  int NumRefs() override { return 1; }
  ReferenceTarget* GetReference(int) override { return pb; }
  // Also called with null when the reference is cleared; the cast keeps null as null.
  void SetReference(int, ReferenceTarget* r) override { pb = static_cast<IParamBlock*>(r); }
  IParamBlock* pb = nullptr;
};

// Loads a block saved with `layout` at `version` into a holder and runs the converter towards
// kLayout (version 3).
Holder* Convert(const ParamBlockDescID* layout, int count, DWORD version,
                const ParamVersionDesc* versions, int nversions,
                const std::function<void(IParamBlock*)>& fill) {
  IParamBlock* old = CreateParameterBlock(layout, count, version);
  fill(old);
  ISave s;
  s.BeginChunk(1);
  old->Save(&s);
  s.EndChunk();
  // From here on the saved bytes are the only trace of the old block.
  old->DeleteMe();
  ILoad l(s.Bytes());
  l.OpenChunk();
  auto* holder = new Holder();
  // The block is attached before loading because the callback is given the holder and reference
  // index 0, not the block, and works through them.
  holder->ReplaceReference(0, new IParamBlock());
  EXPECT_EQ(holder->pb->Load(&l), IO_OK);
  static const ParamVersionDesc current = {kLayout, 5, 3};
  l.RegisterPostLoadCallback(new ParamBlockPLCB(versions, nversions, &current, holder, 0));
  // The conversion happens only now; until then the holder has the block just as it was loaded.
  l.RunPostLoadCallbacks();
  return holder;
}

TEST(ParamBlock, ConverterCopiesParametersByIdAndType) {
  // Version 1: ids 1 and 3 exist as now, id 2 was an int (now a colour), id 9 is gone.
  const ParamBlockDescID v1[] = {{TYPE_INT, nullptr, 1, 2},
                                 {TYPE_FLOAT, nullptr, 1, 1},
                                 {TYPE_FLOAT, nullptr, 0, 9},
                                 {TYPE_INT, nullptr, 1, 3}};
  const ParamVersionDesc versions[] = {{v1, 4, 1}};
  // Indices here are those of v1: the animated float with id 1 is at 1, and moves to index 0 in
  // kLayout. Its keys 2 at 0 and 4 at 100 give the 3 expected at 50.
  Holder* h = Convert(v1, 4, 1, versions, 1, [](IParamBlock* pb) {
    pb->SetValue(0, 0, 5);
    pb->Animate(1);
    pb->SetValue(1, 0, 2.0f);
    pb->SetValue(1, 100, 4.0f);
    pb->SetValue(2, 0, 9.0f);
    pb->SetValue(3, 0, 7);
  });
  ASSERT_NE(h->pb, nullptr);
  EXPECT_EQ(h->pb->GetVersion(), 3u);
  ASSERT_EQ(h->pb->NumParams(), 5);
  Interval iv = FOREVER;
  float f = 0;
  int i = 0;
  // Starts with values that neither block holds, so the zeros expected below must have been
  // written by GetValue.
  Color c(9, 9, 9);
  h->pb->GetValue(0, 50, f, iv);
  EXPECT_FLOAT_EQ(f, 3.0f) << "animated float moved with its keys";
  EXPECT_NE(h->pb->GetController(0), nullptr);
  h->pb->GetValue(2, 0, i, iv);
  EXPECT_EQ(i, 7);
  h->pb->GetValue(1, 0, c, iv);
  EXPECT_EQ(c, Color(0, 0, 0)) << "type changed: not copied";
  h->DeleteMe();
}

TEST(ParamBlock, ConverterTrustsTheVersionDescriptionOverTheFile) {
  // The file's version 2 has three parameters; its description says the last has id 0 (matches
  // nothing), although the block was written with id 5.
  const ParamBlockDescID written[] = {
      {TYPE_FLOAT, nullptr, 1, 1}, {TYPE_INT, nullptr, 1, 3}, {TYPE_POINT3, nullptr, 0, 5}};
  const ParamBlockDescID described[] = {
      {TYPE_FLOAT, nullptr, 1, 1}, {TYPE_INT, nullptr, 1, 3}, {TYPE_POINT3, nullptr, 0, 0}};
  const ParamVersionDesc versions[] = {{described, 3, 2}};
  auto fill = [](IParamBlock* pb) {
    pb->SetValue(0, 0, 0.5f);
    pb->SetValue(1, 0, 4);
    pb->SetValue(2, 0, Point3(7, 7, 7));
  };
  // Also serves as the number of descriptions passed. With 0 the converter goes by the ids in the
  // block, finds id 5 and copies the point; with 1 the description gives that parameter id 0, so
  // the point stays at zero.
  for (int withDescription = 0; withDescription < 2; ++withDescription) {
    Holder* h = Convert(written, 3, 2, versions, withDescription, fill);
    Interval iv = FOREVER;
    Point3 p;
    float f = 0;
    h->pb->GetValue(4, 0, p, iv);
    h->pb->GetValue(0, 0, f, iv);
    EXPECT_EQ(f, 0.5f) << "with description " << withDescription;
    EXPECT_EQ(p, withDescription ? Point3(0, 0, 0) : Point3(7, 7, 7))
        << "with description " << withDescription;
    h->DeleteMe();
  }
}

TEST(ParamBlock, ConverterLeavesACurrentBlockAlone) {
  // A block already at the current version keeps exactly what was loaded, even a parameter the
  // current layout does not have.
  const ParamBlockDescID wider[] = {kLayout[0], kLayout[1], kLayout[2],
                                    kLayout[3], kLayout[4], {TYPE_FLOAT, nullptr, 1, 77}};
  // The version alone decides: it is 3 already, so the sixth parameter, id 77, survives.
  Holder* h = Convert(wider, 6, 3, nullptr, 0, [](IParamBlock* pb) { pb->SetValue(5, 0, 0.75f); });
  ASSERT_EQ(h->pb->NumParams(), 6);
  Interval iv = FOREVER;
  float f = 0;
  h->pb->GetValue(5, 0, f, iv);
  EXPECT_EQ(f, 0.75f);
  h->DeleteMe();
}

}  // namespace
