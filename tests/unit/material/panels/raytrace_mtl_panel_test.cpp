// The raytrace material's editor panel, operated by label through the host's control model.
#include "panels/raytrace_mtl_panel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/builtin/maps.h"
#include "host/scene.h"
#include "host/scene_io.h"
#include "plugin/class_descs.h"
#include "support/panel_fixture.h"

namespace veltra::material::test {
namespace {

using ::testing::ElementsAre;

// Reads at time 0, where the colour tests make their edits.
Color ColorOf(RaytraceMtl& m, int p) { return m.GetColorParam(p, 0); }

TEST_F(PanelTest, ANewMaterialOpensWithOnlyBasicParametersExpanded) {
  Open();
  std::vector<std::pair<std::string, bool>> pages;
  for (RollupPage* p : editor.Rollup()->Pages()) pages.emplace_back(p->Title(), p->IsOpen());
  EXPECT_EQ(pages, (std::vector<std::pair<std::string, bool>>{
                       {"Basic Parameters", true},
                       {"Extended Parameters", false},
                       {"Maps", false},
                       {"Dynamics Properties", false},
                       {"Convert Standard Material to Veltra Material", false}}));
  EXPECT_EQ(Basic()->TemplateId(), 1031);
  EXPECT_EQ(Extended()->TemplateId(), 1034);
  EXPECT_EQ(Maps()->TemplateId(), 1033);
  EXPECT_EQ(Dynamics()->TemplateId(), 111);
  EXPECT_EQ(Convert()->TemplateId(), 106);
  // The material points back at its panel while it is open, and Close must clear that pointer.
  EXPECT_EQ(mtl->panel, panel);
  Close();
  EXPECT_EQ(mtl->panel, nullptr);
  EXPECT_TRUE(editor.Rollup()->Pages().empty());
}

// Registers the host's classes and the library's, as a host that loaded the plug-in has them.
void RegisterClasses() {
  // A function-local static runs the registration once per process, however many tests call this.
  // The class directory is shared by them all.
  static const bool done = [] {
    RegisterHostClasses();
    for (int i = 0; i < LIB_NUM_CLASSES; ++i) {
      ClassDesc* d = GetLibClassDesc(i);
      // Skips a class that is already in the directory, so it isn't entered twice.
      if (!ClassDirectory::Instance().Find(d->SuperClassID(), d->ClassID()))
        ClassDirectory::Instance().Register(d, "veltramtl");
    }
    return true;
  }();
  (void)done;
}

TEST_F(PanelTest, PageOpenStatesAndTheScrollPositionSurviveASavedScene) {
  RegisterClasses();
  Scene scene;
  auto* m = static_cast<RaytraceMtl*>(static_cast<Mtl*>(GetLibClassDesc(0)->Create(0)));
  m->SetName("Glass");
  auto* node = new INode();
  node->SetName("Ball");
  scene.Root()->AttachChild(node);
  // Hangs the material into the scene, so that it is saved with it and can be found again through
  // the node's name.
  node->SetMtl(m);

  Open(m);
  Basic()->SetOpen(false);
  Maps()->SetOpen(true);
  Convert()->SetOpen(true);
  editor.Rollup()->SetScrollPos(137);
  Close();
  // The mask keeps the top five flag bits, and only Maps and Convert are left in them: closing
  // Basic Parameters, which opens by default, must have cleared its bit.
  EXPECT_EQ(m->flags & 0xF8000000u, MTL_ROLLUP_MAPS_OPEN | MTL_ROLLUP_CONVERT_OPEN);
  EXPECT_EQ(m->rollupScroll, 137);

  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(SaveScene(scene, SavedSceneInfo(), bytes, &error)) << error;
  std::unique_ptr<Scene> back = LoadScene(bytes, "scene.vsb", nullptr, &error);
  ASSERT_NE(back, nullptr) << error;
  auto* loaded = dynamic_cast<RaytraceMtl*>(back->Root()->FindByName("Ball")->GetMtl());
  ASSERT_NE(loaded, nullptr);

  // A fresh editor has no memory of the first one, so the page states and the scroll position can
  // come only from the loaded material.
  MaterialEditor other;
  ASSERT_NE(other.Show(loaded), nullptr);
  std::vector<bool> open;
  for (RollupPage* p : other.Rollup()->Pages()) open.push_back(p->IsOpen());
  EXPECT_EQ(open, (std::vector<bool>{false, false, true, false, true}));
  EXPECT_EQ(other.Rollup()->GetScrollPos(), 137);
  // Takes the panel down while the loaded scene and its material still exist.
  other.Show(nullptr);
}

TEST_F(PanelTest, TheShadingListSelectsItsShadingAndMetalDisablesTheSpecularControls) {
  Open();
  auto* list = Basic()->Get<DropDown>("Shading:");
  ASSERT_NE(list, nullptr);
  EXPECT_THAT(list->Items(), ElementsAre("Constant", "Phong", "Blinn", "Metal"));
  EXPECT_EQ(list->ValueText(), "Blinn");  // a new material shades Blinn

  // The specular controls of both pages, which Metal disables.
  std::vector<CustomControl*> specular = {
      Basic()->Get<ColorSwatch>("Specular"), Basic()->Get<RadioButton>("Specular"),
      Basic()->Get<Button>("Specular Map"),  Basic()->Get<Spinner>("Soften:"),
      Maps()->Get<CheckBox>("Specular"),     Maps()->Get<Spinner>("Specular Amount"),
      Maps()->Get<Button>("Specular Map")};
  // A label that isn't found gives null, which the lambda below would dereference.
  for (CustomControl* c : specular) ASSERT_NE(c, nullptr);
  auto enabled = [&] {
    std::vector<bool> out;
    for (CustomControl* c : specular) out.push_back(c->IsEnabled());
    return out;
  };
  FramedArea* curve = panel->HighlightArea();
  // The shading numbers don't follow the list order: Blinn is the third entry but shading 3, Metal
  // the fourth but shading 2. Each case changes the shading left by the one before, so a redraw is
  // always due, and the last one leaves Metal for the reopened panel below.
  const struct {
    const char* entry;
    int shading;
    bool specularOn;
  } cases[] = {{"Metal", 2, false}, {"Blinn", 3, true}, {"Constant", 0, true}, {"Phong", 1, true},
               {"Metal", 2, false}, {"Phong", 1, true}, {"Metal", 2, false}};
  for (const auto& c : cases) {
    // Counts are compared rather than fixed, so a choice may redraw the curve more than once.
    const int redraws = curve->RedrawCount();
    ASSERT_TRUE(list->Choose(c.entry)) << c.entry;
    EXPECT_EQ(mtl->shading, c.shading) << c.entry;
    EXPECT_EQ(enabled(), std::vector<bool>(specular.size(), c.specularOn)) << c.entry;
    EXPECT_GT(curve->RedrawCount(), redraws) << c.entry;
  }
  // A disabled swatch refuses the user; a panel opened on a Metal material starts disabled.
  EXPECT_FALSE(Basic()->Get<ColorSwatch>("Specular")->BeginPick());
  Open();
  EXPECT_FALSE(Basic()->Get<Spinner>("Soften:")->IsEnabled());
  EXPECT_EQ(Basic()->Get<DropDown>("Shading:")->ValueText(), "Metal");
}

TEST_F(PanelTest, ColourLocksAskFirstAndNoChangesNothing) {
  struct Case {
    const char* lock;
    const char* question;
    int answer;
    // Decides which colour wins. Locking diffuse and specular with Specular selected gives both
    // the colour s; with Diffuse selected both become d.
    const char* selected;  // radio button selected before the click
    Color ambient, diffuse, specular;
    ULONG bits;
  };
  // Three different colours, so the expected values show which one was copied where.
  const Color a(0.1f, 0.2f, 0.3f), d(0.4f, 0.5f, 0.6f), s(0.7f, 0.8f, 0.9f);
  const Case cases[] = {
      {"Lock Diffuse and Specular", "Lock Diffuse and Specular?", IDNO, "Diffuse", a, d, s, 0},
      {"Lock Ambient and Diffuse", "Lock Ambient and Diffuse?", IDNO, "Diffuse", a, d, s, 0},
      {"Lock Diffuse and Specular", "Lock Diffuse and Specular?", IDYES, "Diffuse", a, d, d,
       MTL_LOCK_DS},
      {"Lock Diffuse and Specular", "Lock Diffuse and Specular?", IDYES, "Specular", a, s, s,
       MTL_LOCK_DS},
      {"Lock Ambient and Diffuse", "Lock Ambient and Diffuse?", IDYES, "Diffuse", d, d, s,
       MTL_LOCK_AD},
      {"Lock Ambient and Diffuse", "Lock Ambient and Diffuse?", IDYES, "Ambient", a, a, s,
       MTL_LOCK_AD},
  };
  for (const Case& c : cases) {
    // Each case starts from a new material without colour locks. The panel was closed at the end
    // of the previous round, so it no longer refers to the material released here.
    mtl = NewMtl();
    mtl->SetAmbient(a, 0);
    mtl->SetDiffuse(d, 0);
    mtl->SetSpecular(s, 0);
    Open();
    ClearRecordedMessageBoxes();
    ASSERT_TRUE(Basic()->Get<RadioButton>(c.selected)->Click());
    // The answer must be queued before the click, because the question is asked while the click is
    // handled.
    script.OnMessageBox("Lock Colors", c.answer);
    auto* lock = Basic()->Get<Button>(c.lock);
    ASSERT_TRUE(lock->Click());
    const std::string what = std::string(c.lock) + " answered " + std::to_string(c.answer);
    EXPECT_THAT(Boxes(), ElementsAre(std::string("Lock Colors: ") + c.question)) << what;
    // The low four bits of a message box type hold its set of buttons; icon and default button
    // bits are left out of the comparison.
    EXPECT_EQ(RecordedMessageBoxes().front().type & 0xf, unsigned(MB_YESNO)) << what;
    EXPECT_EQ(ColorOf(*mtl, PB_AMBIENT), c.ambient) << what;
    EXPECT_EQ(ColorOf(*mtl, PB_DIFFUSE), c.diffuse) << what;
    EXPECT_EQ(ColorOf(*mtl, PB_SPECULAR), c.specular) << what;
    EXPECT_EQ(mtl->flags & (MTL_LOCK_AD | MTL_LOCK_DS), c.bits) << what;
    // After a no, the button must pop back up although it was clicked.
    EXPECT_EQ(lock->IsChecked(), c.bits != 0) << what;
    Close();
  }
  // The script is used up: each queued answer met its question.
  EXPECT_TRUE(script.Finished());
}

TEST_F(PanelTest, ALockedPartnerFollowsTheEditedColourAndTurningTheLockOffClearsItsBit) {
  Open();
  auto* lock = Basic()->Get<Button>("Lock Diffuse and Specular");
  script.OnMessageBox("Lock Colors", IDYES);
  ASSERT_TRUE(lock->Click());
  auto* diffuse = Basic()->Get<ColorSwatch>("Diffuse");
  ASSERT_TRUE(diffuse->BeginPick());
  ASSERT_TRUE(diffuse->PickColor(Color(1.0f, 0.0f, 0.0f)));
  ASSERT_TRUE(diffuse->EndPick());
  // The specular colour follows while the diffuse swatch is being edited, in the material as well
  // as in its own swatch.
  EXPECT_EQ(ColorOf(*mtl, PB_SPECULAR), Color(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(Basic()->Get<ColorSwatch>("Specular")->GetColor(), Color(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(ColorOf(*mtl, PB_AMBIENT), Color(0.1f, 0.1f, 0.1f));  // not locked to the diffuse

  ASSERT_TRUE(lock->Click());  // off: no question
  EXPECT_EQ(mtl->flags & MTL_LOCK_DS, 0u);
  ASSERT_TRUE(Basic()->Get<RadioButton>("Diffuse")->Click());
  // Adds full green to the red diffuse colour, making yellow. The specular colour stays red, since
  // the lock is off.
  ASSERT_TRUE(Basic()->Get<Spinner>("G", "Color")->Enter(255));
  EXPECT_EQ(ColorOf(*mtl, PB_DIFFUSE), Color(1.0f, 1.0f, 0.0f));
  EXPECT_EQ(ColorOf(*mtl, PB_SPECULAR), Color(1.0f, 0.0f, 0.0f));
  EXPECT_TRUE(script.Finished());
}

TEST_F(PanelTest, RgbAndHsvSpinnersEditTheSelectedSwatch) {
  Open();
  auto spin = [&](const char* l) { return Basic()->Get<Spinner>(l, "Color"); };
  // The diffuse colour is selected at first: 0.5 grey shows as 128, no hue or saturation.
  EXPECT_EQ(panel->SelectedSwatch(), 1);
  // 0.5 * 255 = 127.5, rounded up.
  EXPECT_EQ(spin("R")->GetIVal(), 128);
  EXPECT_EQ(spin("S")->GetIVal(), 0);
  EXPECT_EQ(spin("V")->GetIVal(), 128);

  // Clicking the reflect swatch selects it (no radio button stands for it).
  auto* reflect = Basic()->Get<ColorSwatch>("Reflect");
  ASSERT_TRUE(reflect->BeginPick());
  ASSERT_TRUE(reflect->EndPick());
  // The swatch number of Reflect; Diffuse was 1.
  EXPECT_EQ(panel->SelectedSwatch(), 4);
  for (const char* r : {"Ambient", "Diffuse", "Specular", "Filter"})
    EXPECT_FALSE(Basic()->Get<RadioButton>(r)->IsChecked()) << r;
  ASSERT_TRUE(spin("R")->Enter(255));
  EXPECT_EQ(ColorOf(*mtl, PB_REFLECT_COLOR), Color(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(reflect->GetColor(), Color(1.0f, 0.0f, 0.0f));
  // Pure red in HSV: hue 0, full saturation, full value. Typing in one RGB spinner has to refresh
  // all three.
  EXPECT_EQ(spin("H")->GetIVal(), 0);
  EXPECT_EQ(spin("S")->GetIVal(), 255);
  EXPECT_EQ(spin("V")->GetIVal(), 255);
  // Hue a third of the way round: pure green; V down to half.
  ASSERT_TRUE(spin("H")->Enter(85));
  // Scales the pure green down to (0, 128, 0). The hue and saturation typed before must be kept
  // for this, and the RGB spinners follow.
  ASSERT_TRUE(spin("V")->Enter(128));
  const Color c = ColorOf(*mtl, PB_REFLECT_COLOR);
  EXPECT_NEAR(c.r, 0.0f, 0.01f);
  EXPECT_NEAR(c.g, 128.0f / 255.0f, 0.01f);
  EXPECT_NEAR(c.b, 0.0f, 0.01f);
  EXPECT_EQ(spin("G")->GetIVal(), 128);
  EXPECT_EQ(spin("H")->GetIVal(), 85);  // the typed hue stays

  // The filter swatch follows the transparency type: enabled only with "Filter" (a new
  // material's type).
  EXPECT_TRUE(Basic()->Get<ColorSwatch>("Filter Color")->IsEnabled());
  // The control lies on another page than the swatch, so the change has to reach both pages.
  ASSERT_TRUE(Extended()->Get<RadioButton>("Subtractive")->Click());
  EXPECT_EQ(mtl->GetTransparencyType(), TRANSP_SUBTRACTIVE);
  EXPECT_FALSE(Basic()->Get<ColorSwatch>("Filter Color")->IsEnabled());
  ASSERT_TRUE(Extended()->Get<RadioButton>("Filter")->Click());
  EXPECT_EQ(mtl->GetTransparencyType(), TRANSP_FILTER);
  EXPECT_TRUE(Basic()->Get<ColorSwatch>("Filter Color")->IsEnabled());
}

TEST_F(PanelTest, MapButtonsShowTheSlotsStateAndPostTheGoToSubMapRequest) {
  auto* checker = new CheckerTex();
  checker->SetName("Tiles");
  mtl->SetSubTexmap(SLOT_DIFFUSE, checker);
  mtl->SetSubTexmap(SLOT_RT_REFLECTION, new CheckerTex());
  // The map stays in its slot but is switched off, which gives the small "m" below.
  mtl->EnableMap(SLOT_RT_REFLECTION, 0);
  Open();
  auto* ambient = Basic()->Get<Button>("Ambient Map");
  auto* diffuse = Basic()->Get<Button>("Diffuse Map");
  auto* reflection = Basic()->Get<Button>("Reflection: Map");
  // The Basic page has room for a letter alone and puts the map's name in the tooltip; the Maps
  // page writes the name, or "None", on the button itself.
  EXPECT_EQ(ambient->Text(), "");
  EXPECT_EQ(ambient->Tooltip(), "None");
  EXPECT_EQ(diffuse->Text(), "M");
  EXPECT_EQ(diffuse->Tooltip(), "Tiles");
  EXPECT_EQ(reflection->Text(), "m");  // a map that is off
  EXPECT_EQ(Maps()->Get<Button>("Diffuse Map")->Text(), "Tiles");
  EXPECT_EQ(Maps()->Get<Button>("Ambient Map")->Text(), "None");
  EXPECT_FALSE(Maps()->Get<CheckBox>("VT Filter")->IsVisible());

  // Switching the map off (the Maps page check box) turns "M" into "m".
  ASSERT_TRUE(Maps()->Get<CheckBox>("Diffuse")->Click());
  EXPECT_FALSE(mtl->MapEnabled(SLOT_DIFFUSE));
  EXPECT_EQ(diffuse->Text(), "m");

  // A click leaves a request with the editor, naming the parent material and the slot. The
  // requests are kept in the order of the clicks.
  ASSERT_TRUE(diffuse->Click());
  ASSERT_TRUE(Maps()->Get<Button>("Bump Map")->Click());
  // Asserted, because the lines below index the list.
  ASSERT_EQ(editor.SubMapRequests().size(), 2u);
  EXPECT_EQ(editor.SubMapRequests()[0].parent, mtl.get());
  EXPECT_EQ(editor.SubMapRequests()[0].slot, SLOT_DIFFUSE);
  EXPECT_EQ(editor.SubMapRequests()[1].slot, SLOT_BUMP);

  // A map dropped on a button goes into its slot.
  auto* dropped = new CheckerTex();
  dropped->SetName("Dropped");
  // The drop must refresh the buttons of both pages.
  ASSERT_TRUE(Basic()->Get<Button>("Opacity Map")->Drop(dropped));
  EXPECT_EQ(mtl->GetSubTexmap(SLOT_OPACITY), dropped);
  EXPECT_EQ(Basic()->Get<Button>("Opacity Map")->Text(), "M");
  EXPECT_EQ(Maps()->Get<Button>("Opacity Map")->Text(), "Dropped");
}

TEST_F(PanelTest, TheMapLockHidesTheAmbientButtonAndMirrorsOnBothPages) {
  Open();
  // A new material has the map lock on (0x800 in the default flags).
  auto* basicLock = Basic()->Get<Button>("Lock Ambient and Diffuse Maps");
  auto* mapsLock = Maps()->Get<Button>("Lock Ambient and Diffuse Maps");
  EXPECT_TRUE(basicLock->IsChecked());
  EXPECT_TRUE(mapsLock->IsChecked());
  // With the lock on, the two pages differ: Basic hides its ambient button, Maps keeps it in view
  // but disabled.
  EXPECT_FALSE(Basic()->Get<Button>("Ambient Map")->IsVisible());
  EXPECT_FALSE(Maps()->Get<Button>("Ambient Map")->IsEnabled());
  ASSERT_TRUE(mapsLock->Click());
  EXPECT_FALSE(mtl->GetFlag(MTL_LOCK_ADTEX));
  EXPECT_FALSE(basicLock->IsChecked());
  EXPECT_TRUE(Basic()->Get<Button>("Ambient Map")->IsVisible());
  EXPECT_TRUE(Maps()->Get<Button>("Ambient Map")->IsEnabled());
  // The lock is switched from the other page this time, so the mirroring is tested both ways.
  ASSERT_TRUE(basicLock->Click());
  EXPECT_TRUE(mtl->GetFlag(MTL_LOCK_ADTEX));
  EXPECT_TRUE(mapsLock->IsChecked());
}

TEST_F(PanelTest, SpinnersWriteTheirParametersInTheirUnits) {
  Open();
  struct Case {
    RollupPage* page;
    const char* label;
    const char* group;
    // What the user types, in the spinner's own unit; value is what the parameter must hold
    // afterwards.
    float typed;
    int param;
    float value;
  };
  // Percent spinners divide by 100, so 50 is stored as 0.5, and 250 is first cut to 100 and stored
  // as 1.0. Others, such as Soften and the IOR, store the typed number as it is. The Caustic
  // spinner raises 0 to 0.1.
  const Case cases[] = {
      {Basic(), "Shininess:", "", 50, PB_SHININESS, 0.5f},
      {Basic(), "Shin. Strength:", "", 250, PB_SHIN_STRENGTH, 1.0f},  // clamped at 100
      {Basic(), "Opacity:", "", 30, PB_OPACITY, 0.3f},
      {Basic(), "Soften:", "", 0.25f, PB_SOFTEN, 0.25f},
      {Extended(), "Amt:", "Opacity", 40, PB_FALLOFF, 0.4f},
      {Extended(), "Refract Map/RayTrace IOR:", "", 2.4f, PB_IOR, 2.4f},
      {Extended(), "Size:", "Wire", 3.5f, PB_WIRE_SIZE, 3.5f},
      {Extended(), "Caustic:", "Raytrace Parameters", 0.0f, PB_CAUSTIC, 0.1f},  // its minimum
      {Extended(), "Distance:", "Shadow Attenuation", 120, PB_SHADOW_DISTANCE, 120.0f},
      {Extended(), "Power:", "Shadow Attenuation", 2.5f, PB_SHADOW_POWER, 2.5f},
      {Extended(), "Specular Multiplier:", "", -3, PB_SPECULAR_MULT, -3.0f},
      {Dynamics(), "Bounce Coefficient:", "", 0.5f, PB_BOUNCE, 0.5f},
      {Dynamics(), "Sliding Friction:", "", 0.75f, PB_SLIDING_FRICTION, 0.75f},
  };
  for (const Case& c : cases) {
    // The group tells controls apart that share a short label; an empty one searches by label
    // alone.
    auto* s = c.page->Get<Spinner>(c.label, c.group);
    ASSERT_NE(s, nullptr) << c.label;
    ASSERT_TRUE(s->Enter(c.typed)) << c.label;
    EXPECT_FLOAT_EQ(mtl->GetFloatParam(c.param, 0), c.value) << c.label;
  }
  // The friction typed in the last case, read back as property 3 of the dynamics interface.
  EXPECT_FLOAT_EQ(mtl->GetDynamicsProperty(0, 0, 3), 0.75f);
  // Check boxes and radio buttons of the Extended page.
  ASSERT_TRUE(Extended()->Get<CheckBox>("Use Caustic")->Click());
  EXPECT_TRUE(mtl->GetBoolParam(PB_USE_CAUSTIC, 0));
  ASSERT_TRUE(Extended()->Get<CheckBox>("Apply")->Click());
  EXPECT_TRUE(mtl->dimReflection);
  ASSERT_TRUE(Extended()->Get<CheckBox>("Reflect/Refract Material ID")->Click());
  EXPECT_EQ(mtl->mtlIdFlags, 1u);
  ASSERT_TRUE(Extended()->Get<RadioButton>("Out")->Click());
  EXPECT_TRUE(mtl->GetFalloffOut());
  ASSERT_TRUE(Extended()->Get<RadioButton>("Additive")->Click());
  EXPECT_EQ(mtl->GetTransparencyType(), TRANSP_ADDITIVE);
  ASSERT_TRUE(Extended()->Get<RadioButton>("Units")->Click());
  EXPECT_TRUE(mtl->GetWireUnits());
  ASSERT_TRUE(Basic()->Get<CheckBox>("2-Sided")->Click());
  EXPECT_TRUE(mtl->GetTwoSided());
  // The hidden iridescence group.
  EXPECT_FALSE(Extended()->Get<Spinner>("Thickness:")->IsVisible());
  // Map amounts: percent, bump and displacement signed.
  ASSERT_TRUE(Maps()->Get<Spinner>("Bump Amount")->Enter(-250));
  // The bump amount keeps its sign: -250 percent is -2.5. The diffuse amount below doesn't go
  // under zero, so the same input ends at 0.
  EXPECT_FLOAT_EQ(mtl->GetTexmapAmt(SLOT_BUMP, 0), -2.5f);
  ASSERT_TRUE(Maps()->Get<Spinner>("Diffuse Amount")->Enter(-250));
  EXPECT_FLOAT_EQ(mtl->GetTexmapAmt(SLOT_DIFFUSE, 0), 0.0f);
}

TEST_F(PanelTest, ParameterChangesFromElsewhereUpdateTheirControl) {
  Open();
  FramedArea* curve = panel->HighlightArea();
  const int redraws = curve->RedrawCount();
  // From here on the changes go to the material directly, not through a control, so the panel can
  // learn of them only by being notified.
  mtl->SetShinStr(0.25f, 0);
  EXPECT_EQ(Basic()->Get<Spinner>("Shin. Strength:")->GetIVal(), 25);
  EXPECT_GT(curve->RedrawCount(), redraws);
  mtl->SetDiffuse(Color(1, 0, 0), 0);
  EXPECT_EQ(Basic()->Get<ColorSwatch>("Diffuse")->GetColor(), Color(1, 0, 0));
  // The diffuse colour is the selected swatch, so the colour spinners have to follow it too.
  EXPECT_EQ(Basic()->Get<Spinner>("R", "Color")->GetIVal(), 255);
  // The falloff tells no dependent while the material is opaque, but its spinner follows.
  mtl->SetOpacFalloff(0.5f, 0);
  EXPECT_EQ(Extended()->Get<Spinner>("Amt:")->GetIVal(), 50);
  mtl->SetBoolParam(PB_BLURRY, 1, 0);
  EXPECT_TRUE(Extended()->Get<CheckBox>("Blurry Refl/Refr")->IsChecked());
  mtl->SetTwoSided(1);
  EXPECT_TRUE(Basic()->Get<CheckBox>("2-Sided")->IsChecked());
  mtl->SetSubTexmap(SLOT_SPECULAR, new CheckerTex());
  EXPECT_EQ(Basic()->Get<Button>("Specular Map")->Text(), "M");
  // A change written into the parameter block directly shows as well.
  mtl->pblock->SetValue(PB_SELF_ILLUM, 0, 0.7f);
  EXPECT_EQ(Basic()->Get<Spinner>("Self-Illumination:")->GetIVal(), 70);
}

TEST_F(PanelTest, KeyBracketsShowKeysAtTheEditorsTime) {
  // Must come before SetValue: on an animated parameter, writing at time 320 adds a key there and
  // leaves the value at 0 alone.
  mtl->pblock->Animate(PB_SHININESS);
  mtl->pblock->SetValue(PB_SHININESS, 320, 0.8f);  // keys at 0 and 320
  mtl->pblock->Animate(PB_DIFFUSE);
  mtl->pblock->SetValue(PB_DIFFUSE, 320, Color(1, 1, 1));
  Open();
  auto* shininess = Basic()->Get<Spinner>("Shininess:");
  auto* red = Basic()->Get<Spinner>("R", "Color");
  // Halfway between the keys the shininess is interpolated, (0.4 + 0.8) / 2 = 0.6, so the spinner
  // shows 60 without brackets. At 0 and 320 it shows the keyed values with brackets.
  const struct {
    TimeValue t;
    bool key;
    int value;
  } cases[] = {{0, true, 40}, {160, false, 60}, {320, true, 80}};
  for (const auto& c : cases) {
    editor.SetTime(c.t);
    EXPECT_EQ(shininess->KeyBrackets(), c.key) << c.t;
    EXPECT_EQ(shininess->GetIVal(), c.value) << c.t;
    EXPECT_EQ(red->KeyBrackets(), c.key) << c.t;  // the diffuse colour is selected
    EXPECT_FALSE(Basic()->Get<Spinner>("Opacity:")->KeyBrackets()) << c.t;
  }
  // A keyed map amount shows its brackets on the Maps page.
  mtl->SetSubTexmap(SLOT_BUMP, new CheckerTex());
  auto* amount = dynamic_cast<FloatControl*>(mtl->maps->slots[SLOT_BUMP].amountCtrl);
  ASSERT_NE(amount, nullptr);
  // The key is added on the controller itself, and just at 320, so time 0 must show no brackets.
  amount->AddKey(320, 0.5f);
  editor.SetTime(0);
  EXPECT_FALSE(Maps()->Get<Spinner>("Bump Amount")->KeyBrackets());
  editor.SetTime(320);
  EXPECT_TRUE(Maps()->Get<Spinner>("Bump Amount")->KeyBrackets());
  EXPECT_EQ(Maps()->Get<Spinner>("Bump Amount")->GetIVal(), 50);
  EXPECT_FALSE(Maps()->Get<Spinner>("Diffuse Amount")->KeyBrackets());
  editor.SetTime(0);
  // The colour spinners follow the selected swatch's parameter.
  ASSERT_TRUE(Basic()->Get<RadioButton>("Ambient")->Click());
  // The editor stands at time 0, where the diffuse colour has a key. The ambient colour isn't
  // animated, so the brackets must vanish with the change of swatch.
  EXPECT_FALSE(red->KeyBrackets());
  // Typing at the editor's time keys there.
  editor.SetTime(160);
  ASSERT_TRUE(shininess->Enter(50));
  EXPECT_TRUE(shininess->KeyBrackets());
  // The typed value replaces the interpolated 0.6 at 160, and the key at 0 keeps its 0.4.
  EXPECT_FLOAT_EQ(mtl->GetFloatParam(PB_SHININESS, 160), 0.5f);
  EXPECT_FLOAT_EQ(mtl->GetFloatParam(PB_SHININESS, 0), 0.4f);
}

TEST_F(PanelTest, ADragIsOneParamChangeUndoRecordAndACancelRestores) {
  Open();
  auto* shininess = Basic()->Get<Spinner>("Shininess:");
  ASSERT_TRUE(shininess->BeginDrag());
  // Two moves of 5 take the spinner from 40 to 50. They must end up in one undo record, not two.
  ASSERT_TRUE(shininess->DragBy(5));
  ASSERT_TRUE(shininess->DragBy(5));
  // The hold stays open from BeginDrag to EndDrag, which is what joins the moves.
  EXPECT_TRUE(TheHold().Holding());
  ASSERT_TRUE(shininess->EndDrag());
  EXPECT_THAT(TheHold().Records(), ElementsAre("Param Change"));
  EXPECT_FLOAT_EQ(mtl->GetFloatParam(PB_SHININESS, 0), 0.5f);
  ASSERT_TRUE(TheHold().Undo());
  EXPECT_FLOAT_EQ(mtl->GetFloatParam(PB_SHININESS, 0), 0.4f);
  EXPECT_EQ(shininess->GetIVal(), 40);

  // A cancelled colour drag leaves nothing to undo and the colour as it was.
  auto* diffuse = Basic()->Get<ColorSwatch>("Diffuse");
  ASSERT_TRUE(diffuse->BeginPick());
  ASSERT_TRUE(diffuse->PickColor(Color(0, 0, 1)));
  EXPECT_EQ(ColorOf(*mtl, PB_DIFFUSE), Color(0, 0, 1));
  // Passing false cancels. The blue was already written to the material while picking, so it has
  // to be rolled back.
  ASSERT_TRUE(diffuse->EndPick(false));
  EXPECT_EQ(ColorOf(*mtl, PB_DIFFUSE), Color(0.5f, 0.5f, 0.5f));
  EXPECT_FALSE(TheHold().Holding());
  // Empty, because the shininess record was undone above and the cancelled pick added none.
  EXPECT_TRUE(TheHold().Records().empty());

  // A kept RGB drag undoes in one step.
  auto* blue = Basic()->Get<Spinner>("B", "Color");
  ASSERT_TRUE(blue->BeginDrag());
  ASSERT_TRUE(blue->DragBy(20));
  ASSERT_TRUE(blue->EndDrag());
  EXPECT_THAT(TheHold().Records(), ElementsAre("Param Change"));
  // The spinner starts at 128 for 0.5 and moves by 20, so blue becomes 148 of 255.
  EXPECT_NEAR(ColorOf(*mtl, PB_DIFFUSE).b, 148.0f / 255.0f, 1e-6f);
  ASSERT_TRUE(TheHold().Undo());
  // Undo brings back the exact 0.5, not 128 / 255 = 0.502, which a restore through the spinner
  // would give.
  EXPECT_EQ(ColorOf(*mtl, PB_DIFFUSE), Color(0.5f, 0.5f, 0.5f));
  // Redo puts the dragged colour back, and the swatch shows it.
  ASSERT_TRUE(TheHold().Redo());
  EXPECT_NEAR(ColorOf(*mtl, PB_DIFFUSE).b, 148.0f / 255.0f, 1e-6f);
  EXPECT_NEAR(diffuse->GetColor().b, 148.0f / 255.0f, 1e-6f);
  ASSERT_TRUE(TheHold().Undo());
  EXPECT_EQ(ColorOf(*mtl, PB_DIFFUSE), Color(0.5f, 0.5f, 0.5f));

  // A record of a material deleted since restores nothing (and touches no freed memory).
  ASSERT_TRUE(shininess->BeginDrag());
  ASSERT_TRUE(shininess->DragBy(3));
  ASSERT_TRUE(shininess->EndDrag());
  Close();
  // The panel is closed first, so the undo record is the last thing that refers to the material.
  mtl.reset();
  // Undo still reports success: the record is there and is consumed, though it has no material to
  // restore.
  EXPECT_TRUE(TheHold().Undo());
}

TEST_F(PanelTest, TheMaterialGoingAwayLeavesThePanelHarmless) {
  Open();
  // Deletes the material while its panel is open, so the panel has to drop its pointer on its own.
  mtl.reset();
  EXPECT_EQ(panel->Material(), nullptr);
  panel->ReloadDialog();
  // The controls go on working by themselves and accept input, so each write must cope with a null
  // material.
  EXPECT_TRUE(Basic()->Get<Spinner>("Shininess:")->Enter(10));  // nothing to write, no harm
  EXPECT_TRUE(Basic()->Get<DropDown>("Shading:")->Choose("Metal"));
  Close();
}

}  // namespace
}  // namespace veltra::material::test
