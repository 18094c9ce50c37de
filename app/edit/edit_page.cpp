#include "edit/edit_page.h"

namespace veltra::app {

// Every control is drawn from its kind alone: the page knows no renderer. Each change is posted
// as the user made it; the answer is the pages' new state (couplings included), drawn anew, and
// a preview is asked for: first at a quarter of the size, then at full size. A newer change
// drops the answers of older previews.
const char* const kEditPage = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>veltra edit</title>
<style>
body { font: 13px sans-serif; margin: 0; display: flex; }
#pages { width: 460px; height: 100vh; overflow-y: auto; padding: 8px; box-sizing: border-box; }
#view { flex: 1; padding: 8px; }
fieldset.page { border: 1px solid #888; margin: 0 0 8px 0; }
fieldset.page > legend { font-weight: bold; }
fieldset.group { border: 1px solid #ccc; margin: 4px 0; }
.control { display: flex; align-items: center; gap: 6px; margin: 2px 0; }
.control label.name { flex: 1; }
.disabled { color: #999; }
#status { margin: 4px 0; min-height: 1.2em; }
#error { color: #b00; }
#preview { max-width: 100%; image-rendering: pixelated; border: 1px solid #888; }
</style>
</head>
<body>
<div id="pages"></div>
<div id="view">
<div id="status">Loading...</div>
<div id="error"></div>
<img id="preview" alt="preview">
</div>
<script>
"use strict";
const token = new URLSearchParams(location.search).get("token") || "";
const headers = {"X-Veltra-Token": token};
let generation = 0;

function api(path, body) {
  const init = body === undefined ? {headers} :
      {method: "POST", headers: Object.assign({"Content-Type": "application/json"}, headers),
       body: JSON.stringify(body)};
  return fetch(path, init).then(r => r.json().then(j => {
    if (!r.ok) throw new Error(j.error || r.statusText);
    return j;
  }));
}

function change(page, index, label, value) {
  document.getElementById("error").textContent = "";
  api("/api/control", {page, index, label, value}).then(draw).then(preview)
      .catch(e => { document.getElementById("error").textContent = e.message; });
}

function controlOf(page, c, index) {
  const row = document.createElement("div");
  row.className = "control" + (c.enabled ? "" : " disabled");
  row.dataset.kind = c.kind;
  row.dataset.label = c.label;
  if (!c.visible) row.hidden = true;
  const name = document.createElement("label");
  name.className = "name";
  name.textContent = c.label;
  const send = v => change(page.title, index, c.label, v);
  let input = null;
  switch (c.kind) {
    case "spinner":
      input = document.createElement("input");
      input.type = "number";
      input.min = c.min; input.max = c.max;
      input.step = c.type === "int" ? 1 : (c.step || "any");
      input.value = c.value;
      input.onchange = () => send(Number(input.value));
      break;
    case "check box":
      input = document.createElement("input");
      input.type = "checkbox";
      input.checked = c.value === "on";
      input.onchange = () => send(input.checked);
      break;
    case "radio button":
      input = document.createElement("input");
      input.type = "radio";
      input.name = page.title + "/" + c.group;
      input.checked = !!c.selected;
      input.onchange = () => send(true);
      break;
    case "drop-down list":
      input = document.createElement("select");
      (c.entries || []).forEach((e, i) => {
        const o = document.createElement("option");
        o.value = i; o.textContent = e;
        if (e === c.value) o.selected = true;
        input.appendChild(o);
      });
      input.onchange = () => send(Number(input.value));
      break;
    case "button":
      input = document.createElement("button");
      input.textContent = c.label + (c.value ? " (" + c.value + ")" : "");
      if (c.opensDialog) input.title = "its dialog is shown below its page";
      input.onclick = () => send(null);
      name.textContent = "";
      break;
    case "colour swatch":
      input = document.createElement("input");
      input.type = "color";
      input.disabled = true;
      break;
    case "text field":
    case "number field":
      input = document.createElement("input");
      input.value = c.value || "";
      input.onchange = () => send(input.value);
      break;
    case "framed area":
      input = document.createElement("canvas");
      input.width = 64; input.height = 32;
      break;
    default:  // labels and read-only values
      const v = document.createElement("span");
      v.textContent = c.value || "";
      row.append(name, v);
      return row;
  }
  if (!c.enabled) input.disabled = true;
  if (c.tooltip) row.title = c.tooltip;
  input.className = "value";
  row.append(name, input);
  return row;
}

function draw(j) {
  const root = document.getElementById("pages");
  root.textContent = "";
  for (const page of j.pages) {
    const box = document.createElement("fieldset");
    box.className = "page";
    box.dataset.title = page.title;
    const legend = document.createElement("legend");
    legend.textContent = page.title + (page.kind === "dialog" ? " (dialog)" : "");
    box.appendChild(legend);
    const groups = new Map();
    page.controls.forEach((c, index) => {
      if (c.kind === "group") {
        const g = document.createElement("fieldset");
        g.className = "group";
        if (!c.visible) g.hidden = true;
        const l = document.createElement("legend");
        l.textContent = c.label;
        g.appendChild(l);
        groups.set(c.label, g);
        box.appendChild(g);
        return;
      }
      (groups.get(c.group) || box).appendChild(controlOf(page, c, index));
    });
    root.appendChild(box);
  }
  return j;
}

function preview() {
  const mine = ++generation;
  const status = document.getElementById("status");
  const img = document.getElementById("preview");
  const step = scale => fetch("/api/preview.png?scale=" + scale, {headers}).then(r => {
    if (!r.ok) return r.json().then(j => { throw new Error(j.error); });
    return r.blob();
  }).then(b => {
    if (mine !== generation) throw new Error("newer");
    URL.revokeObjectURL(img.src);
    img.src = URL.createObjectURL(b);
  });
  status.textContent = "Rendering (quarter size)...";
  step(4).then(() => { status.textContent = "Rendering (full size)..."; return step(1); })
      .then(() => { status.textContent = "Rendered"; })
      .catch(e => { if (e.message !== "newer") status.textContent = "Preview failed: " + e.message; });
}

api("/api/pages").then(draw).then(preview)
    .catch(e => { document.getElementById("error").textContent = e.message; });
</script>
</body>
</html>
)HTML";

}  // namespace veltra::app
