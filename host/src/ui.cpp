/*
 * Models dialogs, rollup pages and their controls in memory, with user actions made as method
 * calls. An action checks that the control may be operated, changes its state, then sends an event
 * through the owning host to that host's procedure. Modal dialogs, message boxes and browsers get
 * their answers from one installed interaction service, which can be a script of queued steps. The
 * rest handles the material editor's panel, a single active pick mode, and an undo store that
 * records restore functions between Begin and Accept.
 */
#include "host/ui.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "host/mtl.h"
#include "host/node.h"

const char* ControlKindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::Label:
      return "label";
    case ControlKind::Group:
      return "group";
    case ControlKind::Spinner:
      return "spinner";
    case ControlKind::CheckBox:
      return "check box";
    case ControlKind::RadioButton:
      return "radio button";
    case ControlKind::DropDown:
      return "drop-down list";
    case ControlKind::ColorSwatch:
      return "colour swatch";
    case ControlKind::Button:
      return "button";
    case ControlKind::TextField:
      return "text field";
    case ControlKind::NumberField:
      return "number field";
    case ControlKind::FramedArea:
      return "framed area";
  }
  return "control";
}

// ---------------------------------------------------------------------------------------------
// Controls

CustomControl::CustomControl(ControlHost* host, ControlKind kind, int id, std::string label,
                             std::string group)
    : host_(host), kind_(kind), id_(id), label_(std::move(label)), group_(std::move(group)) {}

void CustomControl::SetSetting(std::string name, bool inverted, std::vector<double> values) {
  setting_ = std::move(name);
  settingInverted_ = inverted;
  settingValues_ = std::move(values);
}

// State must be updated before this call, because the host's procedure runs synchronously and may
// read the control. A control without a host changes silently.
void CustomControl::Notify(UiEvent::Type type, bool dragging, ReferenceTarget* dropped) {
  UiEvent e;
  e.type = type;
  e.control = this;
  e.dragging = dragging;
  e.dropped = dropped;
  if (host_) host_->Dispatch(e);
}

Label::Label(ControlHost* h, int id, std::string label, std::string group, std::string text)
    : CustomControl(h, ControlKind::Label, id, std::move(label), std::move(group)),
      text_(std::move(text)) {}

Spinner::Spinner(ControlHost* h, int id, std::string label, std::string group, Type type)
    : CustomControl(h, ControlKind::Spinner, id, std::move(label), std::move(group)), type_(type) {}

// With limitCurrent false the old value may stay outside the new limits until something next sets
// it. No event is sent either way.
void Spinner::SetLimits(float minValue, float maxValue, bool limitCurrent) {
  min_ = minValue;
  max_ = maxValue;
  if (limitCurrent) value_ = Clamp(value_);
}

// A NaN or infinity becomes the minimum, since clamping a NaN would let it through. The limits
// must satisfy min_ <= max_, as std::clamp requires.
float Spinner::Clamp(float v) const {
  if (!std::isfinite(v)) v = min_;
  v = std::clamp(v, min_, max_);
  if (type_ == Int) v = std::round(v);
  return v;
}

// With auto scale the step is one hundredth of the value's size, but at least scale_. With scale_
// 1, a value of 500 steps by 5 and a value of 50 steps by 1.
float Spinner::StepAt(float value) const {
  if (!autoScale_) return scale_;
  return std::max(scale_, std::fabs(value) / 100.0f);
}

// Changes the value without an event, so a procedure can call it while handling one. Enter is the
// counterpart that notifies.
void Spinner::SetValue(float v) { value_ = Clamp(v); }

int Spinner::GetIVal() const { return int(std::lround(value_)); }

std::string Spinner::ValueText() const {
  if (type_ == Int) return std::to_string(GetIVal());
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", double(value_));
  return buf;
}

// Typing is refused during a drag, so that dragStart_ remains the value to return to on cancel.
bool Spinner::Enter(float v, bool force) {
  if (!Operable(force) || dragging_) return false;
  value_ = Clamp(v);
  Notify(UiEvent::Changed);
  return true;
}

bool Spinner::BeginDrag(bool force) {
  if (!Operable(force) || dragging_) return false;
  dragging_ = true;
  dragStart_ = value_;
  Notify(UiEvent::DragBegin, true);
  return true;
}

bool Spinner::DragBy(int steps) {
  if (!dragging_) return false;
  const int dir = steps < 0 ? -1 : 1;
  // The step is worked out afresh each time. With auto scale, scale_ 1 and wide limits, two steps
  // up from 500 in an Int spinner give 505, then 510.05 rounded to 510.
  for (int i = 0; i < std::abs(steps); ++i) value_ = Clamp(value_ + float(dir) * StepAt(value_));
  Notify(UiEvent::Changed, true);
  return true;
}

bool Spinner::EndDrag(bool keep) {
  if (!dragging_) return false;
  // Cleared before notifying, so a handler can already enter a value or start another drag.
  dragging_ = false;
  if (keep) {
    Notify(UiEvent::DragEnd);
  } else {
    value_ = dragStart_;
    // The cancelled value is announced as a plain change first, so handlers that only follow
    // Changed also see the old value return.
    Notify(UiEvent::Changed);
    Notify(UiEvent::DragCancel);
  }
  return true;
}

bool CheckBox::Click(bool force) {
  if (!Operable(force)) return false;
  checked_ = !checked_;
  Notify(UiEvent::Clicked);
  return true;
}

// Checking one button clears the others of the same group on this host, without events for them.
// Buttons with an empty group name count as one group. Unchecking touches only this button, so a
// group can end up with none checked.
void RadioButton::SetCheck(bool on) {
  if (on && Host())
    for (CustomControl* c : Host()->Controls())
      if (auto* r = dynamic_cast<RadioButton*>(c); r && r != this && r->Group() == Group())
        r->checked_ = false;
  checked_ = on;
}

bool RadioButton::Click(bool force) {
  if (!Operable(force)) return false;
  SetCheck(true);
  Notify(UiEvent::Clicked);
  return true;
}

// Choosing the item that is already selected still sends Selected. An index out of range changes
// nothing.
bool DropDown::Choose(int i, bool force) {
  if (!Operable(force) || i < 0 || i >= int(items_.size())) return false;
  sel_ = i;
  Notify(UiEvent::Selected);
  return true;
}

// Where items repeat, the first match is chosen.
bool DropDown::Choose(const std::string& item, bool force) {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i] == item) return Choose(int(i), force);
  return false;
}

std::string ColorSwatch::ValueText() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g %g %g", double(color_.r), double(color_.g), double(color_.b));
  return buf;
}

// Works like a spinner drag: the colour at the start is kept, PickColor reports each interim
// colour as dragging, and EndPick either keeps the last one or goes back.
bool ColorSwatch::BeginPick(bool force) {
  if (!Operable(force) || picking_) return false;
  picking_ = true;
  pickStart_ = color_;
  Notify(UiEvent::DragBegin, true);
  return true;
}

bool ColorSwatch::PickColor(const Color& c) {
  if (!picking_) return false;
  color_ = c;
  Notify(UiEvent::Changed, true);
  return true;
}

bool ColorSwatch::EndPick(bool keep) {
  if (!picking_) return false;
  picking_ = false;
  if (keep) {
    Notify(UiEvent::DragEnd);
  } else {
    color_ = pickStart_;
    Notify(UiEvent::Changed);
    Notify(UiEvent::DragCancel);
  }
  return true;
}

// The label is copied into the base, not moved, because text_ is built from it afterwards.
Button::Button(ControlHost* h, int id, std::string label, std::string group, Type type)
    : CustomControl(h, ControlKind::Button, id, label, std::move(group)),
      type_(type),
      text_(label) {}

std::string Button::ValueText() const {
  if (type_ == Check) return pressed_ ? "pressed" : "released";
  return "";
}

bool Button::Click(bool force) {
  if (!Operable(force)) return false;
  // Only a Check button keeps a pressed state; other types just report the click.
  if (type_ == Check) pressed_ = !pressed_;
  Notify(UiEvent::Clicked);
  return true;
}

// There is no force option here: a disabled or hidden button refuses drops, as does one that does
// not accept them. The item is only passed on in the event, not stored.
bool Button::Drop(ReferenceTarget* item) {
  if (!acceptsDrops_ || !IsEnabled() || !IsVisible() || !item) return false;
  Notify(UiEvent::Dropped, false, item);
  return true;
}

bool TextField::Type(std::string text, bool force) {
  if (!Operable(force)) return false;
  text_ = std::move(text);
  Notify(UiEvent::Changed);
  return true;
}

bool NumberField::Type(const std::string& text, bool force) {
  if (!Operable(force)) return false;
  uint32_t v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  // The whole text must be a decimal number that fits 32 bits. Empty text, "12a", " 12", "-1" and
  // "4294967296" are refused, and value_ keeps its old content without an event.
  auto res = std::from_chars(b, e, v);
  if (b == e || res.ec != std::errc() || res.ptr != e) return false;
  value_ = v;
  Notify(UiEvent::Changed);
  return true;
}

// Negative sizes become 0, giving an empty picture. The pixel count is computed from width_ and
// height_, so the class must declare those two before pixels_.
FramedArea::FramedArea(ControlHost* h, int id, std::string label, std::string group, int width,
                       int height)
    : CustomControl(h, ControlKind::FramedArea, id, std::move(label), std::move(group)),
      width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(size_t(width_) * size_t(height_), 0) {}

uint32_t FramedArea::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  // Pixels are stored row by row: with a width of 10, x 3 and y 2 give index 23.
  return pixels_[size_t(y) * size_t(width_) + size_t(x)];
}

void FramedArea::SetPixel(int x, int y, uint32_t rgb) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  // Only the low 24 bits are kept, so 0xff102030 is stored as 0x102030.
  pixels_[size_t(y) * size_t(width_) + size_t(x)] = rgb & 0xffffffu;
}

void FramedArea::Fill(uint32_t rgb) { std::fill(pixels_.begin(), pixels_.end(), rgb & 0xffffffu); }

// The count goes up even when no draw function is set.
void FramedArea::Redraw() {
  ++redraws_;
  if (draw_) draw_(*this);
}

// Returns the new entry's index, or -1 with nothing added when either array is not exactly width
// times height. Images and masks are pushed together so that one index serves both.
int ImageList::Add(std::vector<uint32_t> image, std::vector<uint8_t> mask) {
  const size_t n = size_t(width_) * size_t(height_);
  if (image.size() != n || mask.size() != n) return -1;
  images_.push_back(std::move(image));
  masks_.push_back(std::move(mask));
  return int(images_.size()) - 1;
}

// ---------------------------------------------------------------------------------------------
// Pages and dialogs

ControlHost::ControlHost(int templateId, std::string title, ControlProc proc)
    : templateId_(templateId), title_(std::move(title)), proc_(std::move(proc)) {}

ControlHost::~ControlHost() = default;

void ControlHost::Build(const ControlTemplate& build) {
  if (build) build(*this);
}

template <class T, class... A>
T* ControlHost::Add(int id, A&&... args) {
  // Ids must be unique within a host, because ById returns the first match and DialogWindow::Run
  // finds the pressed control through it.
  assert1(ById(id) == nullptr);
  auto c = std::make_unique<T>(this, id, std::forward<A>(args)...);
  // The control lives on the heap, so this pointer stays valid when controls_ grows. The host
  // keeps ownership.
  T* raw = c.get();
  controls_.push_back(std::move(c));
  return raw;
}

Label* ControlHost::AddLabel(int id, std::string label, std::string group, std::string text) {
  return Add<Label>(id, std::move(label), std::move(group), std::move(text));
}
GroupBox* ControlHost::AddGroup(int id, std::string label) {
  return Add<GroupBox>(id, std::move(label));
}
Spinner* ControlHost::AddSpinner(int id, std::string label, std::string group, Spinner::Type type) {
  return Add<Spinner>(id, std::move(label), std::move(group), type);
}
CheckBox* ControlHost::AddCheckBox(int id, std::string label, std::string group) {
  return Add<CheckBox>(id, std::move(label), std::move(group));
}
RadioButton* ControlHost::AddRadioButton(int id, std::string label, std::string group) {
  return Add<RadioButton>(id, std::move(label), std::move(group));
}
DropDown* ControlHost::AddDropDown(int id, std::string label, std::string group) {
  return Add<DropDown>(id, std::move(label), std::move(group));
}
ColorSwatch* ControlHost::AddColorSwatch(int id, std::string label, std::string group) {
  return Add<ColorSwatch>(id, std::move(label), std::move(group));
}
Button* ControlHost::AddButton(int id, std::string label, std::string group, Button::Type type) {
  return Add<Button>(id, std::move(label), std::move(group), type);
}
TextField* ControlHost::AddTextField(int id, std::string label, std::string group) {
  return Add<TextField>(id, std::move(label), std::move(group));
}
NumberField* ControlHost::AddNumberField(int id, std::string label, std::string group) {
  return Add<NumberField>(id, std::move(label), std::move(group));
}
FramedArea* ControlHost::AddFramedArea(int id, std::string label, std::string group, int width,
                                       int height) {
  return Add<FramedArea>(id, std::move(label), std::move(group), width, height);
}

std::vector<CustomControl*> ControlHost::Controls() const {
  std::vector<CustomControl*> out;
  for (const auto& c : controls_) out.push_back(c.get());
  return out;
}

CustomControl* ControlHost::ById(int id) const {
  for (const auto& c : controls_)
    if (c->Id() == id) return c.get();
  return nullptr;
}

// An empty group matches controls of any group, not just those without one.
std::vector<CustomControl*> ControlHost::Matches(const std::string& label,
                                                 const std::string& group) const {
  std::vector<CustomControl*> out;
  for (const auto& c : controls_)
    if (c->Label() == label && (group.empty() || c->Group() == group)) out.push_back(c.get());
  return out;
}

// When several controls match, the one added first is returned.
CustomControl* ControlHost::Find(const std::string& label, const std::string& group) const {
  std::vector<CustomControl*> m = Matches(label, group);
  return m.empty() ? nullptr : m.front();
}

void ControlHost::Dispatch(const UiEvent& event) {
  if (proc_) proc_(*this, event);
}

void ControlHost::Mouse(int what) {
  UiEvent e;
  e.type = UiEvent::Mouse;
  e.mouse = what;
  Dispatch(e);
}

// Goes through DeleteRollupPage, last page first, so that each page still gets its Destroy event.
RollupWindow::~RollupWindow() {
  while (!pages_.empty()) DeleteRollupPage(pages_.back().get());
}

RollupPage* RollupWindow::AddRollupPage(int templateId, const char* title,
                                        const ControlTemplate& build, ControlProc proc,
                                        bool closed) {
  auto page = std::make_unique<RollupPage>(this, templateId, title ? title : "", std::move(proc));
  RollupPage* raw = page.get();
  // Controls are built and the page is listed before Init is sent, so the handler can look up
  // both.
  raw->Build(build);
  raw->open_ = !closed;
  pages_.push_back(std::move(page));
  UiEvent e;
  e.type = UiEvent::Init;
  raw->Dispatch(e);
  return raw;
}

void RollupWindow::DeleteRollupPage(RollupPage* page) {
  // The pointer is only compared until it is found in the list, so null or a page of another
  // window is ignored without being dereferenced.
  auto it =
      std::find_if(pages_.begin(), pages_.end(), [&](const auto& p) { return p.get() == page; });
  if (it == pages_.end()) return;
  UiEvent e;
  e.type = UiEvent::Destroy;
  page->Dispatch(e);
  // The Destroy handler may have deleted the page itself; look again.
  it = std::find_if(pages_.begin(), pages_.end(), [&](const auto& p) { return p.get() == page; });
  if (it != pages_.end()) pages_.erase(it);
}

std::vector<RollupPage*> RollupWindow::Pages() const {
  std::vector<RollupPage*> out;
  for (const auto& p : pages_) out.push_back(p.get());
  return out;
}

RollupPage* RollupWindow::FindPage(const std::string& title) const {
  for (const auto& p : pages_)
    if (p->Title() == title) return p.get();
  return nullptr;
}

DialogWindow::DialogWindow(int templateId, std::string title, const ControlTemplate& build,
                           ControlProc proc)
    : ControlHost(templateId, std::move(title), std::move(proc)) {
  Build(build);
}

// Only marks the dialog as ended. Run notices it at its next check, and the event being handled
// still completes.
void DialogWindow::End(int result) {
  ended_ = true;
  result_ = result;
}

// Sends Init, then takes one press per pass until End is called, and finally sends Destroy. If the
// Init handler ends the dialog, no press is asked for.
int DialogWindow::Run(HWND parent) {
  parent_ = parent;
  ended_ = false;
  UiEvent init;
  init.type = UiEvent::Init;
  Dispatch(init);
  // A script that never presses an ending button must not hang the host: after this many
  // presses the dialog is closed as by its close box.
  constexpr int kMaxPresses = 1000;
  for (int presses = 0; !ended_; ++presses) {
    // Looked up for each press, so a service changed by a handler takes effect at once. With none
    // installed, the default button is pressed each time.
    InteractionService* service = GetInteractionService();
    int pressed = presses >= kMaxPresses ? IDCLOSE
                  : service              ? service->AnswerDialog(*this)
                                         : defaultButton_;
    if (ended_) break;  // the service's actions ended it
    pressed_ = pressed;
    UiEvent e;
    e.type = UiEvent::Clicked;
    if (pressed == IDCLOSE) {
      e.control = nullptr;
    } else {
      CustomControl* c = ById(pressed);
      // A press on an unknown, disabled or hidden control is dropped without an event, but it
      // still counts towards the limit.
      if (!c || !c->IsEnabled() || !c->IsVisible()) {
        if (presses >= kMaxPresses) End(IDCANCEL);
        continue;
      }
      e.control = c;
      // Run sends the click itself instead of calling Click, so the check box has to be flipped
      // here, before its handler reads it.
      if (auto* b = dynamic_cast<CheckBox*>(c)) b->SetCheck(!b->IsChecked());
    }
    Dispatch(e);
    // If the procedure does not end the dialog on close, it ends as cancelled, so IDCLOSE always
    // leaves the loop.
    if (pressed == IDCLOSE && !ended_) End(IDCANCEL);
  }
  UiEvent destroy;
  destroy.type = UiEvent::Destroy;
  Dispatch(destroy);
  return result_;
}

// ---------------------------------------------------------------------------------------------
// Interaction service

namespace {

// Allocated once and not deleted, so the mutex can still be locked while other static objects are
// being destroyed.
std::mutex& ServiceMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}
InteractionService*& Service() {
  static InteractionService* s = nullptr;
  return s;
}

}  // namespace

int InteractionService::AnswerMessageBox(const MessageBoxRecord& box) {
  // The low four bits of the type select the button set, so icon and other flags above them do not
  // affect the answer.
  return (box.type & 0xf) == MB_YESNO ? IDYES : IDOK;
}

// Returns the service that was installed before, so a caller can put it back. Ownership is not
// taken, so a service must outlive its installation.
InteractionService* SetInteractionService(InteractionService* service) {
  // The core's policies in force before any service was installed come back when the last one
  // is removed.
  static MessageBoxPolicy* savedBoxes = new MessageBoxPolicy();
  static DialogPolicy* savedDialogs = new DialogPolicy();
  InteractionService* previous;
  {
    // The lock covers only the exchange. It is released before the policies are set, as those lock
    // the same non-recursive mutex when they call GetInteractionService.
    std::lock_guard<std::mutex> lock(ServiceMutex());
    previous = Service();
    Service() = service;
  }
  // Policies are swapped only when going from no service to one, or back. Replacing one service by
  // another needs no change, because the installed functions look up the current service on each
  // call.
  if (service && !previous) {
    *savedBoxes = SetMessageBoxPolicy([](const MessageBoxRecord& box) {
      InteractionService* s = GetInteractionService();
      return s ? s->AnswerMessageBox(box) : InteractionService().AnswerMessageBox(box);
    });
    *savedDialogs = SetDialogPolicy([](const ModalDialog& d) {
      InteractionService* s = GetInteractionService();
      return s ? s->AnswerDialog(d) : d.defaultButton;
    });
  } else if (!service && previous) {
    SetMessageBoxPolicy(std::move(*savedBoxes));
    SetDialogPolicy(std::move(*savedDialogs));
    *savedBoxes = {};
    *savedDialogs = {};
  }
  return previous;
}

InteractionService* GetInteractionService() {
  std::lock_guard<std::mutex> lock(ServiceMutex());
  return Service();
}

ScriptedInteraction& ScriptedInteraction::OnMessageBox(std::string caption, int answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  steps_.push_back({Step::Box, std::move(caption), answer, {}, nullptr, ""});
  return *this;
}

ScriptedInteraction& ScriptedInteraction::OnDialog(std::string title, int pressed,
                                                   DialogAction action) {
  std::lock_guard<std::mutex> lock(mutex_);
  steps_.push_back({Step::Dialog, std::move(title), pressed, std::move(action), nullptr, ""});
  return *this;
}

ScriptedInteraction& ScriptedInteraction::OnBrowse(MtlBase* choice) {
  std::lock_guard<std::mutex> lock(mutex_);
  steps_.push_back({Step::Browse, "", 0, {}, choice, ""});
  return *this;
}

ScriptedInteraction& ScriptedInteraction::OnSelectFile(std::string path) {
  std::lock_guard<std::mutex> lock(mutex_);
  steps_.push_back({Step::File, "", 0, {}, nullptr, std::move(path)});
  return *this;
}

// Every request is logged in asked_, and one without a usable step also in unexpected_. Kinds are
// queued independently: with Box "A", Dialog "B" and Box "C" waiting, a request for dialog "B"
// succeeds, while one for box "C" fails and leaves "A" in place. Browse and File steps accept any
// title.
bool ScriptedInteraction::Take(Step::Kind kind, const std::string& match, Step& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  asked_.push_back(match);
  // Steps are answered in order: the first unused step of the kind must match.
  for (auto it = steps_.begin(); it != steps_.end(); ++it) {
    if (it->kind != kind) continue;
    if ((kind == Step::Box || kind == Step::Dialog) && it->match != match) break;
    out = *it;
    steps_.erase(it);
    return true;
  }
  unexpected_.push_back(match);
  return false;
}

int ScriptedInteraction::AnswerMessageBox(const MessageBoxRecord& box) {
  Step s{};
  if (Take(Step::Box, box.caption, s)) return s.answer;
  return InteractionService::AnswerMessageBox(box);
}

int ScriptedInteraction::AnswerDialog(const ModalDialog& dialog) {
  Step s{};
  if (Take(Step::Dialog, dialog.title, s)) return s.answer;
  return dialog.defaultButton;
}

// Each press uses up one step, so a dialog that needs two presses needs two OnDialog steps with
// its title.
int ScriptedInteraction::AnswerDialog(DialogWindow& dialog) {
  Step s{};
  if (!Take(Step::Dialog, dialog.Title(), s)) return IDCLOSE;  // an unexpected dialog is closed
  // Take has released the mutex by now, so the action may add steps or open further dialogs.
  if (s.action) s.action(dialog);
  return s.answer;
}

MtlBase* ScriptedInteraction::BrowseMaterial(const std::string& title) {
  Step s{};
  return Take(Step::Browse, title, s) ? s.choice : nullptr;
}

bool ScriptedInteraction::SelectFile(const std::string& title, std::string& path) {
  Step s{};
  // A step with an empty path is used up and stands for a cancelled selection; path is then left
  // alone.
  if (!Take(Step::File, title, s) || s.path.empty()) return false;
  path = s.path;
  return true;
}

std::vector<std::string> ScriptedInteraction::Asked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return asked_;
}

std::vector<std::string> ScriptedInteraction::Unexpected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unexpected_;
}

// Tells only that no step is left over. Requests that found no step are listed by Unexpected.
bool ScriptedInteraction::Finished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return steps_.empty();
}

bool SelectImageFile(BitmapInfo& bi, const std::string& title) {
  InteractionService* s = GetInteractionService();
  std::string path;
  // Without a service or a chosen path, bi stays unchanged.
  if (!s || !s->SelectFile(title, path) || path.empty()) return false;
  bi.name = path;
  bi.device = "";
  return true;
}

MtlBase* BrowseForMaterial(const std::string& title) {
  InteractionService* s = GetInteractionService();
  return s ? s->BrowseMaterial(title) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Material editor

MtlParamDlg* MaterialEditor::Show(MtlBase* mtl) {
  if (panel_) {
    MtlParamDlg* old = panel_;
    // Cleared before the old panel is deleted, so a call back into the editor meanwhile does not
    // reach a dying panel. Showing the same material again also rebuilds its panel, and null just
    // closes it.
    panel_ = nullptr;
    old->DeleteThis();
  }
  shown_ = mtl;
  if (mtl) panel_ = mtl->CreateParamDlg(GetCoreInterface()->GetMainWindow(), this);
  return panel_;
}

void MaterialEditor::SetTime(TimeValue t) {
  time_ = t;
  if (panel_) panel_->SetTime(t);
}

// ---------------------------------------------------------------------------------------------
// Pick mode

namespace {
// The one active callback, neither owned nor guarded by a lock, so pick mode has to be used from a
// single thread.
PickModeCallback*& Pick() {
  static PickModeCallback* p = nullptr;
  return p;
}
}  // namespace

void SetPickMode(PickModeCallback* callback) {
  // The old mode leaves before the new one enters. Passing null simply ends the current mode.
  EndPickMode();
  Pick() = callback;
  if (callback) callback->EnterMode();
}

void EndPickMode() {
  PickModeCallback* p = Pick();
  // Cleared first, so an ExitMode that calls EndPickMode again finds nothing to end.
  Pick() = nullptr;
  if (p) p->ExitMode();
}

PickModeCallback* ActivePickMode() { return Pick(); }

bool PickNode(INode* node) {
  PickModeCallback* p = Pick();
  if (!p || !node || !p->Filter(node)) return false;
  // A true result from the callback ends the mode, unless the callback has already switched to
  // another one. The return value here only says that the node passed the filter.
  if (p->Pick(node) && Pick() == p) EndPickMode();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Undo

void UndoHold::Begin() {
  if (holding_) return;
  holding_ = true;
  open_ = Record();
}

// Without a snapshot the entry can be undone but not redone, and undoing it empties the redo list.
void UndoHold::Put(std::function<void()> restore) {
  if (holding_ && restore) open_.entries.push_back({std::move(restore), {}});
}

void UndoHold::PutState(Snapshot snapshot) {
  if (!holding_ || !snapshot) return;
  // The snapshot is taken right now, so this must be called before the change it protects. It is
  // kept as well, to capture later states for Redo.
  std::function<void()> restore = snapshot();
  if (restore) open_.entries.push_back({std::move(restore), std::move(snapshot)});
}

void UndoHold::Accept(const std::string& name) {
  if (!holding_) return;
  holding_ = false;
  open_.name = name;
  kept_.push_back(std::move(open_));
  open_ = Record();
  // The undone records described states that followed from the old history, so a new change makes
  // them unusable.
  undone_.clear();
}

void UndoHold::Cancel() {
  if (!holding_) return;
  holding_ = false;
  Record r = std::move(open_);
  open_ = Record();
  // Latest first: for a value changed from 1 to 2 to 3, the entries restore 2 and then 1. Since
  // holding_ is already false, a Put made by a restore is ignored.
  for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it) it->restore();
}

// For a value changed from 1 to 2 to 3 with two snapshots, this saves 3 and restores 2, then saves
// 2 and restores 1. The redo record therefore holds 3, 2. Refused while a hold is open.
bool UndoHold::Undo() {
  if (holding_ || kept_.empty()) return false;
  Record r = std::move(kept_.back());
  kept_.pop_back();
  // The state after the change is saved before it is restored, so that Redo can put it back.
  Record redo{r.name, {}};
  bool redoable = true;
  for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it) {
    std::function<void()> after = it->snapshot ? it->snapshot() : nullptr;
    if (!after) redoable = false;
    redo.entries.push_back({std::move(after), it->snapshot});
    it->restore();
  }
  if (redoable)
    undone_.push_back(std::move(redo));
  else
    undone_.clear();
  return true;
}

// Continuing that example, the entries 3, 2 are run from the back, giving 2 and then 3, while 1
// and 2 are saved for the next Undo. Later undone records stay available.
bool UndoHold::Redo() {
  if (holding_ || undone_.empty()) return false;
  Record r = std::move(undone_.back());
  undone_.pop_back();
  // Entries were saved latest first: put them back in the order they were made.
  Record again{r.name, {}};
  for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it) {
    // The snapshot can be called unchecked, because Undo keeps only records in which each entry
    // produced one.
    std::function<void()> before = it->snapshot();
    it->restore();
    // An empty function is replaced by one that does nothing, because Undo and Cancel call restore
    // without checking it.
    again.entries.push_back({before ? std::move(before) : [] {}, it->snapshot});
  }
  kept_.push_back(std::move(again));
  return true;
}

std::vector<std::string> UndoHold::Records() const {
  std::vector<std::string> out;
  for (const Record& r : kept_) out.push_back(r.name);
  return out;
}

// The last name is the one Redo takes next.
std::vector<std::string> UndoHold::RedoRecords() const {
  std::vector<std::string> out;
  for (const Record& r : undone_) out.push_back(r.name);
  return out;
}

// Unlike Cancel, this drops an open record without restoring anything.
void UndoHold::Clear() {
  holding_ = false;
  open_ = Record();
  kept_.clear();
  undone_.clear();
}

UndoHold& TheHold() {
  static UndoHold* h = new UndoHold();
  return *h;
}
