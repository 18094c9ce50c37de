// The host's headless control model and its services: controls as code and users operate them,
// rollup pages, modal dialogs answered through the interaction service, pick mode, undo.
#include "host/ui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/mtl.h"
#include "host/node.h"
#include "veltra_test/host_capture.h"

namespace {

using veltra::test::HostCaptureTest;

// A page whose procedure records the events it gets.
struct Recorder {
  std::vector<std::string> events;
  ControlProc Proc() {
    // The lambda captures this, so the Recorder must stay alive and in place for as long as a page
    // holds the procedure.
    return [this](ControlHost&, const UiEvent& e) {
      // Indexed by the event's type value, so the order of the names has to follow the UiEvent
      // enumeration.
      static const char* names[] = {"init",        "destroy", "changed",  "drag-begin", "drag-end",
                                    "drag-cancel", "clicked", "selected", "dropped",    "mouse"};
      std::string s = names[e.type];
      // A control's label follows a colon and a plus marks an event sent during a drag, as in
      // "changed:Float+".
      if (e.control) s += ":" + e.control->Label();
      if (e.dragging) s += "+";
      events.push_back(s);
    };
  }
};

class Ui : public HostCaptureTest {
 protected:
  Recorder rec;  // outlives the pages, whose Destroy it records
  // Members are destroyed in reverse order, so declaring this after rec makes the pages go while
  // the recorder still exists.
  RollupWindow rollup;
};

TEST_F(Ui, SpinnersClampRoundScaleAndDrag) {
  RollupPage* p = rollup.AddRollupPage(
      1, "P",
      [](ControlHost& h) {
        h.AddSpinner(10, "Int", "", Spinner::Int)->SetLimits(1, 16);
        Spinner* f = h.AddSpinner(11, "Float", "", Spinner::Float);
        f->SetLimits(0.01f, 10000);
        f->SetScale(0.1f);
        f->SetAutoScale(true);
      },
      rec.Proc());
  Spinner* i = p->Get<Spinner>("Int");
  Spinner* f = p->Get<Spinner>("Float");
  // Int spinners round to the nearest whole number, 7.6 to 8, and then keep within the limits, so
  // 99 becomes 16.
  i->SetValue(7.6f);
  EXPECT_EQ(i->GetIVal(), 8);
  i->SetValue(99);
  EXPECT_EQ(i->GetIVal(), 16);
  // A typed value out of range is accepted and clamped rather than refused.
  EXPECT_TRUE(i->Enter(-5));
  EXPECT_EQ(i->GetIVal(), 1);
  // Automatic scaling: a step is a hundredth of the value, never below the scale.
  EXPECT_FLOAT_EQ(f->StepAt(2), 0.1f);
  // A hundredth of 500 is 5; at 2 it would be 0.02, so the scale of 0.1 takes over.
  EXPECT_FLOAT_EQ(f->StepAt(500), 5.0f);
  f->SetValue(500);
  rec.events.clear();
  ASSERT_TRUE(f->BeginDrag());
  f->DragBy(2);
  // The step is worked out afresh for each unit of the drag: 500 + 5 = 505, then 505 + 5.05 =
  // 510.05.
  EXPECT_NEAR(f->GetFVal(), 510.05f, 0.01f);
  ASSERT_TRUE(f->EndDrag(false));  // cancelled: back where it began
  EXPECT_FLOAT_EQ(f->GetFVal(), 500);
  // Cancelling sends a change for the restored value, already without the drag mark, and only then
  // the cancel event.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"drag-begin:Float+", "changed:Float+",
                                                  "changed:Float", "drag-cancel:Float"}));
  // Setters send nothing; a disabled spinner refuses the user unless forced.
  rec.events.clear();
  f->SetValue(3);
  f->Disable();
  EXPECT_FALSE(f->Enter(4));
  EXPECT_FALSE(f->BeginDrag());
  EXPECT_TRUE(f->Enter(4, true));
  EXPECT_EQ(rec.events, (std::vector<std::string>{"changed:Float"}));
  f->SetKeyBrackets(true);
  EXPECT_TRUE(f->KeyBrackets());
}

TEST_F(Ui, ChoiceControlsFieldsAndFinding) {
  RollupPage* p = rollup.AddRollupPage(
      1, "P",
      [](ControlHost& h) {
        h.AddRadioButton(1, "A", "G1");
        h.AddRadioButton(2, "B", "G1");
        h.AddRadioButton(3, "A", "G2");
        DropDown* d = h.AddDropDown(4, "", "G2");
        d->AddItem("x");
        d->AddItem("y");
        h.AddNumberField(5, "N", "");
        h.AddCheckBox(6, "Apply", "G1");
        h.AddCheckBox(7, "Apply", "G2");
      },
      rec.Proc());
  // Same labels in different groups are told apart by the group.
  EXPECT_EQ(p->Get<CheckBox>("Apply", "G2")->Id(), 7);
  // Without a group the first match in creation order wins, which is the box with id 6.
  EXPECT_EQ(p->Get<CheckBox>("Apply")->Id(), 6);
  EXPECT_EQ(p->Get<CheckBox>("A"), nullptr);  // wrong kind
  RadioButton* a1 = p->Get<RadioButton>("A", "G1");
  RadioButton* b1 = p->Get<RadioButton>("B", "G1");
  RadioButton* a2 = p->Get<RadioButton>("A", "G2");
  a1->SetCheck(true);
  a2->SetCheck(true);
  ASSERT_TRUE(b1->Click());
  EXPECT_FALSE(a1->IsChecked());  // only within its group
  EXPECT_TRUE(a2->IsChecked());
  DropDown* d = p->Get<DropDown>("", "G2");
  // With two items the valid indices are 0 and 1. Setting a position outside them clears the
  // selection, which reads as -1.
  d->SetCurSel(6);
  EXPECT_EQ(d->GetCurSel(), -1);
  // Choose, unlike SetCurSel, reports a bad index or an unknown text by returning false.
  EXPECT_FALSE(d->Choose(2));
  EXPECT_FALSE(d->Choose(std::string("z")));
  EXPECT_TRUE(d->Choose(std::string("y")));
  EXPECT_EQ(d->ValueText(), "y");
  NumberField* n = p->Get<NumberField>("N");
  // The field takes whole decimal numbers that fit in 32 unsigned bits. 4294967296 is one more
  // than the largest, and "12x" fails because the whole text must be a number.
  for (const char* bad : {"", "-1", "1.5", "4294967296", "12x"}) EXPECT_FALSE(n->Type(bad)) << bad;
  EXPECT_TRUE(n->Type("4294967295"));
  EXPECT_EQ(n->GetValue(), 4294967295u);
  EXPECT_EQ(rec.events.back(), "changed:N");
}

TEST_F(Ui, ButtonsSwatchesAreasAndImages) {
  ImageList images(16, 15);
  // Colours and mask both need 16 * 15 = 240 entries. The first image gets index 0; the second has
  // 3 entries, is refused with -1 and does not add to the count checked below.
  EXPECT_EQ(images.Add(std::vector<uint32_t>(16 * 15, 0xff0000), std::vector<uint8_t>(16 * 15, 1)),
            0);
  EXPECT_EQ(images.Add(std::vector<uint32_t>(3), std::vector<uint8_t>(3)), -1);
  RollupPage* p = rollup.AddRollupPage(
      1, "P",
      [&](ControlHost& h) {
        Button* pick = h.AddButton(1, "Pick Object", "", Button::Check);
        pick->SetHighlightColor(0xC0FFC0);
        Button* lock = h.AddButton(2, "Lock", "", Button::Check);
        lock->SetImage(&images, 0);
        Button* map = h.AddButton(3, "M", "");
        map->SetAcceptsDrops(true);
        map->SetTooltip("None");
        h.AddColorSwatch(4, "Diffuse", "");
        FramedArea* area = h.AddFramedArea(5, "Highlight", "", 4, 3);
        area->SetDrawProc([](FramedArea& a) { a.SetPixel(1, 2, 0x123456); });
      },
      rec.Proc());
  Button* pick = p->Get<Button>("Pick Object");
  // A button of the Check kind toggles with each click, so the second click releases it.
  ASSERT_TRUE(pick->Click());
  EXPECT_TRUE(pick->IsChecked());
  pick->Click();
  EXPECT_FALSE(pick->IsChecked());
  EXPECT_EQ(p->Get<Button>("Lock")->Images()->Count(), 1);
  Button* map = p->Get<Button>("M");
  INode node;
  // A drop needs both a node and a button that accepts drops; failing either, it is refused.
  EXPECT_FALSE(map->Drop(nullptr));
  EXPECT_TRUE(map->Drop(&node));
  EXPECT_FALSE(pick->Drop(&node));  // does not take drops
  EXPECT_EQ(rec.events.back(), "dropped:M");
  ColorSwatch* s = p->Get<ColorSwatch>("Diffuse");
  s->SetColor(Color(0.5f, 0.5f, 0.5f));
  // Colours picked between BeginPick and EndPick are provisional, and passing true to EndPick
  // keeps the last one.
  ASSERT_TRUE(s->BeginPick());
  s->PickColor(Color(1, 0, 0));
  s->EndPick(true);
  EXPECT_FLOAT_EQ(s->GetColor().r, 1.0f);
  FramedArea* a = p->Get<FramedArea>("Highlight");
  // The pixel appears only after this call, which runs the draw procedure set up with the area.
  a->Redraw();
  EXPECT_EQ(a->Pixel(1, 2), 0x123456u);
  // The area is 4 wide and 3 high, so x runs from 0 to 3. Reading outside gives 0.
  EXPECT_EQ(a->Pixel(4, 0), 0u);  // outside the area
  a->SetPixel(-1, 0, 1);          // ignored
}

TEST_F(Ui, RollupPagesOpenStateScrollAndDeletion) {
  int destroyed = 0;
  auto proc = [&](ControlHost& h, const UiEvent& e) {
    if (e.type == UiEvent::Destroy) ++destroyed;
  };
  RollupPage* a = rollup.AddRollupPage(10, "A", {}, proc);
  // The last argument makes the page start closed.
  RollupPage* b = rollup.AddRollupPage(11, "B", {}, proc, true);
  EXPECT_TRUE(a->IsOpen());
  EXPECT_FALSE(b->IsOpen());
  rollup.SetScrollPos(-4);
  EXPECT_EQ(rollup.GetScrollPos(), 0);
  rollup.SetScrollPos(120);
  EXPECT_EQ(rollup.GetScrollPos(), 120);
  rollup.DeleteRollupPage(a);
  // The pointer is stale by now; the count staying at 1 shows that no second Destroy event is
  // sent.
  rollup.DeleteRollupPage(a);  // gone already: ignored
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(rollup.FindPage("A"), nullptr);
  EXPECT_EQ(rollup.FindPage("B"), b);
  // The page has to go before the test ends: rollup belongs to the fixture and outlives destroyed,
  // which proc holds by reference.
  rollup.DeleteRollupPage(b);
  EXPECT_EQ(destroyed, 2);
}

TEST_F(Ui, ModalDialogsAreAnsweredByScript) {
  ScriptedInteraction script;
  // The script answers dialogs only while this scope object exists.
  InteractionScope scope(&script);
  // Each call builds a fresh dialog, hands back its end code through the reference and returns
  // Depth, read after Run but before the dialog is destroyed.
  auto run = [&](int& endedWith) {
    DialogWindow d(
        114, "Dialog",
        [](ControlHost& h) {
          h.AddSpinner(5, "Depth", "", Spinner::Int)->SetLimits(1, 9);
          h.AddButton(IDOK, "OK", "");
          h.AddButton(IDCANCEL, "Cancel", "");
        },
        [&](ControlHost& h, const UiEvent& e) {
          // Only OK ends the dialog from its own procedure, so a scripted Cancel click has no
          // effect by itself.
          if (e.type == UiEvent::Clicked && e.control && e.control->Id() == IDOK)
            static_cast<DialogWindow&>(h).End(IDOK);
        });
    endedWith = d.Run(GetCoreInterface()->GetMainWindow());
    return d.Get<Spinner>("Depth")->GetIVal();
  };
  int result = 0;
  // The function enters 4 before OK is answered, which is why the value returned by run is 4.
  script.OnDialog("Dialog", IDOK, [](DialogWindow& d) { d.Get<Spinner>("Depth")->Enter(4); });
  EXPECT_EQ(run(result), 4);
  EXPECT_EQ(result, IDOK);
  // The close box ends a dialog whose procedure does not end it. This procedure ignores Cancel,
  // so the dialog asks again; the script has no step left and the dialog is closed.
  script.OnDialog("Dialog", IDCLOSE);
  run(result);
  EXPECT_EQ(result, IDCANCEL);
  script.OnDialog("Dialog", IDCANCEL);
  run(result);
  EXPECT_EQ(result, IDCANCEL);
  // Only the last run adds an entry. Its Cancel step was used up without ending the dialog, and
  // the repeated question found no step.
  EXPECT_EQ(script.Unexpected(), std::vector<std::string>{"Dialog"});
  EXPECT_TRUE(script.Finished());
}

TEST_F(Ui, MessageBoxesGoThroughTheServiceAndThePolicyComesBack) {
  // This answer differs from the script's default of IDYES for a yes/no box, so each reply below
  // shows who gave it.
  host.AnswerMessageBoxes(IDNO);
  {
    ScriptedInteraction script;
    InteractionScope scope(&script);
    script.OnMessageBox("Lock Colors", IDNO).OnMessageBox("Warning", IDOK);
    EXPECT_EQ(MessageBox(nullptr, "Lock Diffuse and Specular?", "Lock Colors", MB_YESNO), IDNO);
    // Out of order: the next step is for "Warning"; this one gets the default answer.
    EXPECT_EQ(MessageBox(nullptr, "Replace?", "Replace with Veltra material ?", MB_YESNO), IDYES);
    EXPECT_EQ(script.Unexpected(), std::vector<std::string>{"Replace with Veltra material ?"});
    // The unmatched box did not use up the "Warning" step, which is still waiting.
    EXPECT_FALSE(script.Finished());
    // Core dialogs too.
    script.OnDialog("Select Standard Material", IDCANCEL);
    ModalDialog d;
    d.title = "Select Standard Material";
    EXPECT_EQ(RunModalDialog(nullptr, d), IDCANCEL);
  }
  // The capture's own policy is back.
  EXPECT_EQ(MessageBox(nullptr, "t", "c", MB_YESNO), IDNO);
  // The capture also counts the two boxes the script answered; the modal dialog is not among them.
  EXPECT_EQ(host.MessageBoxes().size(), 3u);
}

TEST_F(Ui, MaterialBrowserAndFileSelector) {
  EXPECT_EQ(BrowseForMaterial("Browse"), nullptr);  // no service: cancelled
  ScriptedInteraction script;
  InteractionScope scope(&script);
  BitmapInfo bi;
  // A script is installed but has no file step, so the selection counts as cancelled.
  EXPECT_FALSE(SelectImageFile(bi, "Select Image to Render Over"));
  script.OnSelectFile("/tmp/a.png");
  EXPECT_TRUE(SelectImageFile(bi, "Select Image to Render Over"));
  EXPECT_EQ(bi.name, "/tmp/a.png");
}

TEST_F(Ui, PickModeFiltersPicksAndEnds) {
  struct Mode : PickModeCallback {
    INode* refuse = nullptr;
    std::vector<INode*> picked;
    int entered = 0, exited = 0;
    // A refused node makes PickNode return false but leaves the mode active, so the next pick can
    // still succeed.
    bool Filter(INode* n) override { return n != refuse; }
    bool Pick(INode* n) override {
      picked.push_back(n);
      // Returning true ends the mode after this pick, which clears the active mode and calls
      // ExitMode once.
      return true;
    }
    void EnterMode() override { ++entered; }
    void ExitMode() override { ++exited; }
  } mode;
  INode a, b;
  mode.refuse = &a;
  EXPECT_FALSE(PickNode(&b));  // no mode
  SetPickMode(&mode);
  EXPECT_EQ(ActivePickMode(), &mode);
  EXPECT_FALSE(PickNode(&a));
  EXPECT_TRUE(PickNode(&b));
  EXPECT_EQ(mode.picked, std::vector<INode*>{&b});
  EXPECT_EQ(ActivePickMode(), nullptr);
  EXPECT_EQ(mode.entered, 1);
  EXPECT_EQ(mode.exited, 1);
}

TEST_F(Ui, UndoRecordsAcceptCancelAndUndo) {
  UndoHold& hold = TheHold();
  // The hold is shared between tests, so each starts from an empty one. The closing Clear matters
  // as well, since records refer to the test's local variables.
  hold.Clear();
  int value = 1;
  hold.Begin();
  // The old value is copied when the lambda is created, so Put has to come before the change it
  // protects.
  hold.Put([&value, old = value] { value = old; });
  value = 2;
  // Cancel runs the restore functions and keeps no record, so nothing is left to undo.
  hold.Cancel();
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(hold.Records().empty());
  hold.Begin();
  hold.Put([&value, old = value] { value = old; });
  value = 3;
  hold.Accept("Param Change");
  EXPECT_EQ(hold.Records(), std::vector<std::string>{"Param Change"});
  EXPECT_TRUE(hold.Undo());
  EXPECT_EQ(value, 1);
  EXPECT_FALSE(hold.Undo());
  hold.Put([] {});  // outside a record: ignored
  hold.Clear();
}

TEST_F(Ui, RedoPutsBackWhatUndoRestoredUntilANewRecordIsKept) {
  UndoHold& hold = TheHold();
  hold.Clear();
  int a = 1, b = 10;
  // Works in two stages: calling the outer function takes a snapshot of the current value, and the
  // function it returns puts that snapshot back. Taking a fresh snapshot at undo time is what
  // makes a redo possible.
  auto state = [](int& v) {
    return [&v]() -> std::function<void()> {
      const int saved = v;
      return [&v, saved] { v = saved; };
    };
  };
  hold.Begin();
  hold.PutState(state(a));
  hold.PutState(state(b));
  a = 2;
  b = 20;
  hold.Accept("Param Change");
  hold.Begin();
  hold.PutState(state(a));
  a = 3;
  hold.Accept("Param Change");
  EXPECT_FALSE(hold.Redo());  // nothing undone yet
  // The two undos take a from 3 to 2 to 1, while b goes from 20 to 10 with the second, which
  // reverts the record holding both.
  ASSERT_TRUE(hold.Undo());
  ASSERT_TRUE(hold.Undo());
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 10);
  EXPECT_EQ(hold.RedoRecords().size(), 2u);
  ASSERT_TRUE(hold.Redo());
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 20);
  ASSERT_TRUE(hold.Redo());
  EXPECT_EQ(a, 3);
  EXPECT_FALSE(hold.Redo());
  // Redone records undo again, and a new record drops what could be redone.
  ASSERT_TRUE(hold.Undo());
  EXPECT_EQ(a, 2);
  hold.Begin();
  hold.PutState(state(b));
  b = 30;
  hold.Accept("Param Change");
  // The dropped record was the step of a from 2 to 3, so a stays at 2 from here on.
  EXPECT_TRUE(hold.RedoRecords().empty());
  EXPECT_FALSE(hold.Redo());
  // A record with a plain restore undoes but cannot be redone.
  hold.Begin();
  // Put supplies only the way back to 2; nothing can capture the 4 for a later redo.
  hold.Put([&a, old = a] { a = old; });
  a = 4;
  hold.Accept("Param Change");
  ASSERT_TRUE(hold.Undo());
  EXPECT_EQ(a, 2);
  EXPECT_FALSE(hold.Redo());
  EXPECT_EQ(a, 2);
  hold.Clear();
}

TEST_F(Ui, TheMaterialEditorPostsSubMapRequestsAndUsesTheCoreSlots) {
  MaterialEditor editor;
  editor.GoToSubMap(nullptr, 12);
  // The request is queued for the caller to inspect, even though the map passed is null.
  ASSERT_EQ(editor.SubMapRequests().size(), 1u);
  EXPECT_EQ(editor.SubMapRequests()[0].slot, 12);
  // The slots belong to the core interface, not to this editor, so the old content is kept and put
  // back at the end.
  MtlBase* before = editor.GetMtlSlot(23);
  editor.PutMtlToMtlEditor(nullptr, 23);
  EXPECT_EQ(GetCoreInterface()->GetMtlSlot(23), nullptr);
  editor.PutMtlToMtlEditor(before, 23);
}

// A map with a panel of one page, to see the editor create, move and delete panels.
struct PanelMap : Texmap {
  struct Dlg : MtlParamDlg {
    Dlg(PanelMap* m, MaterialEditor* e) : map(m), editor(e) {
      // The page added here is removed by the destructor, which therefore needs the editor and its
      // rollup to be alive still.
      page = e->Rollup()->AddRollupPage(1, "Map", {}, {});
    }
    ~Dlg() override {
      editor->Rollup()->DeleteRollupPage(page);
      ++map->deleted;
    }
    MtlBase* GetThing() override { return map; }
    void SetTime(TimeValue t) override { map->time = t; }
    void ReloadDialog() override {}
    PanelMap* map;
    MaterialEditor* editor;
    RollupPage* page;
  };
  void Update(TimeValue, Interval&) override {}
  void Reset() override {}
  Interval Validity(TimeValue) override { return FOREVER; }
  AColor EvalColor(ShadeContext&) override { return AColor(); }
  // The editor takes over the new panel and deletes it when it shows another map or goes away
  // itself.
  MtlParamDlg* CreateParamDlg(HWND, MaterialEditor* e) override { return new Dlg(this, e); }
  int deleted = 0;
  TimeValue time = 0;
};

TEST_F(Ui, TheMaterialEditorMakesMovesAndDeletesPanels) {
  // Declared outside the editor's block because a panel's destructor writes to its map's counter,
  // the last time while the editor is being destroyed.
  PanelMap a, b;
  {
    MaterialEditor editor;
    ASSERT_NE(editor.Show(&a), nullptr);
    EXPECT_EQ(editor.Panel()->GetThing(), &a);
    EXPECT_EQ(editor.Rollup()->Pages().size(), 1u);
    editor.SetTime(320);
    EXPECT_EQ(a.time, 320);
    editor.Show(&b);
    EXPECT_EQ(a.deleted, 1);
    // Still one page: the panel of a removed its own when b was shown.
    EXPECT_EQ(editor.Rollup()->Pages().size(), 1u);
    EXPECT_EQ(editor.Shown(), &b);
  }
  EXPECT_EQ(b.deleted, 1);  // the editor going away deletes the panel it shows
}

}  // namespace
