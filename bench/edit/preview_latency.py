#!/usr/bin/env python3
"""How fast `veltra edit` shows a change.

    preview_latency.py BUILD [SCENE]

Starts BUILD/bin/veltra edit on SCENE (default: examples/glass-and-mirror.vscene at 640 x 480)
and measures, over HTTP as the page does it:
- latency: a change (the anti-aliasing threshold, which leaves the render's cost alone) posted,
  until /api/preview/state shows the full-size preview of that generation done; also until its
  quarter-size preview; the median and the range of 10 changes, half of them made while
  a full-size preview is being rendered (it must be stopped first);
- burst: 20 changes posted back to back, then the renders started (rendersStarted of the state)
  until the full preview of the last one is done; the pipeline starts only the newest generation.
Prints the results; nothing is written.
"""
import http.client
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

MAIN = "Veltra R2 - Raytracer for 3DS MAX R2"


class Editor:
    def __init__(self, veltra, scene):
        self.proc = subprocess.Popen([veltra, "edit", scene, "--port", "0", "--no-open"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("Open http://"):
            raise SystemExit("veltra edit printed %r" % line)
        url = urllib.parse.urlsplit(line.split()[1])
        self.port, self.token = url.port, urllib.parse.parse_qs(url.query)["token"][0]
        self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)

    def request(self, method, path, body=None):
        self.conn.request(method, path, body=None if body is None else json.dumps(body),
                          headers={"X-Veltra-Token": self.token})
        r = self.conn.getresponse()
        return r.status, r.read()

    def state(self):
        return json.loads(self.request("GET", "/api/preview/state")[1])

    def change(self, threshold):
        status, body = self.request("POST", "/api/control",
                                    {"page": MAIN, "label": "Threshold:", "value": threshold})
        if status != 200:
            raise SystemExit("the change was refused: %s" % body)

    def wait(self, generation, scale, poll=0.002):
        while True:
            s = self.state()
            d = s["done"]
            if s.get("error"):
                raise SystemExit("the preview failed: %s" % s["error"])
            if d and d["generation"] >= generation and (d["generation"] > generation or d["scale"] <= scale):
                return s
            time.sleep(poll)

    def close(self):
        self.conn.close()
        self.proc.terminate()
        self.proc.wait(30)


def main():
    build = sys.argv[1]
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    veltra = os.path.join(build, "bin", "veltra")
    work = tempfile.mkdtemp(prefix="veltra_edit_bench_")
    try:
        if len(sys.argv) > 2:
            scene = sys.argv[2]
        else:
            scene = os.path.join(work, "scene.vscene")
            j = json.load(open(os.path.join(root, "examples", "glass-and-mirror.vscene")))
            j["output"]["size"] = [640, 480]
            json.dump(j, open(scene, "w"))
        ed = Editor(veltra, scene)
        try:
            g = ed.wait(0, 1)["generation"]
            full, quick = [], []
            for i in range(10):
                if i % 2:  # the measured change comes while a full preview is under way
                    ed.change(12)
                    g += 1
                    while True:
                        s = ed.state()
                        if (s["running"] or {}).get("scale") == 1 or s["done"]["generation"] == g:
                            break
                        time.sleep(0.001)
                t0 = time.monotonic()
                ed.change(10 + i % 2)
                g += 1
                ed.wait(g, 4, poll=0.001)
                quick.append(time.monotonic() - t0)
                ed.wait(g, 1, poll=0.001)
                full.append(time.monotonic() - t0)
            before = ed.state()["rendersStarted"]
            for i in range(20):
                ed.change(10 + i % 2)
            g += 20
            ed.wait(g, 1)
            burst = ed.state()["rendersStarted"] - before
        finally:
            ed.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("scene: %s" % (sys.argv[2] if len(sys.argv) > 2 else "glass-and-mirror at 640 x 480"))
    print("change to quarter-size preview: median %.3f s (%.3f .. %.3f)" %
          (statistics.median(quick), min(quick), max(quick)))
    print("change to full-size preview:    median %.3f s (%.3f .. %.3f)" %
          (statistics.median(full), min(full), max(full)))
    print("burst of 20 changes: %d renders started" % burst)


if __name__ == "__main__":
    main()
