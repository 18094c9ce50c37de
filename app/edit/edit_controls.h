// The page's view of the host's control model: a page or dialog with its controls as JSON (the
// form `veltra settings --json` gives the render dialog, plus what the page needs to draw every
// kind: the control's id, a swatch's colour, a button's text and pressed state, an owner-drawn
// area's size and image address), operating a control with a value from the page, and an
// owner-drawn area's pixels as PNG.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/ui.h"

namespace veltra::app {

// One control; owner: the address key of a framed area ("" for none).
nlohmann::ordered_json DescribeControl(const CustomControl& c, const std::string& owner);
// A page or dialog: {"kind", "title", "template", "open" (pages), "controls": [...]}; framed
// areas get the owner key prefix + "-" + their index.
nlohmann::ordered_json DescribeHost(const ControlHost& host, const char* kind, bool open,
                                    const std::string& ownerPrefix);
// Adds to the render dialog's described pages what DescribeHost gives controls (the live pages
// in the same order as the described ones).
void AddControlDetails(nlohmann::ordered_json& described, const std::vector<ControlHost*>& live,
                       const std::string& ownerPrefix);

// The control of the request: "index" (its place in the host's list) when given and its label
// matches, else the first control with the label.
CustomControl* FindControl(ControlHost& host, const nlohmann::ordered_json& request);
// Operates the control of the request with its "value" as a user would: spinner a number or
// {"drag": STEPS}; check box true/false; radio button any; list an entry number; colour swatch
// "#rrggbb" (a pick: one undo record); text and number fields text; button null (a click).
// False with the reason; nothing changes then.
bool OperateControl(ControlHost& host, const nlohmann::ordered_json& request, std::string& why);

// "#rrggbb" of a colour (each channel clamped to 0..1) and back.
std::string ColorHex(const Color& c);
bool ParseColorHex(const std::string& text, Color& c);

// An owner-drawn area drawn by its owner's draw call, as 8-bit RGB PNG bytes.
bool OwnerAreaPNG(FramedArea& area, std::vector<uint8_t>& png, std::string& why);

}  // namespace veltra::app
