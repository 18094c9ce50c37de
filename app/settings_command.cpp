/*
 * Lists a renderer's settings dialog as text or JSON, and applies name=value edits by working the
 * dialog's live controls rather than writing the settings directly. The renderer builds its pages
 * into a window held by Panel. CliInteraction answers whatever dialogs and file selectors those
 * pages open. Reading copies the live controls into ControlView and PageView, which the printers
 * then use without touching the dialog. RunSettings loads the scene, creates its renderer, applies
 * the scene's settings and then the edits, and only then opens a fresh Panel to describe the
 * result. Warnings and refusals go to err, so out carries nothing but the listing.
 */
#include "settings_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/ui.h"
#include "job.h"
#include "loaders/scene_error.h"
#include "loaders/scene_loader.h"

namespace fs = std::filesystem;

namespace veltra::app {

namespace {

// ---------------------------------------------------------------------------------------------
// What the dialog shows, as plain data

struct ControlView {
  // Holds copies rather than pointers, because a dialog's controls are read while it is being
  // answered and the view is used after it has closed.
  ControlKind kind = ControlKind::Label;
  std::string label, group, value, setting, tooltip;
  bool inverted = false, enabled = true, visible = true, checked = false, opensDialog = false;
  bool isFloat = false;
  // These bounds, like isFloat, are filled in for spinners only; other kinds leave them at 0.
  float min = 0, max = 0, step = 0;
  std::vector<std::string> items;
  // For a drop-down, values[i] is the setting's number for items[i], and the list may be shorter
  // than items. For a radio button, the front value is the one that button stands for.
  std::vector<double> values;
  std::string held;  // a selected radio button: the renderer's value when the dialog shows another
};

struct PageView {
  std::string title;
  int templateId = 0;
  bool open = true;
  // Empty for a rollup page. Everything below tells pages from dialogs by this test alone.
  std::string openedBy;  // a dialog: the button that opens it and its page
  std::vector<ControlView> controls;
};

// Copies the fields common to all controls first, then adds what the concrete class offers. Check
// boxes and number fields need no branch, since their state travels as text in value.
ControlView ViewOf(const CustomControl& c) {
  ControlView v;
  v.kind = c.Kind();
  v.label = c.Label();
  v.group = c.Group();
  v.value = c.ValueText();
  v.setting = c.Setting();
  v.inverted = c.SettingInverted();
  v.values = c.SettingValues();
  v.tooltip = c.Tooltip();
  v.enabled = c.IsEnabled();
  v.visible = c.IsVisible();
  if (auto* s = dynamic_cast<const Spinner*>(&c)) {
    v.isFloat = s->SpinnerType() == Spinner::Float;
    v.min = s->Min();
    v.max = s->Max();
    v.step = s->Scale();
  } else if (auto* d = dynamic_cast<const DropDown*>(&c)) {
    v.items = d->Items();
  } else if (auto* r = dynamic_cast<const RadioButton*>(&c)) {
    v.checked = r->IsChecked();
  } else if (auto* b = dynamic_cast<const Button*>(&c)) {
    v.opensDialog = b->OpensDialog();
    // Replaces the value text taken above: only a check-type button has a state worth showing, so
    // other buttons show an empty value.
    v.value = b->ButtonType() == Button::Check ? b->ValueText() : "";
  }
  return v;
}

PageView ViewOf(const ControlHost& host, bool open) {
  PageView p;
  p.title = host.Title();
  p.templateId = host.TemplateId();
  p.open = open;
  for (CustomControl* c : host.Controls()) p.controls.push_back(ViewOf(*c));
  return p;
}

// The CLI's answers while it reads or edits the dialog: live dialogs get the queued action and
// its button (reading: Cancel), file selectors the queued name; message boxes the defaults.
class CliInteraction : public InteractionService {
 public:
  // Called while the button click that opened the dialog is still running; its result is the
  // dialog's answer. Unset means cancel, so a dialog nobody prepared for changes nothing through
  // OK.
  std::function<int(DialogWindow&)> onDialog;
  std::string file;
  int AnswerDialog(DialogWindow& d) override { return onDialog ? onDialog(d) : IDCANCEL; }
  bool SelectFile(const std::string& title, std::string& path) override {
    // No queued name counts as the user cancelling the selector, which is what happens while the
    // dialog is merely being read.
    if (file.empty()) return false;
    path = file;
    return true;
  }
};

// Reads every page of the panel and the dialogs its buttons open (each opened and cancelled).
std::vector<PageView> ReadDialog(RenderParamsWindow& window, CliInteraction& cli) {
  // Pages and dialogs are collected apart so that the result lists the pages first, in panel
  // order, and the dialogs after them. The cli passed in must be the active interaction service,
  // or the clicks below would not reach its handler.
  std::vector<PageView> out;
  std::vector<PageView> dialogs;
  for (RollupPage* page : window.Rollup()->Pages()) {
    out.push_back(ViewOf(*page, page->IsOpen()));
    for (CustomControl* c : page->Controls()) {
      auto* b = dynamic_cast<Button*>(c);
      if (!b || !b->OpensDialog()) continue;
      cli.onDialog = [&](DialogWindow& d) {
        PageView v = ViewOf(d, true);
        // The label comes first and in quotes because DialogButtonOf matches the start of this
        // text to find the button again.
        v.openedBy = "\"" + b->Label() + "\" on \"" + page->Title() + "\"";
        dialogs.push_back(std::move(v));
        return IDCANCEL;
      };
      b->Click(true);
      // The handler captures locals by reference, so it must be gone before they are. This also
      // means ReadDialog discards any handler the caller had set on cli.
      cli.onDialog = {};
    }
  }
  out.insert(out.end(), dialogs.begin(), dialogs.end());
  return out;
}

// Keeps a renderer's dialog open for the lifetime of the object. Member order matters: scope takes
// the address of cli, so cli is declared before it and outlives it.
struct Panel {
  explicit Panel(Renderer& r, int outputHeight) : renderer(r), scope(&cli) {
    // The height is handed over before the renderer creates its pages, so it is already in place
    // when they are built.
    window.SetOutputHeight(outputHeight);
    dlg = r.CreateParamDialog(&window, 0);
  }
  ~Panel() {
    // Runs before the members are destroyed, so the dialog goes while its window and the
    // interaction scope still exist. Deleting it does not accept it; edits are stored only by an
    // explicit AcceptParams.
    if (dlg) dlg->DeleteThis();
  }
  Renderer& renderer;
  RenderParamsWindow window;
  CliInteraction cli;
  InteractionScope scope;
  // Owned here and released through DeleteThis. Null when the renderer offers no dialog, so users
  // of Panel test it first.
  RendParamDlg* dlg = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Edits through the dialog

std::string Num(double v) {
  // %g keeps six significant digits and drops trailing zeros: 5 gives "5", 0.50 gives "0.5",
  // 1234567 gives "1.23457e+06". Describe compares this text with the renderer's stored value.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// The live control of a setting on the pages (a value control before a button that sets it).
CustomControl* ControlOf(RenderParamsWindow& window, const std::string& name) {
  CustomControl* button = nullptr;
  for (RollupPage* page : window.Rollup()->Pages())
    for (CustomControl* c : page->Controls()) {
      if (c->Setting() != name) continue;
      // Any control other than a button wins at once. The first matching button is only
      // remembered, and is returned if the whole panel holds nothing better.
      if (c->Kind() != ControlKind::Button) return c;
      if (!button) button = c;
    }
  return button;
}

// The button that opens the dialog holding the setting, if a dialog holds it.
Button* DialogButtonOf(RenderParamsWindow& window, CliInteraction& cli, const std::string& name) {
  // Opens and cancels every dialog to learn which one holds the setting, then looks up the live
  // button, since the views hold no pointers. The quotes in the comparison keep a button "Edit"
  // from matching a dialog opened by "Edit all".
  for (const PageView& v : ReadDialog(window, cli)) {
    if (v.openedBy.empty()) continue;
    for (const ControlView& c : v.controls)
      if (c.setting == name)
        for (RollupPage* page : window.Rollup()->Pages())
          for (CustomControl* b : page->Controls())
            if (auto* button = dynamic_cast<Button*>(b);
                button && button->OpensDialog() && v.openedBy.find("\"" + b->Label() + "\"") == 0)
              return button;
  }
  return nullptr;
}

// Puts the value into the control as a user would. False with a reason.
bool Operate(CustomControl* c, double v, const std::string& text, const std::string& name,
             CliInteraction& cli, std::string& why) {
  if (auto* s = dynamic_cast<Spinner*>(c)) {
    // The value has already passed the scratch renderer's check; the spinner may have limits of
    // its own, and both must hold.
    if (v < s->Min() || v > s->Max()) {
      why = name + ": " + text + " is outside the range " + Num(s->Min()) + ".." + Num(s->Max());
      return false;
    }
    return s->Enter(float(v), true);
  }
  if (auto* b = dynamic_cast<CheckBox*>(c)) {
    // Turns the setting's value into the box's state. For an inverted setting, 1 means unchecked:
    // (1 != 0) != true is false. The box is clicked only if it differs, because a click toggles
    // it.
    const bool want = (v != 0) != c->SettingInverted();
    return b->IsChecked() == want || b->Click(true);
  }
  if (auto* n = dynamic_cast<NumberField*>(c)) return n->Type(text, true);
  if (auto* d = dynamic_cast<DropDown*>(c)) {
    const auto& values = c->SettingValues();
    // Maps the value to a list position by exact comparison: with values 1, 2, 5, the value 5
    // chooses entry 2. An entry that is already selected is left alone, so no change is triggered.
    for (size_t i = 0; i < values.size(); ++i)
      if (values[i] == v) return d->GetCurSel() == int(i) ? true : d->Choose(int(i), true);
    why = name + ": " + text + " has no entry in the render dialog's list (";
    for (size_t i = 0; i < values.size() && i < d->Items().size(); ++i)
      why += (i ? ", " : "") + Num(values[i]) + " " + d->Items()[i];
    why += ")";
    return false;
  }
  if (auto* r = dynamic_cast<RadioButton*>(c)) {
    // c is just the first button found for the setting. The one to click is the button in the same
    // group, on the same page or dialog, whose front value equals v.
    for (CustomControl* o : c->Host()->Controls())
      if (auto* rr = dynamic_cast<RadioButton*>(o); rr && o->Group() == c->Group() &&
                                                    !o->SettingValues().empty() &&
                                                    o->SettingValues().front() == v)
        return rr->Click(true);
    (void)r;
    why = name + ": " + text + " is none of the dialog's choices";
    return false;
  }
  if (auto* b = dynamic_cast<Button*>(c)) {  // a button that asks for a file
    // The name is queued for this one click, during which the button's file selector picks it up,
    // and is cleared afterwards so that later selectors are cancelled again.
    cli.file = text;
    const bool ok = b->Click(true);
    cli.file.clear();
    return ok;
  }
  why = name + ": the render dialog cannot set it";
  return false;
}

// The value a control shows for its setting, as a number (NaN when it shows none).
double Shown(RenderParamsWindow& window, const std::string& name) {
  // Looks at the pages only. A setting that lives in a button's dialog gives NaN here, and so is
  // left out of the coupling check in ApplySettingsThroughDialog.
  CustomControl* c = ControlOf(window, name);
  if (!c) return NAN;
  if (auto* s = dynamic_cast<Spinner*>(c))
    return s->SpinnerType() == Spinner::Int ? s->GetIVal() : s->GetFVal();
  // The inverse of the rule in Operate: an unchecked box with an inverted setting reads as 1.
  if (auto* b = dynamic_cast<CheckBox*>(c)) return (b->IsChecked() != c->SettingInverted()) ? 1 : 0;
  if (auto* n = dynamic_cast<NumberField*>(c)) return n->GetValue();
  if (auto* d = dynamic_cast<DropDown*>(c)) {
    const int i = d->GetCurSel();
    // With no selection, or an entry that has no value, there is no number to report.
    return i >= 0 && i < int(c->SettingValues().size()) ? c->SettingValues()[size_t(i)] : NAN;
  }
  // ControlOf returns the group's first button, which need not be the selected one, so the whole
  // group is searched for the checked button.
  if (c->Kind() == ControlKind::RadioButton)
    for (CustomControl* o : c->Host()->Controls())
      if (auto* r = dynamic_cast<RadioButton*>(o); r && o->Group() == c->Group() && r->IsChecked())
        return o->SettingValues().empty() ? NAN : o->SettingValues().front();
  return NAN;
}

// Returns false so that callers can report and leave in one statement; a null error drops the
// message.
bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

}  // namespace

// Works in two phases. Each edit is checked on a scratch renderer and then entered into the open
// dialog; after the loop the dialog is accepted and whatever it cannot edit is set by name. An
// edit refused inside the loop returns before the accept. Without named parameters, a dialog or a
// scratch renderer, all settings go to ApplyRendererSettings instead.
bool ApplySettingsThroughDialog(Renderer& renderer, const std::vector<RendererSetting>& settings,
                                int outputHeight, std::string* error) {
  if (settings.empty()) return true;
  auto* names = static_cast<IParameterNames*>(renderer.GetInterface(I_PARAMETER_NAMES));
  if (!names) return ApplyRendererSettings(renderer, settings, error);
  Panel panel(renderer, outputHeight);
  if (!panel.dlg) return ApplyRendererSettings(renderer, settings, error);
  // A scratch renderer of the same class checks each value's form and range, with the
  // renderer's own messages, before the dialog sees it.
  Animatable* made = ClassDirectory::Instance().Create(RENDERER_CLASS_ID, renderer.ClassID());
  RendererPtr scratch(static_cast<Renderer*>(made));
  auto* check =
      scratch ? static_cast<IParameterNames*>(scratch->GetInterface(I_PARAMETER_NAMES)) : nullptr;
  if (!check) return ApplyRendererSettings(renderer, settings, error);

  const std::string kMethod = "renderMethod";
  // The method held before any edit. Accepting the dialog can store the method it derives, so this
  // is needed to put the old one back.
  std::string before;
  names->GetParameter(kMethod.c_str(), before);
  const RendererSetting* method = nullptr;
  bool cameraEdited = false;
  std::vector<RendererSetting> byName;  // settings without a control
  struct Kept {
    const RendererSetting* set;
    double value;
  };
  std::vector<Kept> kept;
  for (const RendererSetting& s : settings) {
    std::string why, text;
    if (!check->SetParameter(s.name.c_str(), s.value.c_str(), why))
      return Fail(error, s.place + ": " + why);
    // Reads the value back in the renderer's own spelling, so the controls and messages below use
    // that text and not what was typed.
    check->GetParameter(s.name.c_str(), text);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (s.name == kMethod) {
      // Held back until the dialog is accepted, because the method depends on camera settings that
      // may come later in the list. If it is given more than once, the last one counts.
      method = &s;
      continue;
    }
    if (s.name == "cameraType" || s.name == "depthOfField") cameraEdited = true;
    CustomControl* c = ControlOf(panel.window, s.name);
    bool done = false;
    if (c) {
      if (!Operate(c, v, text, s.name, panel.cli, why)) return Fail(error, s.place + ": " + why);
      done = true;
    } else if (Button* opener = DialogButtonOf(panel.window, panel.cli, s.name)) {
      bool operated = false;
      // Set only now because DialogButtonOf reads all dialogs and clears the handler when it is
      // done. The dialog is confirmed only if its control took the value; otherwise it is
      // cancelled and why holds the reason.
      panel.cli.onDialog = [&](DialogWindow& d) {
        for (CustomControl* dc : d.Controls())
          if (dc->Setting() == s.name) {
            operated = Operate(dc, v, text, s.name, panel.cli, why);
            break;
          }
        return operated ? IDOK : IDCANCEL;
      };
      opener->Click(true);
      panel.cli.onDialog = {};
      if (!operated) return Fail(error, s.place + ": " + why);
      done = true;
    }
    if (!done) {
      byName.push_back(s);
      continue;
    }
    // An earlier edit that this one's coupling changed cannot be kept.
    for (const Kept& k : kept) {
      // Example: edit 1 sets A and the panel shows 1; edit 2 sets B, whose coupling turns A to 0.
      // Now 0 differs from the kept 1, so edit 2 is refused rather than silently undoing edit 1.
      const double now = Shown(panel.window, k.set->name);
      if (!std::isnan(now) && now != k.value && k.set->name != s.name)
        return Fail(error, s.place + ": the render dialog couples " + s.name + " with " +
                               k.set->name + ": " + s.name + " " + text + " changes " +
                               k.set->name + " to " + Num(now) + ", not the " + Num(k.value) +
                               " of " + k.set->place);
    }
    // A setting given twice is no conflict: the later value replaces the earlier one as the value
    // to protect.
    std::erase_if(kept, [&](const Kept& k) { return k.set->name == s.name; });
    // Keeps what the control shows, not v. A spinner stores a float, so 0.1 reads back as about
    // 0.1000000015, and comparing that with the double would report a change nobody made.
    kept.push_back({&s, Shown(panel.window, s.name)});
  }
  // What the dialog makes of the method after all edits, read while its controls still show it,
  // for the message below.
  const double derived = Shown(panel.window, kMethod);
  // From here on a refusal leaves the dialog's values already accepted, so a caller that gets
  // false should not go on using this renderer.
  panel.dlg->AcceptParams();
  std::string why;
  if (method) {
    // The render method has no control a user can change: it follows the camera and depth of
    // field. Traced primary rays ("None", 5) go with every camera; the first-hit buffers only with
    // the standard camera without depth of field.
    std::string camera, dof, value;
    names->GetParameter("cameraType", camera);
    names->GetParameter("depthOfField", dof);
    check->GetParameter(kMethod.c_str(), value);
    if (value != "5" && (camera != "1" || dof != "0"))
      return Fail(error,
                  method->place +
                      ": the render dialog couples renderMethod with cameraType and depthOfField: "
                      "renderMethod " +
                      value + " needs cameraType 1 and depthOfField 0 (here cameraType " + camera +
                      ", depthOfField " + dof + ", for which the dialog sets renderMethod " +
                      Num(derived) + ")");
    // Has to follow AcceptParams, which would otherwise store the dialog's own choice over this
    // one.
    if (!names->SetParameter(kMethod.c_str(), value.c_str(), why))
      return Fail(error, method->place + ": " + why);
  } else if (!cameraEdited) {
    // Edits that leave the camera alone leave the method as it was.
    names->SetParameter(kMethod.c_str(), before.c_str(), why);
  }
  // Set in the order given, stopping at the first refusal; the ones before it stay set.
  for (const RendererSetting& s : byName)
    if (!names->SetParameter(s.name.c_str(), s.value.c_str(), why))
      return Fail(error, s.place + ": " + why);
  return true;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Printing

std::string RangeOf(const ControlView& c) {
  // An int spinner gives "0..10", a float one "0..1 step 0.01". A drop-down shows its first and
  // last value, so 1, 2, 5 reads "1..5"; the entries line in PrintText gives the full list.
  switch (c.kind) {
    case ControlKind::Spinner:
      return Num(c.min) + ".." + Num(c.max) + (c.isFloat ? " step " + Num(c.step) : "");
    case ControlKind::CheckBox:
      return "on/off";
    case ControlKind::NumberField:
      return "0..4294967295";
    case ControlKind::DropDown:
      return c.values.empty() ? "" : Num(c.values.front()) + ".." + Num(c.values.back());
    default:
      return "";
  }
}

std::string LabelOf(const ControlView& c) {
  if (!c.label.empty()) return c.label;
  if (c.kind == ControlKind::DropDown) return "(list)";
  return "(text)";
}

std::string ValueOf(const ControlView& c) {
  if (c.kind == ControlKind::RadioButton) return c.checked ? "(*)" : "( )";
  if (c.kind == ControlKind::Label) return "\"" + c.value + "\"";
  return c.value;
}

// A radio button names the value it stands for, as in "name = 2", because several buttons share
// one setting; a button reads "sets name".
std::string SettingOf(const ControlView& c) {
  if (c.setting.empty()) return "";
  std::string s = c.setting;
  if (c.kind == ControlKind::RadioButton && !c.values.empty()) s += " = " + Num(c.values.front());
  if (c.inverted) s += " (shown inverted)";
  if (c.kind == ControlKind::Button) s = "sets " + s;
  return s;
}

std::string Pad(const std::string& s, size_t n) {
  // The labels hold one two-byte character (an acute accent); pad by what the terminal shows.
  size_t shown = 0;
  for (unsigned char ch : s)
    if ((ch & 0xC0) != 0x80) ++shown;
  // Text that fills or exceeds the column still gets one space, so neighbouring columns never run
  // together. Counting skips UTF-8 continuation bytes: "é" is two bytes but one column, so padding
  // it to 4 adds three spaces.
  return s + std::string(shown < n ? n - shown : 1, ' ');
}

void PrintText(const std::vector<PageView>& pages, const std::vector<ParameterDescription>& loose,
               IParameterNames* names, std::ostream& out) {
  for (const PageView& p : pages) {
    if (p.openedBy.empty())
      out << "Page \"" << p.title << "\" (template " << p.templateId << ", "
          << (p.open ? "open" : "closed") << ")\n";
    else
      out << "Dialog \"" << p.title << "\" (template " << p.templateId << ", opened by "
          << p.openedBy << ")\n";
    // Groups are printed in order of first appearance, so controls of one group come out together
    // even if the page lists them apart.
    std::vector<std::string> groups;
    for (const ControlView& c : p.controls)
      if (std::find(groups.begin(), groups.end(), c.group) == groups.end())
        groups.push_back(c.group);
    for (const std::string& g : groups) {
      // A group's visibility comes from the group box whose label equals the group name; without
      // such a box it counts as visible.
      bool hiddenGroup = false;
      for (const ControlView& c : p.controls)
        if (c.kind == ControlKind::Group && c.label == g) hiddenGroup = !c.visible;
      out << "  " << (g.empty() ? "(no group)" : g) << (hiddenGroup ? "  [hidden]" : "") << "\n";
      for (const ControlView& c : p.controls) {
        if (c.group != g || c.kind == ControlKind::Group) continue;
        std::string notes;
        if (!c.visible) notes += " [hidden]";
        if (!c.enabled) notes += " [disabled]";
        if (c.opensDialog) notes += " [opens a dialog]";
        if (!c.held.empty())
          notes += " [the renderer holds " + c.setting + " " + c.held +
                   "; accepting the dialog stores this one]";
        std::string line = "    " + Pad(LabelOf(c), 36) + Pad(ValueOf(c), 14) +
                           Pad(RangeOf(c), 20) + SettingOf(c) + notes;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << "\n";
        if (c.kind == ControlKind::DropDown) {
          out << "      entries:";
          for (size_t i = 0; i < c.items.size(); ++i)
            out << (i ? ", " : " ") << c.items[i]
                << (i < c.values.size() ? " = " + Num(c.values[i]) : "");
          out << "\n";
        }
      }
    }
  }
  // names may be null when the renderer has no named parameters, but then Describe leaves loose
  // empty, so it is not used. Json relies on the same rule.
  if (!loose.empty()) {
    out << "Settings without a control\n";
    for (const ParameterDescription& d : loose) {
      std::string value;
      names->GetParameter(d.name.c_str(), value);
      std::string line = "    " + Pad(d.name, 36) + Pad(value, 14) + Pad(d.range, 20) + d.type;
      out << line << "\n";
    }
  }
}

// The ordered type keeps keys in the order they are added here. Keys that apply only to some
// controls, such as min or inverted, are left out instead of being written as null or false.
nlohmann::ordered_json Json(const std::vector<PageView>& pages,
                            const std::vector<ParameterDescription>& loose,
                            IParameterNames* names) {
  nlohmann::ordered_json j;
  j["pages"] = nlohmann::ordered_json::array();
  for (const PageView& p : pages) {
    nlohmann::ordered_json pj;
    pj["kind"] = p.openedBy.empty() ? "page" : "dialog";
    pj["title"] = p.title;
    pj["template"] = p.templateId;
    if (p.openedBy.empty())
      pj["open"] = p.open;
    else
      pj["openedBy"] = p.openedBy;
    pj["controls"] = nlohmann::ordered_json::array();
    for (const ControlView& c : p.controls) {
      nlohmann::ordered_json cj;
      cj["kind"] = ControlKindName(c.kind);
      cj["label"] = c.label;
      cj["group"] = c.group;
      // Radio buttons report a selected flag in place of a value, and group boxes report neither.
      if (c.kind == ControlKind::RadioButton)
        cj["selected"] = c.checked;
      else if (c.kind != ControlKind::Group)
        cj["value"] = c.value;
      if (c.kind == ControlKind::Spinner) {
        cj["type"] = c.isFloat ? "float" : "int";
        cj["min"] = c.min;
        cj["max"] = c.max;
        cj["step"] = c.step;
      }
      if (c.kind == ControlKind::DropDown) cj["entries"] = c.items;
      if (!c.values.empty()) cj["values"] = c.values;
      if (!c.setting.empty()) cj["setting"] = c.setting;
      if (c.inverted) cj["inverted"] = true;
      cj["enabled"] = c.enabled;
      cj["visible"] = c.visible;
      if (c.opensDialog) cj["opensDialog"] = true;
      if (!c.held.empty()) cj["rendererHolds"] = c.held;
      if (!c.tooltip.empty()) cj["tooltip"] = c.tooltip;
      pj["controls"].push_back(cj);
    }
    j["pages"].push_back(pj);
  }
  j["withoutControl"] = nlohmann::ordered_json::array();
  for (const ParameterDescription& d : loose) {
    std::string value;
    names->GetParameter(d.name.c_str(), value);
    j["withoutControl"].push_back(
        {{"setting", d.name}, {"type", d.type}, {"value", value}, {"range", d.range}});
  }
  return j;
}

// The pages as the dialog shows them, and the settings no control edits.
std::vector<PageView> Describe(RenderParamsWindow& window, Renderer& renderer,
                               std::vector<ParameterDescription>& loose, IParameterNames*& names) {
  CliInteraction cli;
  InteractionScope scope(&cli);
  std::vector<PageView> pages = ReadDialog(window, cli);
  names = static_cast<IParameterNames*>(renderer.GetInterface(I_PARAMETER_NAMES));
  // The render method is shown as the dialog derives it; say so when the renderer holds another.
  for (PageView& p : pages)
    for (ControlView& c : p.controls) {
      // Example: the dialog has the button for 5 checked while the renderer stores "3"; held
      // becomes "3" and the listing says so. The comparison is between texts, the stored one
      // against Num of the button's value.
      std::string v;
      if (c.kind == ControlKind::RadioButton && c.checked && !c.values.empty() && names &&
          names->GetParameter(c.setting.c_str(), v) && v != Num(c.values.front()))
        c.held = v;
    }
  if (names) {
    for (const ParameterDescription& d : names->DescribeParameters()) {
      // A setting counts as shown if any page or dialog carries it, even on a hidden or disabled
      // control, so it is never listed twice.
      bool shown = false;
      for (const PageView& p : pages)
        for (const ControlView& c : p.controls) shown = shown || c.setting == d.name;
      if (!shown) loose.push_back(d);
    }
  }
  return pages;
}

}  // namespace

// The window must already hold the renderer's pages. Reading is not passive: each button that
// opens a dialog is clicked and its dialog cancelled.
nlohmann::ordered_json DescribeRenderDialog(RenderParamsWindow& window, Renderer& renderer) {
  std::vector<ParameterDescription> loose;
  IParameterNames* names = nullptr;
  const std::vector<PageView> pages = Describe(window, renderer, loose, names);
  return Json(pages, loose, names);
}

// A class requested by name comes first, then the class the scene was saved with, then the first
// public renderer among the plug-ins. A choice that cannot be met is an error and does not fall
// through to the next. Returns null with the message in error, which must not be null.
ClassDesc* ChooseRendererClass(const std::string& requested, const LoadedScene& s,
                               const PluginLoadReport& plugins, std::string* error) {
  ClassDirectory& dir = ClassDirectory::Instance();
  ClassDesc* cls = nullptr;
  if (!requested.empty()) {
    cls = dir.FindByName(RENDERER_CLASS_ID, requested);
    if (!cls) {
      std::string names;
      // Gathers the renderer class names so that the message can offer the valid choices.
      for (const ClassEntry& e : dir.Entries())
        if (e.desc->SuperClassID() == RENDERER_CLASS_ID)
          names += (names.empty() ? "" : ", ") + std::string(e.desc->ClassName());
      *error = "--renderer: no renderer class \"" + requested +
               "\" (renderers: " + (names.empty() ? "none" : names) + ")";
    }
  } else if (s.rendererClass) {
    cls = dir.Find(RENDERER_CLASS_ID, *s.rendererClass);
    if (!cls)
      *error = s.file + ": the scene was saved with the renderer \"" + s.rendererName +
               "\", which is not loaded";
  } else {
    cls = FirstPublicRenderer(plugins);
    if (!cls)
      *error =
          "no renderer plug-in found in " +
          (plugins.loaded.empty() ? std::string("the plug-in directory")
                                  : fs::path(plugins.loaded.front().path).parent_path().string());
  }
  return cls;
}

RendererPtr SceneRenderer(const std::string& requested, const LoadedScene& s,
                          const PluginLoadReport& plugins, std::string* error, ClassDesc** chosen) {
  ClassDesc* cls = ChooseRendererClass(requested, s, plugins, error);
  if (!cls) return nullptr;
  // Set before the renderer is created, so the caller learns the class even if creation or loading
  // the stored settings fails.
  if (chosen) *chosen = cls;
  RendererPtr renderer = CreateRenderer(cls, error);
  // The scene's stored chunks go in first; settings by name are applied on top by the caller. A
  // renderer whose chunks fail to load is released, and null is returned.
  if (renderer && !LoadRendererChunks(*renderer, s.scene->rendererChunks,
                                      s.file + ": the renderer's stored settings", error))
    renderer.reset();
  return renderer;
}

// Filters only the first count settings. With count 2 and three settings, the third stays even if
// the renderer does not know it, so settings added after the scene's own are not silently lost. A
// renderer without named parameters loses all of the first count.
void DropUnknownSettings(Renderer& renderer, size_t count, std::vector<RendererSetting>& settings) {
  auto* names = static_cast<IParameterNames*>(renderer.GetInterface(I_PARAMETER_NAMES));
  std::vector<std::string> known;
  if (names)
    for (const ParameterDescription& d : names->DescribeParameters()) known.push_back(d.name);
  std::vector<RendererSetting> kept;
  for (size_t i = 0; i < settings.size(); ++i)
    if (i >= count || std::find(known.begin(), known.end(), settings[i].name) != known.end())
      kept.push_back(settings[i]);
  settings = kept;
}

int RunSettings(const SettingsRequest& q, const PluginLoadReport& plugins, std::ostream& out,
                std::ostream& err) {
  auto refuse = [&](const std::string& message) {
    err << "veltra: " << message << "\n";
    return kExitBadInput;
  };
  try {
    LoadOptions lo;
    lo.searchPaths = q.searchPaths;
    LoadedScene s = q.scene.empty() ? DemoScene(lo) : LoadSceneFile(q.scene, lo);
    for (const std::string& w : s.warnings) err << "veltra: warning: " << w << "\n";
    std::string error;
    RendererPtr renderer = SceneRenderer(q.renderer, s, plugins, &error);
    if (!renderer) return refuse(error);
    std::vector<RendererSetting> sceneSettings = s.rendererSettings;
    // Only the built-in demo is trimmed to what the chosen renderer knows; a scene file's settings
    // are all passed on to be applied.
    if (q.scene.empty()) DropUnknownSettings(*renderer, sceneSettings.size(), sceneSettings);
    if (!ApplyRendererSettings(*renderer, sceneSettings, &error)) return refuse(error);
    std::vector<RendererSetting> edits;
    for (const std::string& set : q.sets) {
      // Splits at the first '=', so "a=b=c" sets a to "b=c". An empty value is accepted, an empty
      // name is not. The third field is the prefix used in messages about this edit.
      const size_t eq = set.find('=');
      if (eq == std::string::npos || eq == 0)
        return refuse("--set: expected name=value, not \"" + set + "\"");
      edits.push_back({set.substr(0, eq), set.substr(eq + 1), "--set " + set});
    }
    const int height = s.scene->output.height;
    // Opens, accepts and closes its own panel, so the one created below starts from the edited
    // values.
    if (!ApplySettingsThroughDialog(*renderer, edits, height, &error)) return refuse(error);

    Panel panel(*renderer, height);
    if (!panel.dlg) {
      CStr name;
      renderer->GetClassName(name);
      return refuse("the renderer \"" + std::string(name) + "\" has no render-dialog pages");
    }
    if (q.json) {
      out << DescribeRenderDialog(panel.window, *renderer).dump(2) << "\n";
      return kExitDone;
    }
    // Describe fills loose and names; PrintText needs both to look up the values of settings
    // without a control.
    std::vector<ParameterDescription> loose;
    IParameterNames* names = nullptr;
    const std::vector<PageView> pages = Describe(panel.window, *renderer, loose, names);
    PrintText(pages, loose, names, out);
    return kExitDone;
  } catch (const SceneError& e) {
    return refuse(e.what());
  }
}

}  // namespace veltra::app
