#!/usr/bin/env python3
"""What the `veltra edit` page asks of the server beyond the render dialog, over HTTP.

    edit_page_api_test.py VELTRA SCENE

SCENE holds a raytrace material first and a standard material after it. Checks the questions a
control's handler asks (a message box, the Extra dialog) answered through /api/dialog while the
request that operated the control says a dialog is pending; undo and redo of the host's undo
records; choosing and converting material slots; an owner-drawn area as PNG; and that stopping
the server while a question waits ends it cleanly. Exit code 0 when every check holds.
"""
import json
import struct
import sys

from edit_server_test import EXPERT, Editor, control, png_size

BASIC = "Basic Parameters"
problems = []


def check(ok, what):
    if not ok:
        problems.append(what)
    return ok


def mcontrol(pages, label, page=BASIC):
    for p in pages["materialPages"]:
        if p["title"] == page:
            for c in p["controls"]:
                if c["label"] == label:
                    return c
    raise AssertionError("no %r on %r" % (label, page))


def post(ed, path, body):
    status, _, payload = ed.request("POST", path, body)
    return status, json.loads(payload)


def questions(ed):
    # A message box: the request that raised it answers 202, the box waits for the page.
    lock = {"page": BASIC, "label": "Lock Diffuse and Specular", "value": None}
    for answer, pressed in ((7, False), (6, True)):
        before = ed.pages()
        status, body = post(ed, "/api/control", lock)
        if not check(status == 202 and body.get("status") == "dialog pending",
                     "the lock answered %d %s, not a pending dialog" % (status, body)):
            return
        q = body["dialog"]
        check(q["kind"] == "message box" and q["caption"] == "Lock Colors" and
              q["text"] == "Lock Diffuse and Specular?" and
              [b["id"] for b in q["buttons"]] == [6, 7], "the lock question is %s" % q)
        status, _, got = ed.request("GET", "/api/dialog")
        check(status == 200 and json.loads(got)["dialog"]["id"] == q["id"], "/api/dialog shows %s" % got)
        # While it waits: the pages can be read, nothing else can be operated, odd answers refused.
        check(ed.request("GET", "/api/pages")[0] == 200, "the pages cannot be read while a box waits")
        for path, req, want in (
                ("/api/control", {"page": BASIC, "label": "Wire", "value": True}, 409),
                ("/api/undo", {}, 409),
                ("/api/dialog", {"answer": 1}, 422),  # OK is not a button of a Yes/No box
                ("/api/dialog", {"id": q["id"] + 100, "answer": answer}, 409),
                ("/api/dialog", {"label": "Wire", "value": True}, 422)):  # a box has no controls
            status, got = post(ed, path, req)
            check(status == want, "%s %s while the box waits: %d %s, not %d" % (path, req, status, got, want))
        status, after = post(ed, "/api/dialog", {"id": q["id"], "answer": answer})
        if not check(status == 200, "answering %d: %d %s" % (answer, status, after)):
            return
        check(mcontrol(after, "Lock Diffuse and Specular")["pressed"] == pressed,
              "after answering %d the lock is %s" % (answer, mcontrol(after, "Lock Diffuse and Specular")))
        want = mcontrol(before, "Diffuse" if pressed else "Specular")["color"]
        check(mcontrol(after, "Specular")["color"] == want,
              "after answering %d the specular colour is %s, not %s" % (answer, mcontrol(after, "Specular")["color"], want))
        check(mcontrol(after, "Wire")["value"] == "off", "an operation refused while the box waited was made")
    status, body = post(ed, "/api/dialog", {"answer": 6})
    check(status == 409 and "no dialog" in body.get("error", ""), "an answer without a question: %d %s" % (status, body))

    # The Extra dialog: its controls are operated in the open dialog; only OK keeps them.
    depth = lambda pages: control(pages, "Dialog", "Octree Depth:")["value"]
    start = depth(ed.pages())
    for answer, kept in ((2, False), (-1, False), (1, True)):
        status, body = post(ed, "/api/control", {"page": EXPERT, "label": "Extra", "value": None})
        if not check(status == 202 and body["dialog"]["title"] == "Dialog",
                     "Extra answered %d %s" % (status, body)):
            return
        q = body["dialog"]
        check({1, 2} <= {b["id"] for b in q["buttons"]}, "the Extra dialog's buttons are %s" % q["buttons"])
        status, body = post(ed, "/api/dialog", {"label": "Octree Depth:", "value": 99})
        check(status == 422 and "outside the range" in body.get("error", ""),
              "an out-of-range depth in the dialog: %d %s" % (status, body))
        status, body = post(ed, "/api/dialog", {"label": "Octree Depth:", "value": 3})
        shown = [c["value"] for c in body.get("dialog", {}).get("controls", []) if c["label"] == "Octree Depth:"]
        check(status == 202 and shown == ["3"], "the open dialog after setting 3: %d %s" % (status, shown))
        status, after = post(ed, "/api/dialog", {"answer": answer})
        check(status == 200 and depth(after) == ("3" if kept else start),
              "answering %d: octree depth %s" % (answer, status == 200 and depth(after)))


def undo_redo(ed):
    status, body = post(ed, "/api/undo", {})
    check(status == 422 and body["error"] == "nothing to undo", "undo with nothing held: %d %s" % (status, body))
    before = mcontrol(ed.pages(), "Shininess:")["value"]
    status, after = post(ed, "/api/control", {"page": BASIC, "label": "Shininess:", "value": {"drag": 5}})
    dragged = mcontrol(after, "Shininess:")["value"]
    check(status == 200 and dragged != before and after["undo"] == ["Param Change"],
          "a drag of 5 steps: %d %s -> %s, undo %s" % (status, before, dragged, after.get("undo")))
    for path, want, undo, redo in (("/api/undo", before, [], ["Param Change"]),
                                   ("/api/redo", dragged, ["Param Change"], []),
                                   ("/api/undo", before, [], ["Param Change"])):
        status, got = post(ed, path, {})
        check(status == 200 and mcontrol(got, "Shininess:")["value"] == want and got["undo"] == undo and
              got["redo"] == redo, "%s: %d shininess %s undo %s redo %s" %
              (path, status, status == 200 and mcontrol(got, "Shininess:")["value"], got.get("undo"), got.get("redo")))
    status, body = post(ed, "/api/control", {"page": BASIC, "label": "Shininess:", "value": {"drag": "up"}})
    check(status == 422, "a drag by no number of steps: %d %s" % (status, body))


def materials(ed):
    # The conversion page's material browser offers the scene's materials; Cancel converts nothing.
    browse = {"page": "Convert Standard Material to Veltra Material", "label": "Browse Material:", "value": None}
    for answer, name in ((2, "glass"), (1001, "wall VT")):
        status, body = post(ed, "/api/control", browse)
        offered = [b["label"] for b in body.get("dialog", {}).get("buttons", [])]
        check(status == 202 and offered == ["glass", "wall", "Cancel"], "the browser offers %s (%d)" % (offered, status))
        status, after = post(ed, "/api/dialog", {"answer": answer})
        check(status == 200 and after["materials"][0]["name"] == name,
              "browsing and answering %d: %d %s" % (answer, status, after.get("materials")))
    for req, want, what in (({"slot": 0}, "not a standard material", "a raytrace slot"),
                            ({"slot": 9}, "no material slot 9", "a slot the scene lacks"),
                            ({"slot": "1"}, "expected", "a slot that is no number")):
        status, body = post(ed, "/api/convert", req)
        check(status == 422 and want in body.get("error", ""), "converting %s: %d %s" % (what, status, body))
    status, after = post(ed, "/api/convert", {"slot": 1})
    check(status == 200 and after["materials"][1]["name"] == "wall VT" and after["materials"][1]["class"] == "Veltra",
          "converting the standard slot: %d %s" % (status, after.get("materials")))
    status, _, png = ed.request("GET", "/api/preview.png?scale=4")
    check(status == 200, "the preview after converting: %d %s" % (status, png[:200]))
    status, back = post(ed, "/api/undo", {})
    check(status == 200 and back["materials"][1]["name"] == "wall" and back["materials"][1]["standard"],
          "undoing the conversion: %d %s" % (status, back.get("materials")))
    status, again = post(ed, "/api/redo", {})
    check(status == 200 and again["materials"][1]["name"] == "wall VT", "redoing it: %d %s" % (status, again.get("materials")))

    status, body = post(ed, "/api/material", {"select": 1})
    check(status == 200 and body["selectedMaterial"] == 1 and
          any(p["title"] == BASIC for p in body["materialPages"]),
          "choosing slot 1: %d %s" % (status, body.get("selectedMaterial")))
    status, body = post(ed, "/api/material", {"select": 5})
    check(status == 422 and "no material slot 5" in body.get("error", ""), "choosing slot 5: %d %s" % (status, body))

    area = mcontrol(ed.pages(), "Highlight")
    status, ctype, png = ed.request("GET", "/api/owner/%s.png" % area["owner"])
    check(status == 200 and ctype == "image/png" and png_size(png) == (area["width"], area["height"]),
          "the highlight curve: %d %s %s" % (status, ctype, png_size(png) if status == 200 else png[:100]))
    for key in ("m0-0", "m99-1", "x0-1"):
        status, _, _ = ed.request("GET", "/api/owner/%s.png" % key)
        check(status == 404, "the owner image %s answered %d" % (key, status))


def pick_object(ed):
    # A click on the preview: with "Pick Object" pressed the object under the pointer is picked
    # (the raytrace material is converted from the wall's standard material and the mode ends);
    # without it the editor shows the clicked object's material.
    convert = "Convert Standard Material to Veltra Material"
    at = None
    for x, y in ((1, 1), (2, 10), (10, 2), (20, 2), (2, 20)):
        status, _, body = ed.request("GET", "/api/pick?x=%d&y=%d" % (x, y))
        if status == 200 and json.loads(body).get("node") == "Wall":
            at = {"x": x, "y": y}
            break
    if not check(at is not None, "no pixel of the preview shows the wall"):
        return
    status, pages = post(ed, "/api/material", {"select": 0})
    before = pages["materials"][0]["name"]  # the conversion renames the material it fills
    status, pages = post(ed, "/api/control", {"page": convert, "label": "Pick Object", "value": True})
    check(status == 200 and mcontrol(pages, "Pick Object", convert).get("pressed"),
          "Pick Object pressed: %d %s" % (status, status == 200 and mcontrol(pages, "Pick Object", convert)))
    # The conversion asks whether the wall should take the new material: No keeps the wall's own.
    status, picked = post(ed, "/api/pick", at)
    check(status == 202 and picked["dialog"]["caption"] == "Replace with Veltra material ?",
          "picking the wall asks: %d %s" % (status, picked.get("dialog")))
    status, picked = post(ed, "/api/dialog", {"answer": 7})
    check(status == 200 and picked["selectedMaterial"] == 0 and picked["materials"][0]["name"] != before
          and picked["materials"][0]["name"].endswith(" VT")
          and not mcontrol(picked, "Pick Object", convert).get("pressed"),
          "picking the wall: %d %s" % (status, status == 200 and (picked["selectedMaterial"], picked["materials"][0],
                                                                  mcontrol(picked, "Pick Object", convert))))
    status, shown = post(ed, "/api/pick", at)
    check(status == 200 and shown["selectedMaterial"] == 1 and shown["picked"]["node"] == "Wall",
          "a click without Pick Object: %d %s" % (status, status == 200 and (shown["selectedMaterial"], shown["picked"])))


def main():
    veltra, scene = sys.argv[1], sys.argv[2]
    ed = Editor(veltra, scene)
    try:
        questions(ed)
        undo_redo(ed)
        materials(ed)
        pick_object(ed)
        # Stopped while a question waits: it is answered Cancel and the server ends cleanly.
        status, body = post(ed, "/api/control", {"page": EXPERT, "label": "About...", "value": None})
        check(status == 202 and body["dialog"]["caption"] == "About", "About...: %d %s" % (status, body))
    finally:
        code, err = ed.stop()
    check(code == 0 and "stopped" in err, "stopped with a question open: exit %s, stderr %r" % (code, err))
    if problems:
        print("\n".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
