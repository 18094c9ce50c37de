/*
 * Translates between live host controls and JSON in both directions, and copies an owner-drawn
 * area into a PNG. A control's position in its host's list ties the parts together: DescribeHost
 * emits controls in that order and builds area keys from it, AddControlDetails pairs described and
 * live controls by it, and FindControl accepts it as an index once the label agrees.
 * OperateControl resolves its target through FindControl, then validates the value according to
 * the control's class before touching the control. Nothing here keeps state or takes a lock, so
 * the caller must keep the hosts and their controls alive and unchanged by other threads during a
 * call.
 */
#include "edit/edit_controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/bitmap.h"
#include "host/image_io.h"

namespace veltra::app {

using nlohmann::ordered_json;

namespace {

// Keeps six significant digits, which is enough for a message: 0.25 gives "0.25", but 1234567
// gives "1.23457e+06".
std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Rounds to the nearest step after clamping, so 0.5 becomes 127.5 and then 128, and 1.7 becomes
// 255.
int Byte(float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

// The buffer exactly fits "#", six digits and the terminator; this relies on Byte staying within
// 0..255, two hex digits per channel.
std::string ColorHex(const Color& c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", Byte(c.r), Byte(c.g), Byte(c.b));
  return buf;
}

// Leaves c untouched on failure, because it is assigned only after all six digits have parsed.
// "#ff8000" gives 255, 128 and 0, that is 1.0, about 0.502 and 0.0; upper-case digits work too.
bool ParseColorHex(const std::string& text, Color& c) {
  if (text.size() != 7 || text[0] != '#') return false;
  int v[3];
  for (int i = 0; i < 3; ++i) {
    v[i] = 0;
    for (int k = 0; k < 2; ++k) {
      // Channel i starts at character 1 + 2 * i, after the "#": green (i = 1) reads characters 3
      // and 4.
      const char ch = text[size_t(1 + 2 * i + k)];
      int d = ch >= '0' && ch <= '9'   ? ch - '0'
              : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
              : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                       : -1;
      if (d < 0) return false;
      v[i] = v[i] * 16 + d;
    }
  }
  c = Color(float(v[0]) / 255.0f, float(v[1]) / 255.0f, float(v[2]) / 255.0f);
  return true;
}

// Flags such as "autoScale", "pressed" or "bold" are left out when they don't apply, so a reader
// must take a missing key as false or none; "enabled" and "visible" are written for each control.
// A radio button reports "selected" in place of "value", and a group has neither.
ordered_json DescribeControl(const CustomControl& c, const std::string& owner) {
  ordered_json j;
  j["kind"] = ControlKindName(c.Kind());
  j["label"] = c.Label();
  j["group"] = c.Group();
  j["id"] = c.Id();
  if (auto* r = dynamic_cast<const RadioButton*>(&c))
    j["selected"] = r->IsChecked();
  else if (c.Kind() != ControlKind::Group)
    j["value"] = c.ValueText();
  if (auto* s = dynamic_cast<const Spinner*>(&c)) {
    j["type"] = s->SpinnerType() == Spinner::Float ? "float" : "int";
    j["min"] = s->Min();
    j["max"] = s->Max();
    j["step"] = s->Scale();
    if (s->AutoScale()) j["autoScale"] = true;
    if (s->KeyBrackets()) j["key"] = true;
  } else if (auto* d = dynamic_cast<const DropDown*>(&c)) {
    j["entries"] = d->Items();
  } else if (auto* w = dynamic_cast<const ColorSwatch*>(&c)) {
    j["color"] = ColorHex(w->GetColor());
  } else if (auto* b = dynamic_cast<const Button*>(&c)) {
    j["text"] = b->Text();
    if (b->ButtonType() == Button::Check) {
      j["check"] = true;
      j["pressed"] = b->IsChecked();
    }
    // An index below zero means no image is chosen, so the key is dropped even if the button has
    // an image list.
    if (b->Images() && b->ImageIndex() >= 0) j["image"] = b->ImageIndex();
    if (b->OpensDialog()) j["opensDialog"] = true;
    if (b->AcceptsDrops()) j["acceptsDrops"] = true;
  } else if (auto* a = dynamic_cast<const FramedArea*>(&c)) {
    j["width"] = a->Width();
    j["height"] = a->Height();
    j["owner"] = owner;
    j["drawn"] = a->RedrawCount();
  }
  if (!c.Setting().empty()) j["setting"] = c.Setting();
  j["enabled"] = c.IsEnabled();
  j["visible"] = c.IsVisible();
  if (c.IsBold()) j["bold"] = true;
  if (!c.Tooltip().empty()) j["tooltip"] = c.Tooltip();
  return j;
}

ordered_json DescribeHost(const ControlHost& host, const char* kind, bool open,
                          const std::string& ownerPrefix) {
  ordered_json j;
  j["kind"] = kind;
  j["title"] = host.Title();
  j["template"] = host.TemplateId();
  if (std::string(kind) == "page") j["open"] = open;
  j["controls"] = ordered_json::array();
  const std::vector<CustomControl*> controls = host.Controls();
  // The index counts all controls, not just framed areas: with prefix "p0", an area that is third
  // in the list gets "p0-2".
  for (size_t i = 0; i < controls.size(); ++i)
    j["controls"].push_back(
        DescribeControl(*controls[i], controls[i]->Kind() == ControlKind::FramedArea
                                          ? ownerPrefix + "-" + std::to_string(i)
                                          : ""));
  return j;
}

// Fills gaps in an existing description without overwriting it. Described entries of another kind
// are skipped and use up no live host; the others pair with live in order.
void AddControlDetails(ordered_json& described, const std::vector<ControlHost*>& live,
                       const std::string& ownerPrefix) {
  if (!described.contains("pages")) return;
  size_t next = 0;
  for (ordered_json& page : described["pages"]) {
    if (page.value("kind", "") != "page" || next >= live.size()) continue;
    ControlHost* host = live[next];
    const std::string prefix = ownerPrefix + std::to_string(next);
    // Advances before the size check, so a page skipped for a differing control count doesn't
    // shift the pairing of the pages after it.
    ++next;
    const std::vector<CustomControl*> controls = host->Controls();
    if (page["controls"].size() != controls.size()) continue;
    for (size_t i = 0; i < controls.size(); ++i) {
      // The page number is part of the prefix here: with ownerPrefix "p", control 3 of the second
      // page gets "p1-3".
      const ordered_json more = DescribeControl(
          *controls[i],
          controls[i]->Kind() == ControlKind::FramedArea ? prefix + "-" + std::to_string(i) : "");
      // Keys already present win, so values in the original description stay as they were.
      for (auto it = more.begin(); it != more.end(); ++it)
        if (!page["controls"][i].contains(it.key())) page["controls"][i][it.key()] = it.value();
    }
  }
}

CustomControl* FindControl(ControlHost& host, const ordered_json& request) {
  if (!request.contains("label") || !request["label"].is_string()) return nullptr;
  const std::string label = request["label"];
  const auto& controls = host.Controls();
  // An integer index decides alone. If it is out of range or its label differs, the result is null
  // rather than a search by label, so an outdated index isn't silently redirected to another
  // control. An index of another type is ignored.
  if (request.contains("index") && request["index"].is_number_integer()) {
    const long long i = request["index"];
    if (i >= 0 && i < (long long)controls.size() && controls[size_t(i)]->Label() == label)
      return controls[size_t(i)];
    return nullptr;
  }
  // Groups and static labels are passed over, since they may carry the same text as the control
  // they describe.
  for (CustomControl* c : controls)
    if (c->Label() == label && c->Kind() != ControlKind::Group && c->Kind() != ControlKind::Label)
      return c;
  return nullptr;
}

bool OperateControl(ControlHost& host, const ordered_json& request, std::string& why) {
  CustomControl* c = FindControl(host, request);
  const std::string label = request.contains("label") && request["label"].is_string()
                                ? std::string(request["label"])
                                : "";
  const std::string name = "\"" + label + "\" on \"" + host.Title() + "\"";
  // A missing value becomes null, which suits buttons and radio buttons because their branches
  // never read it.
  const ordered_json value = request.value("value", ordered_json());
  if (!c) {
    why = "no control " + name;
    return false;
  }
  // A control the user couldn't reach is refused before its value is looked at.
  if (!c->IsVisible() || !c->IsEnabled()) {
    why = name + " is " + (c->IsVisible() ? "disabled" : "hidden");
    return false;
  }
  bool ok = false;
  if (auto* s = dynamic_cast<Spinner*>(c)) {
    if (value.is_object() && value.contains("drag")) {
      // A drag by whole steps: one undo record where the owner keeps one.
      const ordered_json& steps = value["drag"];
      if (!steps.is_number_integer() || std::abs(steps.get<long long>()) > 100000) {
        why = name + ": expected {\"drag\": STEPS} with a whole number of steps";
        return false;
      }
      ok = s->BeginDrag() && s->DragBy(steps.get<int>()) && s->EndDrag(true);
    } else {
      if (!value.is_number()) {
        why = name + ": expected a number or {\"drag\": STEPS}";
        return false;
      }
      const double v = value;
      // The negated test also refuses NaN, for which both comparisons are false. Both ends of the
      // range are allowed.
      if (!(v >= s->Min() && v <= s->Max())) {
        why =
            name + ": " + Num(v) + " is outside the range " + Num(s->Min()) + ".." + Num(s->Max());
        return false;
      }
      ok = s->Enter(float(v));
    }
  } else if (auto* b = dynamic_cast<CheckBox*>(c)) {
    if (!value.is_boolean()) {
      why = name + ": expected true or false";
      return false;
    }
    // Asking for the state the box already has succeeds without a click, so repeating a request
    // doesn't flip it back.
    ok = b->IsChecked() == bool(value) || b->Click();
  } else if (auto* r = dynamic_cast<RadioButton*>(c)) {
    ok = r->IsChecked() || r->Click();
  } else if (auto* d = dynamic_cast<DropDown*>(c)) {
    // With three entries 0, 1 and 2 are accepted; an empty list refuses every number.
    if (!value.is_number_integer() || value < 0 || value >= int(d->Items().size())) {
      why = name + ": expected an entry number 0.." + std::to_string(int(d->Items().size()) - 1);
      return false;
    }
    // Choosing the current entry again counts as success and doesn't call Choose.
    ok = d->GetCurSel() == int(value) || d->Choose(int(value));
  } else if (auto* w = dynamic_cast<ColorSwatch*>(c)) {
    Color col;
    if (!value.is_string() || !ParseColorHex(value, col)) {
      why = name + ": expected a colour \"#rrggbb\"";
      return false;
    }
    // The host's colour picker: the swatch's drag, kept when the picker closes.
    ok = w->BeginPick() && w->PickColor(col) && w->EndPick(true);
  } else if (auto* n = dynamic_cast<NumberField*>(c)) {
    // Text passes through as typed, while another JSON value is turned into its text first, so the
    // number 2.5 arrives as "2.5".
    ok = n->Type(value.is_string() ? std::string(value) : value.dump());
  } else if (auto* t = dynamic_cast<TextField*>(c)) {
    if (!value.is_string()) {
      why = name + ": expected text";
      return false;
    }
    ok = t->Type(value);
  } else if (auto* bt = dynamic_cast<Button*>(c)) {
    ok = bt->Click();
  } else {
    why = name + ": a " + std::string(ControlKindName(c->Kind())) + " cannot be operated here";
    return false;
  }
  // The earlier failures return with their own reason; this one covers a control whose own call
  // returned false.
  if (!ok) why = name + " refused the value";
  return ok;
}

bool OwnerAreaPNG(FramedArea& area, std::vector<uint8_t>& png, std::string& why) {
  // An empty area is refused before a bitmap is created for it.
  if (area.Width() <= 0 || area.Height() <= 0) {
    why = "the area \"" + area.Label() + "\" has no pixels";
    return false;
  }
  // Must come before the pixel reads, so that the image shows the owner's current drawing.
  area.Redraw();
  BitmapInfo bi;
  bi.width = area.Width();
  bi.height = area.Height();
  Bitmap bm(bi);
  std::vector<BMM_Color_64> line(size_t(area.Width()));
  for (int y = 0; y < area.Height(); ++y) {
    for (int x = 0; x < area.Width(); ++x) {
      // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; higher bits are ignored.
      // Multiplying by 257 spreads 8 bits over the full 16-bit range: 255 becomes 65535 and 0x80
      // becomes 0x8080.
      const uint32_t p = area.Pixel(x, y);
      line[size_t(x)] =
          BMM_Color_64(uint16_t(((p >> 16) & 0xff) * 257), uint16_t(((p >> 8) & 0xff) * 257),
                       uint16_t((p & 0xff) * 257), 0xffff);
    }
    bm.PutPixels(0, y, area.Width(), line.data());
  }
  PngOptions po;
  po.alpha = false;
  return EncodePNG(bm, po, ImageMetadata(), png, &why);
}

}  // namespace veltra::app
