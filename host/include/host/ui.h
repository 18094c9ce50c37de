// The host's user interface, headless: custom controls on rollup pages and modal dialogs, as a
// control model that plug-ins build and drive and that the host application and tests read and
// operate; and the host services those controls call (the interaction service that answers every
// modal question, the material editor and its slots, the material browser, node picking, undo).
//
// A page or dialog is a ControlHost: its template (the plug-in's resource) adds the controls, its
// procedure receives the events (init, destroy, a spinner change, a click, a list selection, a
// drop). Setters (SetValue, SetCheck, SetCurSel, ...) change a control as code does and send no
// event; the user operations (Enter, Drag..., Click, Choose, Type, Drop) act as a user would: they
// refuse a disabled or hidden control unless forced, and send the event the procedure handles.
//
// Everything here runs on the host's main thread, except that the interaction service answers
// message boxes from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/bitmap.h"
#include "host/core.h"
#include "host/geom.h"
#include "host/render.h"
#include "host/time.h"

class ControlHost;
class RollupWindow;
class INode;
class MtlBase;
class ReferenceTarget;
class ImageList;

enum class ControlKind {
  Label,    // static text; also the read-only value fields
  Group,    // a group box; controls name the group they lie in
  Spinner,  // integer or float, with range and step
  CheckBox,
  RadioButton,  // one button of a radio group
  DropDown,
  ColorSwatch,
  Button,       // push, check-type and lock buttons
  TextField,    // editable text
  NumberField,  // unsigned number
  FramedArea,   // owner-drawn area with a pixel buffer
};
const char* ControlKindName(ControlKind kind);

// What a control reports to its page's or dialog's procedure.
struct UiEvent {
  enum Type {
    Init,        // the page or dialog has its controls
    Destroy,     // it is going away
    Changed,     // spinner, swatch, text or number field value changed (dragging: mid-drag)
    DragBegin,   // a spinner or swatch drag begins (opens an undo record)
    DragEnd,     // the drag ended and is kept
    DragCancel,  // the drag was cancelled; the value is back where it began
    Clicked,     // check box, radio button or button
    Selected,    // drop-down selection
    Dropped,     // something was dropped on a button
    Mouse,       // a mouse move, press or release on the page
  };
  Type type = Init;
  class CustomControl* control = nullptr;
  bool dragging = false;
  ReferenceTarget* dropped = nullptr;  // Dropped: what was dropped
  int mouse = 0;                       // Mouse: 0 move, 1 left press, 2 left release
};
using ControlProc = std::function<void(ControlHost& host, const UiEvent& event)>;
using ControlTemplate = std::function<void(ControlHost& host)>;

// ---------------------------------------------------------------------------------------------
// Controls

class CustomControl {
 public:
  CustomControl(ControlHost* host, ControlKind kind, int id, std::string label, std::string group);
  virtual ~CustomControl() = default;
  CustomControl(const CustomControl&) = delete;
  CustomControl& operator=(const CustomControl&) = delete;

  ControlKind Kind() const { return kind_; }
  int Id() const { return id_; }
  const std::string& Label() const { return label_; }
  void SetLabel(std::string label) { label_ = std::move(label); }
  // The group box the control lies in ("" outside any).
  const std::string& Group() const { return group_; }
  ControlHost* Host() const { return host_; }

  bool IsEnabled() const { return enabled_; }
  void Enable(bool on = true) { enabled_ = on; }
  void Disable() { enabled_ = false; }
  bool IsVisible() const { return visible_; }
  void Show(bool on = true) { visible_ = on; }
  void Hide() { visible_ = false; }
  const std::string& Tooltip() const { return tooltip_; }
  void SetTooltip(std::string text) { tooltip_ = std::move(text); }
  bool IsBold() const { return bold_; }
  void SetBold(bool on) { bold_ = on; }

  // The setting the control edits, for tools that list a dialog's settings ("" for none).
  // inverted: a check box that shows the opposite of its flag; values: the setting's value for
  // each drop-down entry, or a radio button's value.
  const std::string& Setting() const { return setting_; }
  bool SettingInverted() const { return settingInverted_; }
  const std::vector<double>& SettingValues() const { return settingValues_; }
  void SetSetting(std::string name, bool inverted = false, std::vector<double> values = {});

  // The value as text ("" for controls without a value).
  virtual std::string ValueText() const { return ""; }

 protected:
  // Whether a user could operate the control now (force: as if enabled and shown).
  bool Operable(bool force) const { return force || (enabled_ && visible_); }
  void Notify(UiEvent::Type type, bool dragging = false, ReferenceTarget* dropped = nullptr);

 private:
  ControlHost* host_;
  ControlKind kind_;
  int id_;
  std::string label_, group_, tooltip_, setting_;
  bool enabled_ = true, visible_ = true, bold_ = false, settingInverted_ = false;
  std::vector<double> settingValues_;
};

class Label : public CustomControl {
 public:
  Label(ControlHost* h, int id, std::string label, std::string group, std::string text);
  const std::string& Text() const { return text_; }
  void SetText(std::string text) { text_ = std::move(text); }
  std::string ValueText() const override { return text_; }

 private:
  std::string text_;
};

class GroupBox : public CustomControl {
 public:
  GroupBox(ControlHost* h, int id, std::string label)
      : CustomControl(h, ControlKind::Group, id, label, label) {}
};

class Spinner : public CustomControl {
 public:
  enum Type { Int, Float };
  Spinner(ControlHost* h, int id, std::string label, std::string group, Type type);
  Type SpinnerType() const { return type_; }
  // Limits; limitCurrent clamps the value into them.
  void SetLimits(float minValue, float maxValue, bool limitCurrent = true);
  float Min() const { return min_; }
  float Max() const { return max_; }
  // The step of one drag increment; with automatic scaling a step is 1/100 of the value's size,
  // never less than the scale.
  void SetScale(float step) { scale_ = step; }
  float Scale() const { return scale_; }
  void SetAutoScale(bool on) { autoScale_ = on; }
  bool AutoScale() const { return autoScale_; }
  float StepAt(float value) const;
  // Code sets the value (clamped to the limits, integer spinners round); no event.
  void SetValue(float v);
  float GetFVal() const { return value_; }
  int GetIVal() const;
  // Red brackets: the parameter has a key at the current time.
  void SetKeyBrackets(bool on) { keyBrackets_ = on; }
  bool KeyBrackets() const { return keyBrackets_; }
  std::string ValueText() const override;

  // User operations: type a value (clamped, then Changed); drag by steps (DragBegin, Changed
  // per step with dragging set, then DragEnd, or DragCancel with the value restored).
  bool Enter(float v, bool force = false);
  bool BeginDrag(bool force = false);
  bool DragBy(int steps);
  bool EndDrag(bool keep = true);
  bool Dragging() const { return dragging_; }

 private:
  float Clamp(float v) const;
  Type type_;
  float min_ = 0, max_ = 100, scale_ = 1, value_ = 0, dragStart_ = 0;
  bool autoScale_ = false, keyBrackets_ = false, dragging_ = false;
};

class CheckBox : public CustomControl {
 public:
  CheckBox(ControlHost* h, int id, std::string label, std::string group)
      : CustomControl(h, ControlKind::CheckBox, id, std::move(label), std::move(group)) {}
  void SetCheck(bool on) { checked_ = on; }
  bool IsChecked() const { return checked_; }
  std::string ValueText() const override { return checked_ ? "on" : "off"; }
  // User click: toggles, then Clicked.
  bool Click(bool force = false);

 private:
  bool checked_ = false;
};

class RadioButton : public CustomControl {
 public:
  RadioButton(ControlHost* h, int id, std::string label, std::string group)
      : CustomControl(h, ControlKind::RadioButton, id, std::move(label), std::move(group)) {}
  // Checking one clears the other buttons of its group.
  void SetCheck(bool on);
  bool IsChecked() const { return checked_; }
  std::string ValueText() const override { return checked_ ? "selected" : ""; }
  bool Click(bool force = false);

 private:
  bool checked_ = false;
};

class DropDown : public CustomControl {
 public:
  DropDown(ControlHost* h, int id, std::string label, std::string group)
      : CustomControl(h, ControlKind::DropDown, id, std::move(label), std::move(group)) {}
  void AddItem(std::string item) { items_.push_back(std::move(item)); }
  void ClearItems() {
    items_.clear();
    sel_ = -1;
  }
  const std::vector<std::string>& Items() const { return items_; }
  // An index outside the list leaves nothing selected (-1).
  void SetCurSel(int i) { sel_ = i >= 0 && i < int(items_.size()) ? i : -1; }
  int GetCurSel() const { return sel_; }
  std::string ValueText() const override { return sel_ >= 0 ? items_[size_t(sel_)] : ""; }
  // User choice by index or entry text, then Selected.
  bool Choose(int i, bool force = false);
  bool Choose(const std::string& item, bool force = false);

 private:
  std::vector<std::string> items_;
  int sel_ = -1;
};

class ColorSwatch : public CustomControl {
 public:
  ColorSwatch(ControlHost* h, int id, std::string label, std::string group)
      : CustomControl(h, ControlKind::ColorSwatch, id, std::move(label), std::move(group)) {}
  void SetColor(const Color& c) { color_ = c; }
  const Color& GetColor() const { return color_; }
  std::string ValueText() const override;
  // User edit in the colour picker: DragBegin, Changed (dragging), then DragEnd, or DragCancel
  // with the colour restored.
  bool BeginPick(bool force = false);
  bool PickColor(const Color& c);
  bool EndPick(bool keep = true);

 private:
  Color color_;
  Color pickStart_;
  bool picking_ = false;
};

class Button : public CustomControl {
 public:
  enum Type { Push, Check };
  Button(ControlHost* h, int id, std::string label, std::string group, Type type = Push);
  Type ButtonType() const { return type_; }
  void SetType(Type t) { type_ = t; }
  // The text shown on the button (a map button shows the map's name).
  const std::string& Text() const { return text_; }
  void SetText(std::string text) { text_ = std::move(text); }
  // Check-type buttons stay pressed; lock buttons are check-type buttons with an image.
  void SetCheck(bool on) { pressed_ = on; }
  bool IsChecked() const { return pressed_; }
  void SetHighlightColor(uint32_t rgb) { highlight_ = rgb; }
  uint32_t HighlightColor() const { return highlight_; }
  void SetImage(const ImageList* images, int index) {
    images_ = images;
    image_ = index;
  }
  const ImageList* Images() const { return images_; }
  int ImageIndex() const { return image_; }
  // The button opens a modal dialog when pressed (tools may open it to read its controls).
  void SetOpensDialog(bool on) { opensDialog_ = on; }
  bool OpensDialog() const { return opensDialog_; }
  void SetAcceptsDrops(bool on) { acceptsDrops_ = on; }
  bool AcceptsDrops() const { return acceptsDrops_; }
  std::string ValueText() const override;
  // User click: a check-type button toggles its pressed state; then Clicked.
  bool Click(bool force = false);
  // Something dragged onto the button (a map onto a map button); refused unless it accepts drops.
  bool Drop(ReferenceTarget* item);

 private:
  Type type_;
  std::string text_;
  bool pressed_ = false, opensDialog_ = false, acceptsDrops_ = false;
  uint32_t highlight_ = 0;
  const ImageList* images_ = nullptr;
  int image_ = -1;
};

class TextField : public CustomControl {
 public:
  TextField(ControlHost* h, int id, std::string label, std::string group)
      : CustomControl(h, ControlKind::TextField, id, std::move(label), std::move(group)) {}
  void SetText(std::string t) { text_ = std::move(t); }
  const std::string& Text() const { return text_; }
  std::string ValueText() const override { return text_; }
  bool Type(std::string text, bool force = false);

 private:
  std::string text_;
};

class NumberField : public CustomControl {
 public:
  NumberField(ControlHost* h, int id, std::string label, std::string group)
      : CustomControl(h, ControlKind::NumberField, id, std::move(label), std::move(group)) {}
  void SetValue(uint32_t v) { value_ = v; }
  uint32_t GetValue() const { return value_; }
  std::string ValueText() const override { return std::to_string(value_); }
  // Typed text: anything but an unsigned number (0..4294967295) is refused.
  bool Type(const std::string& text, bool force = false);

 private:
  uint32_t value_ = 0;
};

class FramedArea : public CustomControl {
 public:
  FramedArea(ControlHost* h, int id, std::string label, std::string group, int width, int height);
  int Width() const { return width_; }
  int Height() const { return height_; }
  // 0x00RRGGBB pixels, line by line from the top.
  uint32_t Pixel(int x, int y) const;
  void SetPixel(int x, int y, uint32_t rgb);
  void Fill(uint32_t rgb);
  void SetDrawProc(std::function<void(FramedArea&)> draw) { draw_ = std::move(draw); }
  // Repaints through the draw procedure.
  void Redraw();
  int RedrawCount() const { return redraws_; }

 private:
  int width_, height_;
  std::vector<uint32_t> pixels_;
  std::function<void(FramedArea&)> draw_;
  int redraws_ = 0;
};

// The host's image lists (button images): images of one size with their masks.
class ImageList {
 public:
  ImageList(int width, int height) : width_(width), height_(height) {}
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Adds an image (width x height 0x00RRGGBB pixels) and its mask; answers its index, or -1 when
  // either has the wrong size.
  int Add(std::vector<uint32_t> image, std::vector<uint8_t> mask);
  int Count() const { return int(images_.size()); }
  const std::vector<uint32_t>& Image(int i) const { return images_.at(size_t(i)); }
  const std::vector<uint8_t>& Mask(int i) const { return masks_.at(size_t(i)); }

 private:
  int width_, height_;
  std::vector<std::vector<uint32_t>> images_;
  std::vector<std::vector<uint8_t>> masks_;
};

// ---------------------------------------------------------------------------------------------
// Pages and dialogs

class ControlHost {
 public:
  ControlHost(int templateId, std::string title, ControlProc proc);
  virtual ~ControlHost();
  ControlHost(const ControlHost&) = delete;
  ControlHost& operator=(const ControlHost&) = delete;

  int TemplateId() const { return templateId_; }
  const std::string& Title() const { return title_; }

  // Adding controls (templates do this). Ids are the template's; an id used twice raises the
  // host assertion.
  Label* AddLabel(int id, std::string label, std::string group, std::string text);
  GroupBox* AddGroup(int id, std::string label);
  Spinner* AddSpinner(int id, std::string label, std::string group, Spinner::Type type);
  CheckBox* AddCheckBox(int id, std::string label, std::string group);
  RadioButton* AddRadioButton(int id, std::string label, std::string group);
  DropDown* AddDropDown(int id, std::string label, std::string group);
  ColorSwatch* AddColorSwatch(int id, std::string label, std::string group);
  Button* AddButton(int id, std::string label, std::string group, Button::Type type = Button::Push);
  TextField* AddTextField(int id, std::string label, std::string group);
  NumberField* AddNumberField(int id, std::string label, std::string group);
  FramedArea* AddFramedArea(int id, std::string label, std::string group, int width, int height);

  // Every control in template order.
  std::vector<CustomControl*> Controls() const;
  CustomControl* ById(int id) const;
  // The first control with this label (and, unless group is empty, in this group).
  CustomControl* Find(const std::string& label, const std::string& group = "") const;
  template <class T>
  T* Get(const std::string& label, const std::string& group = "") const {
    for (CustomControl* c : Matches(label, group))
      if (T* t = dynamic_cast<T*>(c)) return t;
    return nullptr;
  }
  template <class T>
  T* GetById(int id) const {
    return dynamic_cast<T*>(ById(id));
  }

  // Sends an event to the procedure.
  void Dispatch(const UiEvent& event);
  // A mouse move (0), left press (1) or release (2) on the page.
  void Mouse(int what);

  // Data a plug-in hangs on its page or dialog (the dialog object that owns it).
  void SetUserData(void* data) { userData_ = data; }
  void* UserData() const { return userData_; }

 protected:
  void Build(const ControlTemplate& build);

 private:
  std::vector<CustomControl*> Matches(const std::string& label, const std::string& group) const;
  template <class T, class... A>
  T* Add(int id, A&&... args);
  int templateId_;
  std::string title_;
  ControlProc proc_;
  std::vector<std::unique_ptr<CustomControl>> controls_;
  void* userData_ = nullptr;
};

class RollupPage : public ControlHost {
 public:
  RollupPage(RollupWindow* window, int templateId, std::string title, ControlProc proc)
      : ControlHost(templateId, std::move(title), std::move(proc)), window_(window) {}
  RollupWindow* Window() const { return window_; }
  bool IsOpen() const { return open_; }
  void SetOpen(bool open) { open_ = open; }

 private:
  friend class RollupWindow;
  RollupWindow* window_;
  bool open_ = true;
};

// A column of rollup pages (the render dialog's, the material editor's).
class RollupWindow {
 public:
  RollupWindow() = default;
  ~RollupWindow();
  RollupWindow(const RollupWindow&) = delete;
  RollupWindow& operator=(const RollupWindow&) = delete;
  // Builds the page from its template, adds it (closed when asked) and sends it Init.
  RollupPage* AddRollupPage(int templateId, const char* title, const ControlTemplate& build,
                            ControlProc proc, bool closed = false);
  // Sends the page Destroy and removes it; a page not in this window is ignored.
  void DeleteRollupPage(RollupPage* page);
  std::vector<RollupPage*> Pages() const;
  RollupPage* FindPage(const std::string& title) const;
  int GetScrollPos() const { return scroll_; }
  void SetScrollPos(int pos) { scroll_ = pos < 0 ? 0 : pos; }
  // Dragging the rollup by a page (the mouse messages pages hand on).
  void RollupMouseMessage(int what) { ++mouseMessages_; }
  int MouseMessages() const { return mouseMessages_; }

 private:
  std::vector<std::unique_ptr<RollupPage>> pages_;
  int scroll_ = 0;
  int mouseMessages_ = 0;
};

// A modal dialog with live controls. Run asks the interaction service which control the user
// presses (the service may operate controls first), hands the press to the procedure as a Clicked
// event (the close box as IDCLOSE with no control), until the procedure calls End; then the
// dialog gets Destroy and Run answers End's result.
class DialogWindow : public ControlHost {
 public:
  DialogWindow(int templateId, std::string title, const ControlTemplate& build, ControlProc proc);
  // parent: the window it is centred over when centred.
  int Run(HWND parent);
  void End(int result);
  bool Ended() const { return ended_; }
  void SetCentred(bool on) { centred_ = on; }
  bool Centred() const { return centred_; }
  HWND Parent() const { return parent_; }
  void SetDefaultButton(int id) { defaultButton_ = id; }
  int DefaultButton() const { return defaultButton_; }
  // The control the user pressed last (IDCLOSE for the close box).
  int Pressed() const { return pressed_; }

 private:
  bool ended_ = false, centred_ = false;
  int result_ = IDCANCEL, defaultButton_ = IDOK, pressed_ = 0;
  HWND parent_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The interaction service: who answers modal questions. Message boxes and the core's simple
// dialogs (RunModalDialog) are answered through it once it is installed (it becomes the core's
// message-box and dialog policies); live dialogs, the material browser and file selectors ask it
// directly. Without a service: OK / Yes, the default button, nothing chosen.

class InteractionService {
 public:
  virtual ~InteractionService() = default;
  // Any thread.
  virtual int AnswerMessageBox(const MessageBoxRecord& box);
  virtual int AnswerDialog(const ModalDialog& dialog) { return dialog.defaultButton; }
  // A live dialog: operate its controls as the user would, then answer the control pressed.
  virtual int AnswerDialog(DialogWindow& dialog) { return dialog.DefaultButton(); }
  // The material browser: the material or map chosen, null when cancelled.
  virtual MtlBase* BrowseMaterial(const std::string& title) { return nullptr; }
  // A file selector: false when cancelled.
  virtual bool SelectFile(const std::string& title, std::string& path) { return false; }
};

// Installs the service (null: the default answers) and returns the previous one. The caller
// keeps the service alive while it is installed.
InteractionService* SetInteractionService(InteractionService* service);
InteractionService* GetInteractionService();

// A service that answers from a script, for tests: each step matches a question by its caption
// or title and answers it (after running its action on a live dialog). A question no step
// matches gets the default answer and is counted as unexpected.
class ScriptedInteraction : public InteractionService {
 public:
  using DialogAction = std::function<void(DialogWindow&)>;
  ScriptedInteraction& OnMessageBox(std::string caption, int answer);
  ScriptedInteraction& OnDialog(std::string title, int pressed, DialogAction action = {});
  ScriptedInteraction& OnBrowse(MtlBase* choice);
  ScriptedInteraction& OnSelectFile(std::string path);
  int AnswerMessageBox(const MessageBoxRecord& box) override;
  int AnswerDialog(const ModalDialog& dialog) override;
  int AnswerDialog(DialogWindow& dialog) override;
  MtlBase* BrowseMaterial(const std::string& title) override;
  bool SelectFile(const std::string& title, std::string& path) override;
  // The captions and titles asked, in order; and those no step answered.
  std::vector<std::string> Asked() const;
  std::vector<std::string> Unexpected() const;
  bool Finished() const;  // every step used

 private:
  struct Step {
    enum Kind { Box, Dialog, Browse, File } kind;
    std::string match;
    int answer = 0;
    DialogAction action;
    MtlBase* choice = nullptr;
    std::string path;
  };
  bool Take(Step::Kind kind, const std::string& match, Step& out);
  mutable std::mutex mutex_;
  std::vector<Step> steps_;
  std::vector<std::string> asked_, unexpected_;
};

// Installs a service for the life of the scope and restores the previous one after it.
class InteractionScope {
 public:
  explicit InteractionScope(InteractionService* service)
      : previous_(SetInteractionService(service)) {}
  ~InteractionScope() { SetInteractionService(previous_); }
  InteractionScope(const InteractionScope&) = delete;
  InteractionScope& operator=(const InteractionScope&) = delete;

 private:
  InteractionService* previous_;
};

// The host's file selector for images ("Select Image to Render Over" and the like): on a choice
// the name and device are written into bi's file name and device. False when cancelled.
bool SelectImageFile(BitmapInfo& bi, const std::string& title);

// ---------------------------------------------------------------------------------------------
// Host services the panels call

// The render dialog's parameter interface: a rollup window, the time and the output height.
class RenderParamsWindow : public IRendParams {
 public:
  TimeValue GetTime() override { return time_; }
  int GetOutputHeight() override { return outputHeight_; }
  RollupWindow* Rollup() override { return &rollup_; }
  void SetTime(TimeValue t) { time_ = t; }
  void SetOutputHeight(int h) { outputHeight_ = h; }

 private:
  RollupWindow rollup_;
  TimeValue time_ = 0;
  int outputHeight_ = 480;
};

// A material's or map's panel in the material editor (what MtlBase::CreateParamDlg makes).
class MtlParamDlg {
 public:
  virtual ~MtlParamDlg() = default;
  virtual MtlBase* GetThing() = 0;
  // The editor's time moved: controls show the values (and key brackets) at t.
  virtual void SetTime(TimeValue t) = 0;
  // Load every control from the material again.
  virtual void ReloadDialog() = 0;
  virtual void ActivateDlg(bool on) {}
  virtual void DeleteThis() { delete this; }
};

// The material editor: its rollup window, time, the material it shows and that material's
// panel, the go-to-sub-map requests panels post, and the sample slots of the core interface.
class MaterialEditor {
 public:
  MaterialEditor() = default;
  ~MaterialEditor() { Show(nullptr); }
  MaterialEditor(const MaterialEditor&) = delete;
  MaterialEditor& operator=(const MaterialEditor&) = delete;
  // Shows a material: the panel of the one shown before is deleted, the new one's is created
  // (null when it has none). Null shows nothing.
  MtlParamDlg* Show(MtlBase* mtl);
  MtlBase* Shown() const { return shown_; }
  MtlParamDlg* Panel() const { return panel_; }
  RollupWindow* Rollup() { return &rollup_; }
  TimeValue GetTime() const { return time_; }
  // Moves the editor's time; the panel follows.
  void SetTime(TimeValue t);
  // A panel asks the editor to show map slot `slot` of `parent` (posted; the editor acts later).
  void GoToSubMap(MtlBase* parent, int slot) { requests_.push_back({parent, slot}); }
  struct SubMapRequest {
    MtlBase* parent;
    int slot;
  };
  const std::vector<SubMapRequest>& SubMapRequests() const { return requests_; }
  MtlBase* GetMtlSlot(int slot) { return GetCoreInterface()->GetMtlSlot(slot); }
  void PutMtlToMtlEditor(MtlBase* m, int slot) { GetCoreInterface()->PutMtlToMtlEditor(m, slot); }

 private:
  RollupWindow rollup_;
  TimeValue time_ = 0;
  std::vector<SubMapRequest> requests_;
  MtlBase* shown_ = nullptr;
  MtlParamDlg* panel_ = nullptr;
};

// The material browser (asks the interaction service); null when cancelled.
MtlBase* BrowseForMaterial(const std::string& title);

// Node pick mode: one callback is active at a time. Picking a node in a viewport (PickNode, what
// the user or a test does) asks the filter, then hands the node to Pick; Pick answering true
// ends the mode.
class PickModeCallback {
 public:
  virtual ~PickModeCallback() = default;
  virtual bool Filter(INode* node) = 0;
  virtual bool Pick(INode* node) = 0;
  virtual void EnterMode() {}
  virtual void ExitMode() {}
};
// Enters the mode (ending an active one first).
void SetPickMode(PickModeCallback* callback);
void EndPickMode();
PickModeCallback* ActivePickMode();
// False when no mode is active or the filter refuses the node.
bool PickNode(INode* node);

// Undo records. Begin opens one; Put adds how to restore a change; Accept keeps the record under
// a name; Cancel restores its changes (latest first) and drops it. Undo restores the last kept
// record; Redo puts the last undone one back. A change given with PutState can be redone: its
// snapshot saves the state as it is now and answers how to put that state back; it is taken
// when the change is held (to undo), and again before an undo (to redo) and before a redo (to
// undo once more). A record with a plain Put cannot be redone. Keeping a new record forgets
// what was undone.
class UndoHold {
 public:
  using Snapshot = std::function<std::function<void()>()>;
  void Begin();
  bool Holding() const { return holding_; }
  void Put(std::function<void()> restore);
  void PutState(Snapshot snapshot);
  void Accept(const std::string& name);
  void Cancel();
  bool Undo();
  bool Redo();
  // Names of the kept records, oldest first; and of the undone records Redo would put back,
  // the next one last.
  std::vector<std::string> Records() const;
  std::vector<std::string> RedoRecords() const;
  void Clear();

 private:
  struct Entry {
    std::function<void()> restore;
    Snapshot snapshot;  // empty: the change cannot be redone
  };
  struct Record {
    std::string name;
    std::vector<Entry> entries;
  };
  bool holding_ = false;
  Record open_;
  std::vector<Record> kept_, undone_;
};
UndoHold& TheHold();
