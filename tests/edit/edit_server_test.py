#!/usr/bin/env python3
"""`veltra edit` as a browser talks to it, over HTTP on 127.0.0.1.

    edit_server_test.py VELTRA SCENE

Starts `veltra edit SCENE --port 0 --no-open`, reads the address it prints and checks the
refusals (token, Host, Origin), the pages, controls operated through the render dialog with its
couplings, the preview (the live one by generation too), the pick, the material slots and a clean
stop on SIGINT; then saves a copy of the scene after a change (a render setting, a raytrace
material's colour on its material page) and renders what was saved. Exit code 0 when every
check holds; otherwise the problems are printed.
"""
import http.client
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

MAIN = "Veltra R2 - Raytracer for 3DS MAX R2"
EXPERT = "Expert Settings "
problems = []


def check(ok, what):
    if not ok:
        problems.append(what)
    return ok


class Editor:
    def __init__(self, veltra, scene, *extra):
        self.veltra, self.scene = veltra, scene
        self.proc = subprocess.Popen([veltra, "edit", scene, "--port", "0", "--no-open", *extra],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # A server that never prints its address fails the test instead of hanging it.
        timer = threading.Timer(60, self.proc.kill)
        timer.start()
        line = self.proc.stdout.readline()
        timer.cancel()
        if not line.startswith("Open http://127.0.0.1:"):
            self.proc.kill()
            raise SystemExit("veltra edit printed %r, not its address; stderr: %s" %
                             (line, self.proc.stderr.read()))
        url = urllib.parse.urlsplit(line.split()[1])
        self.port = url.port
        self.token = urllib.parse.parse_qs(url.query)["token"][0]

    def request(self, method, path, body=None, headers=None, token=True):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        h = {} if headers is None else dict(headers)
        if token:
            h.setdefault("X-Veltra-Token", self.token)
        data = None if body is None else (body if isinstance(body, str) else json.dumps(body))
        conn.request(method, path, body=data, headers=h)
        r = conn.getresponse()
        payload = r.read()
        conn.close()
        return r.status, r.getheader("Content-Type", ""), payload

    def pages(self):
        status, _, body = self.request("GET", "/api/pages")
        assert status == 200, (status, body)
        return json.loads(body)

    def operate(self, page, label, value, index=None):
        req = {"page": page, "label": label, "value": value}
        if index is not None:
            req["index"] = index
        status, _, body = self.request("POST", "/api/control", req)
        return status, json.loads(body)

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        try:
            code = self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = "killed (no stop after SIGINT)"
        return code, self.proc.stderr.read()


def control(pages, page, label):
    for p in pages["pages"]:
        if p["title"] == page:
            for c in p["controls"]:
                if c["label"] == label and c["kind"] != "group":
                    return c
    return None


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def png_pixels(data):
    """The rows of an 8-bit RGB or RGBA PNG as lists of (r, g, b)."""
    w, h = png_size(data)
    depth, ctype = data[24], data[25]
    assert depth == 8 and ctype in (2, 6), (depth, ctype)
    n = 3 if ctype == 2 else 4
    idat, pos = b"", 8
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IDAT":
            idat += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    raw, rows, prev, stride = zlib.decompress(idat), [], bytearray(w * n), w * n
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - n] if i >= n else 0
            b, c = prev[i], prev[i - n] if i >= n else 0
            if f == 4:  # Paeth
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                p = a if pa <= pb and pa <= pc else b if pb <= pc else c
            else:
                p = (0, a, b, (a + b) // 2)[f]
            line[i] = (line[i] + p) & 255
        rows.append([tuple(line[x * n:x * n + 3]) for x in range(w)])
        prev = line
    return rows


def wait_state(ed, done):
    """Polls /api/preview/state until done(state) holds (at most a minute)."""
    until = time.monotonic() + 60
    while True:
        status, _, body = ed.request("GET", "/api/preview/state")
        state = json.loads(body)
        if status != 200 or done(state) or time.monotonic() > until:
            return state
        time.sleep(0.02)


def run_live(ed):
    """The live preview, the pick and the material slots on the running editor."""
    # The scene as loaded is generation 0: its quick preview, then its full one.
    state = wait_state(ed, lambda s: s["done"] and s["done"]["scale"] == 1)
    check(state["done"] == {"scale": 1, "generation": state["generation"]} and state["running"] is None,
          "the preview of the scene as loaded: %s" % state)
    g = state["generation"]
    status, ctype, body = ed.request("GET", "/api/preview.png?generation=%d&scale=1" % g)
    check(status == 200 and png_size(body) == (32, 24), "the newest preview: %d %s" % (status, png_size(body)))
    # A change is a new generation, rendered anew at a quarter and then at full size.
    status, _ = ed.operate(MAIN, "Anti-Aliasing", True)
    state = wait_state(ed, lambda s: s["done"] and s["done"] == {"scale": 1, "generation": s["generation"]})
    check(state["generation"] == g + 1 and state["done"] == {"scale": 1, "generation": g + 1},
          "after a change: %s" % state)
    status, _, on = ed.request("GET", "/api/preview.png?generation=%d" % (g + 1))
    rows = png_pixels(on) if status == 200 else []
    # Column 16 is a quarter covered: only anti-aliasing makes it grey.
    check(rows and 0 < rows[20][16][0] < 255, "the live preview after Anti-Aliasing on: %s" %
          (rows[20][16:17] if rows else status))
    # A refused change is no new generation.
    ed.operate(MAIN, "Threshold:", 1e6)
    check(wait_state(ed, lambda s: True)["generation"] == g + 1, "a refused change made a new generation")
    ed.operate(MAIN, "Anti-Aliasing", False)

    # Pick: the quad covers the lower left, black above and to the right.
    for (x, y), want in [((2, 20), {"node": "Quad", "material": "white"}),
                         ((30, 2), {"node": None, "material": None})]:
        status, _, body = ed.request("GET", "/api/pick?x=%d&y=%d" % (x, y))
        got = json.loads(body)
        check(status == 200 and {k: got.get(k) for k in want} == want, "pick %d,%d: %d %s" % (x, y, status, got))
    for query, code in [("x=32&y=0", 422), ("x=-1&y=0", 422), ("x=1", 400), ("x=a&y=1", 400)]:
        status, _, body = ed.request("GET", "/api/pick?" + query)
        check(status == code and b"error" in body, "pick %s: %d %s" % (query, status, body))

    # A click on the preview: the editor shows the material of the object under the pointer;
    # a click on the background is refused, naming why.
    status, _, body = ed.request("POST", "/api/pick", {"x": 2, "y": 20})
    got = json.loads(body)
    slots = {m["name"]: m["slot"] for m in got.get("materials", [])}
    check(status == 200 and "white" in slots and got.get("selectedMaterial") == slots["white"]
          and got.get("picked", {}).get("node") == "Quad",
          "a click on the quad: %d %s" % (status, {k: got.get(k) for k in ("selectedMaterial", "picked", "error")}))
    status, _, body = ed.request("POST", "/api/pick", {"x": 30, "y": 2})
    check(status == 422 and b"no object under the pointer" in body, "a click on nothing: %d %s" % (status, body))
    status, _, body = ed.request("POST", "/api/pick", {"x": "a"})
    check(status == 400, "a click without its place: %d %s" % (status, body))

    # The material slot on the material editor's sample sphere: lit white in the middle, the
    # editor's background at the corner; the same image again from the cache.
    status, ctype, slot = ed.request("GET", "/api/slot/0.png?size=40")
    if check(status == 200 and ctype == "image/png" and png_size(slot) == (40, 40),
             "slot 0: %d %s %s" % (status, ctype, png_size(slot) if status == 200 else slot)):
        rows = png_pixels(slot)
        check(rows[20][20][0] > 200 and rows[0][0] != rows[20][20], "slot 0 shows no sphere: %s %s" % (rows[20][20], rows[0][0]))
        check(ed.request("GET", "/api/slot/0.png?size=40")[2] == slot, "slot 0 changed without a change")
    status, _, body = ed.request("GET", "/api/slot/0.png")
    check(status == 200 and png_size(body) == (88, 88), "slot 0 at the default size: %d" % status)
    for path, code in [("/api/slot/1.png", 404), ("/api/slot/0.png?size=3", 400), ("/api/slot/x.png", 404)]:
        status, _, _ = ed.request("GET", path)
        check(status == code, "%s: answered %d, not %d" % (path, status, code))


def run_save(veltra, scene):
    """Save: a change and a save to a new .vscene and .vsb in the scene's directory, rendered by
    `veltra render` afterwards; refusals; no temporary left behind."""
    work = tempfile.mkdtemp(prefix="veltra_edit_save_")
    try:
        copy = os.path.join(work, "scene.vscene")
        shutil.copy(scene, copy)
        original = open(copy, "rb").read()
        ed = Editor(veltra, copy)
        try:
            status, _ = ed.operate(MAIN, "Anti-Aliasing", True)
            check(status == 200, "Anti-Aliasing on before saving: %d" % status)
            for req, code, reason in [
                ({"path": os.path.join(tempfile.gettempdir(), "elsewhere.vscene")}, 422, "own directory"),
                ({"path": "../up.vscene"}, 422, "own directory"),
                ({"path": "scene.png"}, 422, "expected a .vsb or .vscene"),
                ({"path": 3}, 400, "expected"),
                ("{not json", 400, "not JSON"),
            ]:
                status, _, body = ed.request("POST", "/api/save", req)
                check(status == code and reason in body.decode(), "save %s: %d %s" % (req, status, body))
            check(sorted(os.listdir(work)) == ["scene.vscene"], "a refused save wrote: %s" % os.listdir(work))
            saved = {}
            for name in ["edited.vscene", "edited.vsb"]:
                status, _, body = ed.request("POST", "/api/save", {"path": name})
                answer = json.loads(body)
                check(status == 200 and answer.get("saved") == os.path.join(work, name),
                      "save %s: %d %s" % (name, status, answer))
                saved[name] = answer.get("saved")
            check(open(copy, "rb").read() == original, "saving elsewhere changed the scene file")
            status, _, body = ed.request("POST", "/api/save", "")
            check(status == 200 and json.loads(body).get("saved") == copy, "save over itself: %d %s" % (status, body))
        finally:
            code, err = ed.stop()
            check(code == 0, "the saving editor after SIGINT: %s %s" % (code, err))
        check(sorted(os.listdir(work)) == ["edited.vsb", "edited.vscene", "scene.vscene"],
              "the save left other files: %s" % os.listdir(work))
        edited = json.load(open(os.path.join(work, "edited.vscene")))
        first = json.loads(original)
        check(edited.get("renderer", {}).get("antiAliasing") is True, "the .vscene has no antiAliasing: %s" % edited.get("renderer"))
        check(all(edited[k] == first[k] for k in first if k != "renderer"), "the save changed other fields")
        for name in ["edited.vscene", "edited.vsb", "scene.vscene"]:
            out = os.path.join(work, name + ".png")
            r = subprocess.run([veltra, "render", os.path.join(work, name), "-o", out], capture_output=True,
                               text=True, timeout=120)
            if check(r.returncode == 0, "veltra render %s: %d %s" % (name, r.returncode, r.stderr)):
                px = png_pixels(open(out, "rb").read())[20][16][0]
                check(0 < px < 255, "%s rendered without anti-aliasing: column 16 is %d" % (name, px))
        run_save_material(veltra, scene, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_save_material(veltra, scene, work):
    """A raytrace material's colour changed on its material page, saved and rendered: the quad
    (self-illuminated, so it shows its diffuse colour) turns red."""
    j = json.load(open(scene))
    j["materials"] = {"glow": {"type": "veltra", "diffuse": [1, 1, 1], "ambient": [0, 0, 0],
                               "selfIllumination": 1, "shininessStrength": 0}}
    for n in j["nodes"]:
        if "material" in n:
            n["material"] = "glow"
    path = os.path.join(work, "glow.vscene")
    json.dump(j, open(path, "w"))
    ed = Editor(veltra, path)
    try:
        status, _, body = ed.request("POST", "/api/control",
                                     {"page": "Basic Parameters", "label": "Diffuse", "value": "#ff0000"})
        check(status == 200, "the raytrace material's Diffuse to red: %d %s" % (status, body))
        for name in ["glow-red.vscene", "glow-red.vsb"]:
            status, _, body = ed.request("POST", "/api/save", {"path": name})
            check(status == 200, "save %s: %d %s" % (name, status, body))
    finally:
        ed.stop()
    saved = json.load(open(os.path.join(work, "glow-red.vscene")))
    check(saved["materials"]["glow"].get("diffuse") == [1, 0, 0],
          "the saved material: %s" % saved["materials"]["glow"])
    for name in ["glow-red.vscene", "glow-red.vsb"]:
        out = os.path.join(work, name + ".png")
        r = subprocess.run([veltra, "render", os.path.join(work, name), "-o", out], capture_output=True,
                           text=True, timeout=120)
        if check(r.returncode == 0, "veltra render %s: %d %s" % (name, r.returncode, r.stderr)):
            px = png_pixels(open(out, "rb").read())[20][2]
            check(px[0] > 200 and px[1] < 30 and px[2] < 30, "%s: the quad is %s, not red" % (name, px))


def main():
    veltra, scene = sys.argv[1], sys.argv[2]
    ed = Editor(veltra, scene)
    try:
        run_live(ed)
        result = run(ed)
    finally:
        if ed.proc.poll() is None:  # a check that threw leaves no server behind
            ed.proc.kill()
            ed.proc.wait()
    run_save(veltra, scene)
    if problems:
        print("\n".join(problems))
        return 1
    return result


def run(ed):
    own = "127.0.0.1:%d" % ed.port

    # Refusals: every path, before anything is done.
    refused = [
        ("no token", "GET", "/api/pages", {}, False),
        ("no token, the page", "GET", "/", {}, False),
        ("a wrong token", "GET", "/api/pages", {"X-Veltra-Token": "0" * 32}, False),
        ("a wrong token in the query", "GET", "/api/pages?token=" + "0" * 32, {}, False),
        ("a foreign Origin", "GET", "/api/pages", {"Origin": "http://evil.example"}, True),
        ("an Origin on another port", "GET", "/api/pages",
         {"Origin": "http://127.0.0.1:%d" % (ed.port + 1)}, True),
        ("a foreign Host", "GET", "/api/pages", {"Host": "evil.example:%d" % ed.port}, True),
        ("a rebinding Host", "GET", "/api/pages", {"Host": "127.0.0.1.evil.example:%d" % ed.port}, True),
        ("a control without a token", "POST", "/api/control", {}, False),
        ("a preview with a foreign Origin", "GET", "/api/preview.png", {"Origin": "null"}, True),
    ]
    before = ed.pages()
    for what, method, path, headers, token in refused:
        body = json.dumps({"page": MAIN, "label": "Anti-Aliasing", "value": True}) if method == "POST" else None
        status, _, _ = ed.request(method, path, body, headers, token)
        check(status == 403, "%s: answered %d, not 403" % (what, status))
    check(ed.pages() == before, "a refused request changed the pages")

    # Accepted: the token in the query or the header, with our own Origin.
    status, ctype, body = ed.request("GET", "/?token=" + ed.token, token=False)
    check(status == 200 and ctype.startswith("text/html") and b"/api/pages" in body,
          "the page: %d %s" % (status, ctype))
    status, _, _ = ed.request("GET", "/api/pages", headers={"Origin": "http://" + own})
    check(status == 200, "our own Origin: answered %d" % status)

    # The pages: the main page, the expert page and the Extra dialog, each control with its kind.
    titles = [(p["kind"], p["title"]) for p in before["pages"]]
    check(("page", MAIN) in titles and ("page", EXPERT) in titles and ("dialog", "Dialog") in titles,
          "pages: %s" % titles)
    aa = control(before, MAIN, "Anti-Aliasing")
    if check(aa is not None and aa["kind"] == "check box", "no Anti-Aliasing check box: %s" % aa):
        check(aa["value"] == "off", "Anti-Aliasing starts %s, the scene has it off" % aa["value"])
    spinner = control(before, MAIN, "Threshold:")
    check(spinner and all(k in spinner for k in ("min", "max", "step")), "a spinner without its range: %s" % spinner)
    hidden = control(before, MAIN, "Memory For ZBuf  (MB)")
    check(hidden and hidden["visible"] is False, "the hidden spinner shows: %s" % hidden)

    # The preview at a quarter and at full size (the scene is 32 x 24).
    status, ctype, off_png = ed.request("GET", "/api/preview.png?scale=1")
    check(status == 200 and ctype == "image/png" and png_size(off_png) == (32, 24),
          "full preview: %d %s %s" % (status, ctype, png_size(off_png)))
    status, _, quarter = ed.request("GET", "/api/preview.png")
    check(status == 200 and png_size(quarter) == (8, 6), "quarter preview: %d %s" % (status, png_size(quarter)))

    # Toggling anti-aliasing: the answer, the pages and the preview follow (the quad's edges
    # become partly covered pixels).
    status, after = ed.operate(MAIN, "Anti-Aliasing", True)
    check(status == 200 and control(after, MAIN, "Anti-Aliasing")["value"] == "on",
          "toggling Anti-Aliasing on: %d %s" % (status, control(after, MAIN, "Anti-Aliasing")))
    check(control(ed.pages(), MAIN, "Anti-Aliasing")["value"] == "on", "the pages forgot Anti-Aliasing on")
    status, _, on_png = ed.request("GET", "/api/preview.png?scale=1")
    check(status == 200 and png_size(on_png) == (32, 24) and on_png != off_png,
          "the preview with anti-aliasing is the one without")
    status, after = ed.operate(MAIN, "Anti-Aliasing", False)
    check(status == 200 and control(after, MAIN, "Anti-Aliasing")["value"] == "off", "toggling it off again")
    status, _, again = ed.request("GET", "/api/preview.png?scale=1")
    check(again == off_png, "the preview without anti-aliasing changed after toggling it twice")

    # Couplings follow the dialog: "Use YRes" takes the output height; another camera enables
    # its field of view and traces primary rays (the render method follows).
    status, after = ed.operate(MAIN, "Use YRes", None)
    check(status == 200 and control(after, MAIN, "Lines For ZBuf")["value"] == "24",
          "Use YRes: %s" % control(after, MAIN, "Lines For ZBuf"))
    expert = next(p for p in after["pages"] if p["title"] == EXPERT)
    camera = next(i for i, c in enumerate(expert["controls"]) if c["kind"] == "drop-down list")
    check(not control(after, EXPERT, "Fov:")["enabled"], "Fov: enabled with the standard camera")
    status, after = ed.operate(EXPERT, "", 1, index=camera)
    check(status == 200 and control(after, EXPERT, "Fov:")["enabled"], "Fov: disabled with another camera")
    check(control(after, EXPERT, "None")["selected"] is True, "the render method did not follow the camera")

    # A control of the Extra dialog: its button opens it, the value goes in, OK keeps it.
    status, after = ed.operate("Dialog", "Octree Depth:", 6)
    check(status == 200 and control(after, "Dialog", "Octree Depth:")["value"] == "6",
          "Octree Depth in the Extra dialog: %d %s" % (status, control(after, "Dialog", "Octree Depth:")))

    # What a user cannot do is refused with the reason, and changes nothing.
    state = ed.pages()
    bad = [
        ({"page": MAIN, "label": "Threshold:", "value": 1e6}, 422, "outside the range"),
        ({"page": MAIN, "label": "Threshold:", "value": "high"}, 422, "expected a number"),
        ({"page": MAIN, "label": "Memory For ZBuf  (MB)", "value": 5}, 422, "is hidden"),
        ({"page": "Dialog", "label": "ZDbg", "value": True}, 422, "is hidden"),
        ({"page": MAIN, "label": "No Such Control", "value": 1}, 422, "no control"),
        ({"page": "No Such Page", "label": "Apply", "value": True}, 422, "no page or dialog"),
        ({"page": MAIN, "label": "Apply", "index": 3, "value": True}, 422, "no control"),
        ({"label": "Apply"}, 422, "expected"),
        ("{not json", 400, "not JSON"),
    ]
    for body, code, reason in bad:
        status, _, answer = ed.request("POST", "/api/control", body)
        check(status == code and reason in answer.decode(), "%s: %d %s" % (body, status, answer))
    check(ed.pages() == state, "a refused change changed the pages")
    status, _, _ = ed.request("GET", "/api/preview.png?scale=3")
    check(status == 400, "preview scale 3: answered %d" % status)

    # What cannot start ends at once with exit code 1 and the reason, serving nothing.
    for args, reason in [
        ([ed.scene, "--port", str(ed.port)], "cannot listen on 127.0.0.1:%d" % ed.port),
        ([ed.scene, "--port", "70000"], "--port: expected 0..65535"),
        ([ed.scene + ".missing"], ".missing"),
        ([ed.scene, "--renderer", "No Such Renderer"], "no renderer class"),
    ]:
        r = subprocess.run([ed.veltra, "edit", *args, "--no-open"], capture_output=True, text=True, timeout=60)
        check(r.returncode == 1 and reason in r.stderr and not r.stdout,
              "veltra edit %s: exit %d, stdout %r, stderr %r" % (args, r.returncode, r.stdout, r.stderr))

    code, err = ed.stop()
    check(code == 0 and "stopped" in err, "after SIGINT: exit %s, stderr %r" % (code, err))
    return 0


if __name__ == "__main__":
    sys.exit(main())
