// Standard-to-raytrace conversion through the panel's "Convert Standard Material to Veltra
// Material" page: slot buttons, the browser, "Selected:", pick mode and the questions asked.
#include "conversion/std_conversion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/builtin/helpers.h"
#include "host/builtin/maps.h"
#include "host/builtin/materials.h"
#include "host/scene.h"
#include "support/panel_fixture.h"

namespace veltra::material::test {
namespace {

using ::testing::ElementsAre;

// A material without sub-materials that offers no standard-material interface.
class PlainMtl : public Mtl {
 public:
  Class_ID ClassID() override { return Class_ID(0x7777, 0x1); }
  void Update(TimeValue, Interval&) override {}
  void Reset() override {}
  Interval Validity(TimeValue) override { return FOREVER; }
  Color GetAmbient(int, BOOL) override { return Color(); }
  Color GetDiffuse(int, BOOL) override { return Color(); }
  Color GetSpecular(int, BOOL) override { return Color(); }
  float GetShininess(int, BOOL) override { return 0; }
  float GetShinStr(int, BOOL) override { return 0; }
  float GetXParency(int, BOOL) override { return 0; }
  void SetAmbient(Color, TimeValue) override {}
  void SetDiffuse(Color, TimeValue) override {}
  void SetSpecular(Color, TimeValue) override {}
  void SetShininess(float, TimeValue) override {}
  void Shade(ShadeContext&) override {}
};

// The caller owns the material. While the flag is set it outlives the multi-materials and nodes
// that refer to it; clear the flag just before DeleteMe.
StdMtl* NewStd(const char* name) {
  auto* m = new StdMtl();
  m->SetName(name);
  m->SetAFlag(A_HELD_BY_HOST);
  return m;
}

// Gives the tests a source and a target that can be told apart. The target's raytrace values must
// survive a conversion and the standard material's values must arrive, so a setting copied too
// much or too little shows up in one of the two Expect helpers.
class ConvertTest : public PanelTest {
 protected:
  ConvertTest() {
    // The raytrace settings that a conversion must leave alone.
    mtl->SetName("Veltra #1");
    mtl->SetColorParam(PB_REFLECT_COLOR, Color(0.2f, 0.3f, 0.4f), 0);
    mtl->SetColorParam(PB_REFRACT_COLOR, Color(0.6f, 0.5f, 0.4f), 0);
    mtl->SetFloatParam(PB_CAUSTIC, 12.5f, 0);
    mtl->SetBoolParam(PB_USE_CAUSTIC, 1, 0);
    mtl->SetFloatParam(PB_SHADOW_POWER, 2.0f, 0);
    mtl->SetFloatParam(PB_SHADOW_DISTANCE, 75.0f, 0);
    std = NewStd("W");
    std->shading = SHADE_METAL;
    std->diffuse = Color(0.9f, 0.1f, 0.1f);
    std->shininess = 0.65f;
    std->twoSided = 1;
    std->transparencyType = TRANSP_ADDITIVE;
    std->ambDiffTexLock = 0;
    std->ior = 1.33f;
    std->bounce = 0.4f;
    auto* checker = new CheckerTex();
    checker->SetName("Squares");
    std->SetSubTexmap(ID_BU, checker);
    // Opened last, so the panel starts from the values set above.
    Open();
  }
  ~ConvertTest() override {
    // Empties the six editor slots and the selection, which outlive the test, before the panel
    // closes and the standard material is deleted. Otherwise they could carry this test's
    // materials into the next one.
    for (int i = 0; i < 6; ++i) GetCoreInterface()->PutMtlToMtlEditor(nullptr, i);
    GetCoreInterface()->ClearSelection();
    Close();
    std->ClearAFlag(A_HELD_BY_HOST);
    std->DeleteMe();
  }
  // The slot buttons are labelled from 1 while the editor's slots count from 0: button "3" reads
  // slot 2.
  Button* ConvertButton(const char* label) { return Convert()->Get<Button>(label); }
  void ExpectRaytraceSettingsKept() {
    EXPECT_EQ(mtl->GetColorParam(PB_REFLECT_COLOR, 0), Color(0.2f, 0.3f, 0.4f));
    EXPECT_EQ(mtl->GetColorParam(PB_REFRACT_COLOR, 0), Color(0.6f, 0.5f, 0.4f));
    EXPECT_FLOAT_EQ(mtl->GetFloatParam(PB_CAUSTIC, 0), 12.5f);
    EXPECT_TRUE(mtl->GetBoolParam(PB_USE_CAUSTIC, 0));
    EXPECT_FLOAT_EQ(mtl->GetFloatParam(PB_SHADOW_POWER, 0), 2.0f);
    EXPECT_FLOAT_EQ(mtl->GetFloatParam(PB_SHADOW_DISTANCE, 0), 75.0f);
  }
  void ExpectCopiedFromStd() {
    // The copy takes the source's name with " VT" added, so the name also tells whether a
    // conversion took place: it stays "Veltra #1" when nothing was converted.
    EXPECT_EQ(mtl->GetName(), "W VT");
    EXPECT_EQ(mtl->shading, SHADE_METAL);
    EXPECT_EQ(mtl->GetColorParam(PB_DIFFUSE, 0), Color(0.9f, 0.1f, 0.1f));
    EXPECT_FLOAT_EQ(mtl->GetFloatParam(PB_SHININESS, 0), 0.65f);
    EXPECT_TRUE(mtl->GetTwoSided());
    EXPECT_EQ(mtl->GetTransparencyType(), TRANSP_ADDITIVE);
    EXPECT_FALSE(mtl->GetAmbDiffTexLock());
    EXPECT_FLOAT_EQ(mtl->GetFloatParam(PB_IOR, 0), 1.33f);
    // Property 1 is the bounce, read through the dynamics interface instead of the parameter
    // block.
    EXPECT_FLOAT_EQ(mtl->GetDynamicsProperty(0, 0, 1), 0.4f);
    // The same map object is expected in both materials: maps are shared by a conversion, not
    // cloned.
    EXPECT_EQ(mtl->GetSubTexmap(ID_BU), std->GetSubTexmap(ID_BU));
  }
  // The member's name does not get in the way of std::vector and the like, because a lookup before
  // :: ignores variables.
  StdMtl* std = nullptr;
};

TEST_F(ConvertTest, ASlotsStandardMaterialIsCopiedAndRenamedWithoutAQuestion) {
  auto* refl = new CheckerTex();
  mtl->SetSubTexmap(SLOT_RT_REFLECTION, refl);        // beyond the standard material's 12 slots
  mtl->SetSubTexmap(SLOT_DIFFUSE, new CheckerTex());  // the standard one has none there
  GetCoreInterface()->PutMtlToMtlEditor(std, 2);
  ASSERT_TRUE(ConvertButton("3")->Click());
  ExpectCopiedFromStd();
  ExpectRaytraceSettingsKept();
  // An empty slot is copied too: the diffuse map set above is gone, while the reflection map,
  // which has no counterpart in the source, stays.
  EXPECT_EQ(mtl->GetSubTexmap(SLOT_DIFFUSE), nullptr);
  EXPECT_EQ(mtl->GetSubTexmap(SLOT_RT_REFLECTION), refl);
  // The material lies directly in the slot, so there is neither a list to choose from nor a
  // replacement to confirm.
  EXPECT_TRUE(script.Asked().empty());
  EXPECT_TRUE(RecordedMessageBoxes().empty());
  // The page reloaded: the Basic page shows the copy.
  EXPECT_EQ(Basic()->Get<DropDown>("Shading:")->ValueText(), "Metal");
  // 0.65 shown in percent.
  EXPECT_EQ(Basic()->Get<Spinner>("Shininess:")->GetIVal(), 65);
  EXPECT_EQ(Maps()->Get<Button>("Bump Map")->Text(), "Squares");
  // An empty slot converts nothing.
  ASSERT_TRUE(ConvertButton("1")->Click());
  EXPECT_EQ(mtl->GetName(), "W VT");
}

TEST_F(ConvertTest, AMultiMaterialWithoutStandardSubMaterialsShowsAnEmptyListAndOkConvertsNothing) {
  auto* multi = new MultiMtl();
  multi->SetName("Multi");
  multi->SetAFlag(A_HELD_BY_HOST);
  multi->SetNumSubMtls(3);  // three empty slots
  GetCoreInterface()->PutMtlToMtlEditor(multi, 0);
  // A filler entry: the list can be empty afterwards only if the dialog really came up and the
  // handler ran.
  std::vector<std::string> shown{"not shown"};
  bool centred = false;
  // Scripted before the click, since the dialog is answered while Click runs. The handler looks at
  // the open dialog first, then IDOK closes it.
  script.OnDialog("Select Standard Material", IDOK, [&](DialogWindow& d) {
    shown = d.GetById<DropDown>(IDC_STD_LIST)->Items();
    centred = d.Centred() && d.Parent() == GetCoreInterface()->GetMainWindow();
  });
  ASSERT_TRUE(ConvertButton("1")->Click());
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(centred);
  EXPECT_EQ(mtl->GetName(), "Veltra #1");
  // The target's own shading; the fixture's standard material would have brought Metal.
  EXPECT_EQ(mtl->shading, SHADE_BLINN);
  EXPECT_TRUE(script.Finished());
  EXPECT_TRUE(RecordedMessageBoxes().empty());
  multi->ClearAFlag(A_HELD_BY_HOST);
  multi->DeleteMe();
}

TEST_F(ConvertTest, AStandardMaterialInsideAMultiMaterialIsChosenFromTheListAndMayBeReplaced) {
  // The answer decides just about the replacement. With IDNO the values are still copied into the
  // panel's material, but the tree keeps W.
  for (int answer : {IDNO, IDYES}) {
    auto* multi = new MultiMtl();
    multi->SetName("Multi");
    multi->SetAFlag(A_HELD_BY_HOST);
    multi->SetNumSubMtls(3);
    auto* inner = new MultiMtl();
    inner->SetName("Inner");
    inner->SetNumSubMtls(1);
    inner->SetSubMtl(0, std);
    auto* first = new StdMtl();  // owned by the multi-material
    first->SetName("First");
    multi->SetSubMtl(0, first);
    multi->SetSubMtl(1, inner);
    multi->SetSubMtl(2, std);  // std is in the tree twice
    GetCoreInterface()->PutMtlToMtlEditor(multi, 5);
    std::vector<std::string> shown;
    script.OnDialog("Select Standard Material", IDOK, [&](DialogWindow& d) {
      auto* list = d.GetById<DropDown>(IDC_STD_LIST);
      shown = list->Items();
      // Row 1 is W, below First.
      list->SetCurSel(1);
    });
    script.OnMessageBox("Replace with Veltra material ?", answer);
    // Drops the previous round's question, so the check below sees exactly one.
    ClearRecordedMessageBoxes();
    ASSERT_TRUE(ConvertButton("6")->Click());
    // The nested multi-material is searched as well, and W is listed once although it is reached
    // both through Inner and directly.
    EXPECT_THAT(shown, ElementsAre("First", "W"));
    ExpectCopiedFromStd();
    ExpectRaytraceSettingsKept();
    EXPECT_THAT(Boxes(), ElementsAre("Replace with Veltra material ?: Replace material W in Multi "
                                     "with Veltra ?"));
    // The cast gives both branches the common type Mtl*; the two material classes don't convert to
    // each other.
    Mtl* expected = answer == IDYES ? static_cast<Mtl*>(mtl.get()) : std;
    EXPECT_EQ(multi->GetSubMtl(2), expected) << answer;
    // Yes replaces W at both places in the tree, though it was one row in the list and the
    // question names just the outer material.
    EXPECT_EQ(inner->GetSubMtl(0), expected) << answer;
    EXPECT_EQ(multi->GetSubMtl(0)->GetName(), "First");
    EXPECT_TRUE(script.Finished());
    multi->ClearAFlag(A_HELD_BY_HOST);
    multi->DeleteMe();
    // Takes the " VT" name away so that the next round has to earn it again. After a yes the
    // deleted tree held this material too, and it must still be alive here.
    mtl->SetName("Veltra #1");
  }
}

TEST_F(ConvertTest, SelectedConvertsOnlyASingleGeometricNode) {
  Scene scene;
  auto* ball = new INode();
  ball->SetName("Ball");
  ball->SetObjectRef(new TriObject());
  scene.Root()->AttachChild(ball);
  ball->SetMtl(std);
  auto* other = new INode();
  other->SetName("Other");
  other->SetObjectRef(new TriObject());
  scene.Root()->AttachChild(other);
  auto* dummy = new INode();
  dummy->SetName("Dummy");
  dummy->SetObjectRef(new DummyObject());
  scene.Root()->AttachChild(dummy);
  // The helper carries the same standard material as the ball, so it can be refused only for its
  // object, not for lack of a material.
  dummy->SetMtl(std);
  CoreInterface* core = GetCoreInterface();

  // Two selected objects: nothing happens.
  core->SelectNode(ball);
  core->SelectNode(other);
  // The click itself succeeds; that nothing was converted shows in the unchanged name.
  ASSERT_TRUE(ConvertButton("Selected:")->Click());
  EXPECT_EQ(mtl->GetName(), "Veltra #1");
  EXPECT_TRUE(script.Asked().empty());
  // A helper alone: nothing either.
  core->ClearSelection();
  core->SelectNode(dummy);
  ASSERT_TRUE(ConvertButton("Selected:")->Click());
  EXPECT_EQ(mtl->GetName(), "Veltra #1");

  // The ball alone: converted, and asked whether it takes the ball's material's place.
  core->ClearSelection();
  core->SelectNode(ball);
  script.OnMessageBox("Replace with Veltra material ?", IDYES);
  ASSERT_TRUE(ConvertButton("Selected:")->Click());
  ExpectCopiedFromStd();
  ExpectRaytraceSettingsKept();
  EXPECT_THAT(
      Boxes(),
      ElementsAre("Replace with Veltra material ?: Replace material W from Ball with Veltra ?"));
  EXPECT_EQ(ball->GetMtl(), mtl.get());
  EXPECT_TRUE(script.Finished());
  // The scene dies at the end of this body, before the fixture's destructor runs, so the selection
  // must let go of the node here.
  core->ClearSelection();
}

TEST_F(ConvertTest, PickModeTakesGeometricObjectsOnlyAndEndsWithThePick) {
  Scene scene;
  auto* ball = new INode();
  ball->SetName("Ball");
  ball->SetObjectRef(new TriObject());
  scene.Root()->AttachChild(ball);
  auto* multi = new MultiMtl();
  multi->SetName("Multi");
  multi->SetNumSubMtls(1);
  multi->SetSubMtl(0, std);
  ball->SetMtl(multi);
  auto* dummy = new INode();
  dummy->SetObjectRef(new DummyObject());
  scene.Root()->AttachChild(dummy);
  dummy->SetMtl(std);

  auto* pick = ConvertButton("Pick Object");
  EXPECT_EQ(pick->HighlightColor(), 0xC0FFC0u);
  ASSERT_TRUE(pick->Click());
  EXPECT_TRUE(pick->IsChecked());
  EXPECT_NE(ActivePickMode(), nullptr);
  // A refused pick returns false and leaves the mode active, so the user can pick again.
  EXPECT_FALSE(PickNode(dummy));  // not a geometric object
  EXPECT_EQ(mtl->GetName(), "Veltra #1");
  EXPECT_NE(ActivePickMode(), nullptr);

  // The list is shown even when the multi-material holds a single standard material.
  script.OnDialog("Select Standard Material", IDOK,
                  [](DialogWindow& d) { d.GetById<DropDown>(IDC_STD_LIST)->SetCurSel(0); });
  script.OnMessageBox("Replace with Veltra material ?", IDYES);
  EXPECT_TRUE(PickNode(ball));
  ExpectCopiedFromStd();
  EXPECT_THAT(Boxes(), ElementsAre("Replace with Veltra material ?: Replace material W in Multi "
                                   "from Ball with Veltra ?"));
  // The replacement happens inside the multi-material; the node itself keeps the material it had.
  // The question therefore names both, "in Multi from Ball".
  EXPECT_EQ(multi->GetSubMtl(0), mtl.get());
  EXPECT_EQ(ball->GetMtl(), multi);
  EXPECT_EQ(ActivePickMode(), nullptr);
  EXPECT_FALSE(pick->IsChecked());
  EXPECT_TRUE(script.Finished());

  // Clicking the pressed button leaves the mode.
  ASSERT_TRUE(pick->Click());
  // The first click enters the mode again and this one leaves it without a pick.
  ASSERT_TRUE(pick->Click());
  EXPECT_EQ(ActivePickMode(), nullptr);
}

TEST_F(ConvertTest, TheBrowsersChoiceIsConvertedAndACancelDoesNothing) {
  // A null choice stands for a cancelled browser.
  script.OnBrowse(nullptr);
  ASSERT_TRUE(ConvertButton("Browse Material:")->Click());
  EXPECT_EQ(mtl->GetName(), "Veltra #1");
  script.OnBrowse(std);
  ASSERT_TRUE(ConvertButton("Browse Material:")->Click());
  ExpectCopiedFromStd();
  EXPECT_TRUE(script.Finished());
  // A browsed material is converted without asking for a replacement.
  EXPECT_TRUE(RecordedMessageBoxes().empty());
}

TEST_F(ConvertTest, AMaterialWithoutTheStandardInterfaceIsSkippedWithAMessage) {
  auto* plain = new PlainMtl();
  plain->SetName("Odd");
  plain->SetAFlag(A_HELD_BY_HOST);
  GetCoreInterface()->PutMtlToMtlEditor(plain, 1);
  ASSERT_TRUE(ConvertButton("2")->Click());
  EXPECT_EQ(mtl->GetName(), "Veltra #1");
  EXPECT_EQ(mtl->shading, SHADE_BLINN);
  EXPECT_THAT(
      Boxes(),
      ElementsAre("Message: Odd offers no standard-material parameters and is not converted."));
  // The material itself in a slot is nothing to convert.
  ClearRecordedMessageBoxes();
  // Takes over the slot of the plain material. A conversion of the material into itself would show
  // as the name "Veltra #1 VT".
  GetCoreInterface()->PutMtlToMtlEditor(mtl.get(), 1);
  ASSERT_TRUE(ConvertButton("2")->Click());
  EXPECT_EQ(mtl->GetName(), "Veltra #1");
  EXPECT_TRUE(RecordedMessageBoxes().empty());
  plain->ClearAFlag(A_HELD_BY_HOST);
  plain->DeleteMe();
}

TEST(StdConversion, AnotherRaytraceMaterialIsReadThroughItsStandardInterface) {
  MtlPtr from = NewMtl(), to = NewMtl();
  from->SetName("Glass");
  from->SetShading(SHADE_PHONG);
  from->SetOpacity(0.25f, 0);
  // White differs from the target's black, so a reflect colour copied by mistake would be noticed
  // below.
  from->SetColorParam(PB_REFLECT_COLOR, Color(1, 1, 1), 0);
  ASSERT_TRUE(CopyStandardMaterial(from.get(), to.get(), 0));
  EXPECT_EQ(to->GetName(), "Glass VT");
  EXPECT_EQ(to->shading, SHADE_PHONG);
  EXPECT_FLOAT_EQ(to->GetFloatParam(PB_OPACITY, 0), 0.25f);
  EXPECT_EQ(to->GetColorParam(PB_REFLECT_COLOR, 0), Color(0, 0, 0));  // not a standard value
}

}  // namespace
}  // namespace veltra::material::test
