#include "edit/edit_page.h"

namespace veltra::app {

// Every control is drawn from its kind alone: the page knows no renderer and no material. Each
// change is posted as the user made it; the answer is the pages' new state (couplings included),
// drawn anew, and a preview is asked for: first at a quarter of the size, then at full size. A
// newer change drops the answers of older previews. When a control's handler asks a question
// (a message box, a modal dialog), the answer says a dialog is pending and the page shows it over
// everything until it is answered.
const char* const kEditPage = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>veltra edit</title>
<style>
body { font: 13px sans-serif; margin: 0; display: flex; background: #f4f4f4; color: #222; }
#side { width: 640px; height: 100vh; display: flex; flex-direction: column; border-right: 1px solid #bbb; }
#bar { display: flex; gap: 4px; padding: 6px 8px; border-bottom: 1px solid #bbb; background: #e8e8e8; }
#bar button.tab { border: 1px solid #999; background: #ddd; padding: 3px 10px; }
#bar button.tab.current { background: #fff; font-weight: bold; }
#bar .spacer { flex: 1; }
#scroll { flex: 1; overflow-y: auto; padding: 8px; }
#view { flex: 1; padding: 8px; }
fieldset.page { border: 1px solid #888; margin: 0 0 8px 0; background: #fff; }
fieldset.page > legend { font-weight: bold; cursor: pointer; user-select: none; }
fieldset.page > legend::before { content: "\25BE  "; }
fieldset.page.closed > legend::before { content: "\25B8  "; }
fieldset.page.closed > .body { display: none; }
fieldset.page > .body, fieldset.group { column-count: 2; column-gap: 18px; }
fieldset.group { border: 1px solid #ccc; margin: 4px 0; column-span: all; }
.control { break-inside: avoid; }
fieldset.group > legend { color: #555; }
.control[hidden], fieldset.group[hidden] { display: none; }
.control { display: flex; align-items: center; gap: 6px; margin: 2px 0; min-height: 22px; }
.control label.name { flex: 1; }
.control.bold span.text { font-weight: bold; }
.disabled { color: #999; }
.spin { display: flex; align-items: center; }
.spin input { width: 80px; }
.spin.key input { outline: 2px solid #d00; }
.spin .drag { cursor: ns-resize; padding: 0 4px; border: 1px solid #aaa; background: #eee;
              user-select: none; font-size: 10px; line-height: 18px; }
.spin.disabled .drag { cursor: default; color: #bbb; }
button.check.pressed { background: #c0ffc0; border-style: inset; }
button.lock { width: 26px; }
button.map { min-width: 22px; font-weight: bold; }
input[type=color] { width: 44px; height: 22px; padding: 0; border: 1px solid #888; }
img.owner { border: 1px solid #888; background: #000; }
#slots { display: flex; flex-wrap: wrap; gap: 6px; margin-bottom: 8px; }
.slot { width: 110px; border: 2px solid #bbb; background: #fff; padding: 4px; cursor: pointer;
        text-align: center; }
.slot.selected { border-color: #2a6ad8; }
.slot .sphere { width: 64px; height: 64px; display: block; margin: 0 auto 2px auto; }
.slot .placeholder { width: 64px; height: 64px; margin: 0 auto 2px auto; border-radius: 50%;
                     background: radial-gradient(circle at 35% 35%, #eee, #777 70%, #444); }
.slot .name { font-weight: bold; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.slot .cls { color: #666; font-size: 11px; }
.slot button { margin-top: 3px; font-size: 11px; }
#nopages { color: #666; font-style: italic; }
#status { margin: 4px 0; min-height: 1.2em; }
#error { color: #b00; min-height: 1.2em; }
#preview { max-width: 100%; image-rendering: pixelated; border: 1px solid #888; }
#overlay { position: fixed; inset: 0; background: rgba(0, 0, 0, 0.35); display: flex;
           align-items: center; justify-content: center; z-index: 10; }
#overlay[hidden] { display: none; }
#question { background: #fff; border: 1px solid #555; box-shadow: 0 4px 18px rgba(0,0,0,0.4);
            min-width: 300px; max-width: 480px; }
#question .title { background: #2a6ad8; color: #fff; padding: 4px 8px; font-weight: bold;
                   display: flex; }
#question .title span { flex: 1; }
#question .title button { border: none; background: none; color: #fff; cursor: pointer; }
#question .text { padding: 14px 12px; white-space: pre-wrap; }
#question .controls { padding: 4px 12px; }
#question .buttons { padding: 8px 12px; display: flex; gap: 8px; justify-content: flex-end; }
#question .buttons button { min-width: 70px; }
#question .error { color: #b00; padding: 0 12px; }
</style>
</head>
<body>
<div id="side">
<div id="bar">
<button class="tab current" id="tab-render" data-tab="render">Render dialog</button>
<button class="tab" id="tab-material" data-tab="material">Material editor</button>
<span class="spacer"></span>
<button id="undo" title="Undo (Ctrl+Z)" disabled>Undo</button>
<button id="redo" title="Redo (Ctrl+Y)" disabled>Redo</button>
</div>
<div id="scroll">
<div id="render"></div>
<div id="material" hidden>
<div id="slots"></div>
<div id="material-pages"></div>
</div>
</div>
</div>
<div id="view">
<div id="status">Loading...</div>
<div id="error"></div>
<img id="preview" alt="preview">
</div>
<div id="overlay" hidden><div id="question"></div></div>
<script>
"use strict";
const token = new URLSearchParams(location.search).get("token") || "";
const headers = {"X-Veltra-Token": token};
let generation = 0;
let pagesState = null;
let shownScale = 1;  // the preview shown is 1/shownScale of the frame's size
const closedPages = new Map();  // title -> closed, as the user left it

// Answers {status, body}; an error status throws its message.
function api(path, body) {
  const init = body === undefined ? {headers} :
      {method: "POST", headers: Object.assign({"Content-Type": "application/json"}, headers),
       body: JSON.stringify(body)};
  return fetch(path, init).then(r => r.json().then(j => {
    if (!r.ok) throw new Error(j.error || r.statusText);
    return {status: r.status, body: j};
  }));
}

// A group box of controls, kept by its label for the controls that name it.
function addGroup(c, groups, parent) {
  const g = document.createElement("fieldset");
  g.className = "group";
  if (!c.visible) g.hidden = true;
  const l = document.createElement("legend");
  l.textContent = c.label;
  g.appendChild(l);
  groups.set(c.label, g);
  parent.appendChild(g);
}

function showError(e) { document.getElementById("error").textContent = e.message || String(e); }

// The answer of an operation: the pages, or a dialog that waits for the user.
function settle(r) {
  if (r.status === 202) {
    showQuestion(r.body.dialog);
    return api("/api/pages").then(p => draw(p.body));
  }
  hideQuestion();
  draw(r.body);
  preview();
}

function operate(path, body) {
  document.getElementById("error").textContent = "";
  return api(path, body).then(settle).catch(showError);
}

function change(page, index, label, value) {
  return operate("/api/control", {page, index, label, value});
}

function imageUrl(path) {
  return path + (path.includes("?") ? "&" : "?") + "token=" + encodeURIComponent(token);
}

// One control, drawn from its kind; send(value) posts a change of it.
function controlOf(c, send) {
  const row = document.createElement("div");
  row.className = "control" + (c.enabled ? "" : " disabled") + (c.bold ? " bold" : "");
  row.dataset.kind = c.kind;
  row.dataset.label = c.label;
  if (!c.visible) row.hidden = true;
  if (c.tooltip) row.title = c.tooltip;
  const name = document.createElement("label");
  name.className = "name";
  name.textContent = c.label;
  let input = null;
  switch (c.kind) {
    case "spinner": {
      const box = document.createElement("span");
      box.className = "spin" + (c.key ? " key" : "") + (c.enabled ? "" : " disabled");
      input = document.createElement("input");
      input.type = "number";
      input.min = c.min; input.max = c.max;
      input.step = c.type === "int" ? 1 : (c.step || "any");
      input.value = c.value;
      input.onchange = () => send(Number(input.value));
      // Dragging the handle up or down changes the value by steps, as the host's spinner does;
      // the steps are sent when the button is let go (one undo record).
      const drag = document.createElement("span");
      drag.className = "drag";
      drag.textContent = "\u25B2\u25BC";
      drag.title = "drag up or down";
      drag.onpointerdown = ev => {
        if (!c.enabled) return;
        ev.preventDefault();
        drag.setPointerCapture(ev.pointerId);
        const y0 = ev.clientY, v0 = Number(c.value), step = Number(c.step) || 1;
        let steps = 0;
        drag.onpointermove = m => {
          steps = Math.round((y0 - m.clientY) / 4);
          const v = Math.min(c.max, Math.max(c.min, v0 + steps * step));
          input.value = c.type === "int" ? Math.round(v) : Number(v.toPrecision(6));
        };
        drag.onpointerup = () => {
          drag.onpointermove = drag.onpointerup = null;
          if (steps !== 0) send({drag: steps});
        };
      };
      box.append(input, drag);
      if (!c.enabled) input.disabled = true;
      input.className = "value";
      row.append(name, box);
      return row;
    }
    case "check box":
      input = document.createElement("input");
      input.type = "checkbox";
      input.checked = c.value === "on";
      input.onchange = () => send(input.checked);
      break;
    case "radio button":
      input = document.createElement("input");
      input.type = "radio";
      input.name = (c.host || "") + "/" + c.group;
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
      if (c.image !== undefined && c.check) {
        // A lock button: its picture is a lock, open or shut.
        input.className = "lock check" + (c.pressed ? " pressed" : "");
        input.textContent = c.pressed ? "\u25A3" : "\u25A1";
        input.title = c.label + (c.pressed ? " (on)" : " (off)");
      } else if (c.acceptsDrops) {
        // A map button: "M" a map that is on, "m" one that is off; its tooltip names the map.
        input.className = "map";
        input.textContent = c.text || "\u00A0";
        input.title = c.label + ": " + (c.tooltip || "");
      } else {
        input.className = c.check ? "check" + (c.pressed ? " pressed" : "") : "";
        input.textContent = c.text || c.label;
        name.textContent = "";
      }
      if (c.check) input.setAttribute("aria-pressed", c.pressed ? "true" : "false");
      input.onclick = () => send(null);
      break;
    case "colour swatch":
      // The browser's colour picker stands for the host's: the chosen colour goes through the
      // swatch as one pick (one undo record).
      input = document.createElement("input");
      input.type = "color";
      input.value = c.color || "#000000";
      input.onchange = () => send(input.value);
      break;
    case "text field":
    case "number field":
      input = document.createElement("input");
      input.value = c.value || "";
      input.onchange = () => send(input.value);
      break;
    case "framed area":
      // Drawn by the control's owner on the server.
      input = document.createElement("img");
      input.className = "owner";
      input.width = c.width; input.height = c.height;
      input.alt = c.label;
      if (c.owner) input.src = imageUrl("/api/owner/" + c.owner + ".png?n=" + (c.drawn || 0));
      break;
    default: {  // labels and read-only values
      const v = document.createElement("span");
      v.className = "text";
      v.textContent = c.value || "";
      row.append(name, v);
      return row;
    }
  }
  if (!c.enabled) input.disabled = true;
  if (!input.className) input.className = "value"; else input.classList.add("value");
  row.append(name, input);
  return row;
}

// A page (or dialog) with its group boxes; send(index, control, value) posts a change.
function pageOf(page, send) {
  const box = document.createElement("fieldset");
  box.className = "page";
  box.dataset.title = page.title;
  const closed = closedPages.has(page.title) ? closedPages.get(page.title) : page.open === false;
  if (closed) box.classList.add("closed");
  const legend = document.createElement("legend");
  legend.textContent = page.title;
  legend.onclick = () => {
    box.classList.toggle("closed");
    closedPages.set(page.title, box.classList.contains("closed"));
  };
  const body = document.createElement("div");
  body.className = "body";
  box.append(legend, body);
  const groups = new Map();
  page.controls.forEach((c, index) => {
    c.host = page.title;
    if (c.kind === "group") return addGroup(c, groups, body);
    (groups.get(c.group) || body).appendChild(controlOf(c, v => send(index, c, v)));
  });
  return box;
}

function slotOf(m, selected) {
  const tile = document.createElement("div");
  tile.className = "slot" + (m.slot === selected ? " selected" : "");
  tile.dataset.slot = m.slot;
  tile.dataset.name = m.name;
  tile.title = m.name + " (" + m.class + ")";
  // The sample sphere; a placeholder until the server draws it.
  const img = document.createElement("img");
  img.className = "sphere";
  img.alt = "";
  img.onerror = () => {
    const ph = document.createElement("div");
    ph.className = "placeholder";
    img.replaceWith(ph);
  };
  img.src = imageUrl("/api/slot/" + m.slot + ".png?size=64&name=" + encodeURIComponent(m.name));
  const name = document.createElement("div");
  name.className = "name";
  name.textContent = m.name || "(unnamed)";
  const cls = document.createElement("div");
  cls.className = "cls";
  cls.textContent = m.class;
  tile.append(img, name, cls);
  if (m.standard) {
    const b = document.createElement("button");
    b.className = "convert";
    b.textContent = "Convert to Veltra";
    b.title = "make it a raytrace material in its place";
    b.onclick = ev => { ev.stopPropagation(); operate("/api/convert", {slot: m.slot}); };
    tile.appendChild(b);
  }
  tile.onclick = () => { if (m.slot !== selected) operate("/api/material", {select: m.slot}); };
  return tile;
}

function draw(j) {
  pagesState = j;
  const render = document.getElementById("render");
  render.textContent = "";
  for (const page of j.pages) {
    if (page.kind !== "page") continue;  // dialogs open from their buttons
    render.appendChild(pageOf(page, (index, c, v) => change(page.title, index, c.label, v)));
  }
  const slots = document.getElementById("slots");
  slots.textContent = "";
  for (const m of j.materials || []) slots.appendChild(slotOf(m, j.selectedMaterial));
  const mp = document.getElementById("material-pages");
  mp.textContent = "";
  for (const page of j.materialPages || [])
    mp.appendChild(pageOf(page, (index, c, v) => change(page.title, index, c.label, v)));
  if ((j.materials || []).length && !(j.materialPages || []).length) {
    const p = document.createElement("p");
    p.id = "nopages";
    p.textContent = "This material has no pages here; convert it to a Veltra material to edit it.";
    mp.appendChild(p);
  }
  const undo = document.getElementById("undo"), redo = document.getElementById("redo");
  const u = j.undo || [], r = j.redo || [];
  undo.disabled = !u.length;
  redo.disabled = !r.length;
  undo.title = u.length ? "Undo " + u[u.length - 1] + " (Ctrl+Z)" : "Nothing to undo";
  redo.title = r.length ? "Redo " + r[r.length - 1] + " (Ctrl+Y)" : "Nothing to redo";
  return j;
}

// The question a control's handler waits for, over the whole page.
function showQuestion(q) {
  const overlay = document.getElementById("overlay");
  const box = document.getElementById("question");
  box.textContent = "";
  if (!q) { hideQuestion(); return; }
  box.dataset.kind = q.kind;
  box.dataset.id = q.id;
  const title = document.createElement("div");
  title.className = "title";
  const t = document.createElement("span");
  t.textContent = q.kind === "message box" ? q.caption : q.title;
  title.appendChild(t);
  const answer = id => api("/api/dialog", {id: q.id, answer: id}).then(settle).catch(e => {
    err.textContent = e.message;
  });
  if (q.kind === "dialog") {
    const close = document.createElement("button");
    close.className = "close";
    close.textContent = "\u2715";
    close.title = "Close";
    close.onclick = () => answer(-1);
    title.appendChild(close);
  }
  box.appendChild(title);
  const err = document.createElement("div");
  err.className = "error";
  if (q.kind === "message box") {
    const text = document.createElement("div");
    text.className = "text";
    text.textContent = q.text;
    box.appendChild(text);
  } else {
    const controls = document.createElement("div");
    controls.className = "controls";
    const buttons = new Set((q.buttons || []).map(b => b.id));
    const groups = new Map();
    (q.controls || []).forEach((c, index) => {
      if (c.kind === "button" && buttons.has(c.id)) return;  // among the answers below
      c.host = "dialog " + q.id;
      if (c.kind === "group") return addGroup(c, groups, controls);
      // A change of the dialog's control is made in the open dialog, which stays open.
      (groups.get(c.group) || controls).appendChild(controlOf(c, v =>
          api("/api/dialog", {id: q.id, index, label: c.label, value: v}).then(settle)
              .catch(e => { err.textContent = e.message; })));
    });
    box.appendChild(controls);
  }
  box.appendChild(err);
  const row = document.createElement("div");
  row.className = "buttons";
  for (const b of q.buttons || []) {
    const button = document.createElement("button");
    button.textContent = b.label;
    button.dataset.answer = b.id;
    button.onclick = () => answer(b.id);
    row.appendChild(button);
  }
  box.appendChild(row);
  overlay.hidden = false;
  const first = row.querySelector("button");
  if (first) first.focus();
}

function hideQuestion() {
  document.getElementById("overlay").hidden = true;
  document.getElementById("question").textContent = "";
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
    shownScale = scale;
    URL.revokeObjectURL(img.src);
    img.onload = () => {
      // A small frame is shown enlarged by a whole factor, its pixels kept sharp.
      const k = Math.max(1, Math.floor(480 / Math.max(img.naturalWidth, img.naturalHeight / 0.75)));
      img.style.width = img.naturalWidth * k + "px";
    };
    img.src = URL.createObjectURL(b);
  });
  status.textContent = "Rendering (quarter size)...";
  step(4).then(() => { status.textContent = "Rendering (full size)..."; return step(1); })
      .then(() => { status.textContent = "Rendered"; })
      .catch(e => { if (e.message !== "newer") status.textContent = "Preview failed: " + e.message; });
}

function showTab(name) {
  for (const t of ["render", "material"]) {
    document.getElementById(t).hidden = t !== name;
    document.getElementById("tab-" + t).classList.toggle("current", t === name);
  }
}
document.querySelectorAll("#bar button.tab").forEach(b => { b.onclick = () => showTab(b.dataset.tab); });
// A click on the preview picks the object under the pointer: for "Pick Object" when it is
// pressed, else the material editor shows the object's material.
document.getElementById("preview").onclick = ev => {
  const img = ev.currentTarget;
  if (!img.naturalWidth || !img.clientWidth) return;
  const x = Math.floor(ev.offsetX / img.clientWidth * img.naturalWidth * shownScale);
  const y = Math.floor(ev.offsetY / img.clientHeight * img.naturalHeight * shownScale);
  document.getElementById("error").textContent = "";
  api("/api/pick", {x, y}).then(r => {
    settle(r);
    if (r.status === 200) showTab("material");
  }).catch(showError);
};
document.getElementById("undo").onclick = () => operate("/api/undo", {});
document.getElementById("redo").onclick = () => operate("/api/redo", {});
document.addEventListener("keydown", ev => {
  if (!(ev.ctrlKey || ev.metaKey) || !document.getElementById("overlay").hidden) return;
  const typing = ev.target instanceof HTMLInputElement && ev.target.type !== "checkbox" &&
                 ev.target.type !== "radio" && ev.target.type !== "color";
  if (typing) return;  // the field's own undo
  const key = ev.key.toLowerCase();
  if (key === "z" && !ev.shiftKey) { ev.preventDefault(); operate("/api/undo", {}); }
  else if (key === "y" || (key === "z" && ev.shiftKey)) { ev.preventDefault(); operate("/api/redo", {}); }
});

api("/api/pages").then(r => draw(r.body)).then(preview)
    .then(() => api("/api/dialog")).then(r => { if (r.body.dialog) showQuestion(r.body.dialog); })
    .catch(showError);
</script>
</body>
</html>
)HTML";

}  // namespace veltra::app
