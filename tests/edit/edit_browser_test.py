#!/usr/bin/env python3
"""The `veltra edit` page in a real browser: headless Chromium driven through Selenium.

    edit_browser_test.py VELTRA SCENE

SCENE holds a raytrace material first and a standard material after it (it is copied into a
scratch directory, so that saving cannot touch the original). Starts `veltra edit COPY --port 0
--no-open`, opens the address it prints and, as a user would: ticks Anti-Aliasing, changes the
raytrace material's diffuse colour with the colour picker, answers the lock question in the
overlay, undoes and redoes the colour change (button and Ctrl+Y), converts the standard material
from its slot, saves the scene and renders the saved scene with
`veltra render`; and checks that a page without the token, or a request from another origin, is
refused. Exits 77 (skipped) when Selenium, Chromium or its driver is missing; 0 when every check
holds.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from edit_server_test import MAIN, Editor, control

SKIP = 77
BASIC = "Basic Parameters"


def find(*names):
    for n in names:
        path = shutil.which(n)
        if path:
            return path
    return None


def start_browser(profile, browser, driver_path):
    from selenium import webdriver
    options = webdriver.ChromeOptions()
    options.binary_location = browser
    for arg in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile):
        options.add_argument(arg)
    if os.geteuid() == 0:  # Chromium's sandbox does not run as root
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=webdriver.chrome.service.Service(driver_path), options=options)
    driver.set_page_load_timeout(60)
    return driver


def material_control(pages, page, label):
    for p in pages["materialPages"]:
        if p["title"] == page:
            for c in p["controls"]:
                if c["label"] == label:
                    return c
    raise AssertionError("no control %r on the material page %r" % (label, page))


def main():
    try:
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.common.exceptions import StaleElementReferenceException
        from selenium.webdriver.support.ui import WebDriverWait
    except ImportError:
        print("skipped: python3-selenium is not installed")
        return SKIP
    browser = find("chromium", "chromium-browser")
    driver_path = find("chromedriver")
    if not browser or not driver_path:
        print("skipped: chromium or chromium-driver is not installed")
        return SKIP

    veltra, original = sys.argv[1], sys.argv[2]
    problems = []

    def check(ok, what):
        if not ok:
            problems.append(what)
        return ok

    work = tempfile.mkdtemp(prefix="veltra-edit-browser-")
    scene = os.path.join(work, os.path.basename(original))
    shutil.copyfile(original, scene)
    profile = os.path.join(work, "profile")
    ed = Editor(veltra, scene)
    driver = None
    try:
        driver = start_browser(profile, browser, driver_path)
        # The pages are drawn anew after every answer: an element found a moment ago may be gone.
        wait = WebDriverWait(driver, 60, ignored_exceptions=[StaleElementReferenceException])

        def js(script, *args):  # read in one step, so a redraw cannot come between
            return driver.execute_script(script, *args)

        def value_of(selector, prop):
            return js("const e = document.querySelector(arguments[0]);"
                      "return e ? e[arguments[1]] : null", selector, prop)

        def overlay_shown(d):
            return js("return !document.getElementById('overlay').hidden")

        # Without the right token even the page is refused.
        driver.get("http://127.0.0.1:%d/?token=%s" % (ed.port, "0" * 32))
        check("refused" in driver.page_source and not driver.find_elements(By.ID, "render"),
              "a wrong token gets %r" % driver.page_source[:200])

        driver.get("http://127.0.0.1:%d/?token=%s" % (ed.port, ed.token))
        aa = '#render fieldset[data-title="%s"] div[data-label="Anti-Aliasing"] input' % MAIN
        wait.until(lambda d: value_of(aa, "checked") is not None)
        titles = js("return [...document.querySelectorAll('#render fieldset.page')]"
                    ".map(e => e.dataset.title)")
        check(MAIN in titles, "the render dialog's pages are %s" % titles)
        slots = js("return [...document.querySelectorAll('#slots .slot')].map(e => e.dataset.name)")
        check(slots == ["glass", "wall"], "the material slots are %s" % slots)
        check(not value_of(aa, "checked"), "Anti-Aliasing is ticked before the click; the scene has it off")
        wait.until(lambda d: d.find_element(By.ID, "status").text == "Rendered")

        # 1. Anti-Aliasing on, as the server holds it afterwards.
        driver.find_element(By.CSS_SELECTOR, aa).click()
        wait.until(lambda d: value_of(aa, "checked") is True)
        check(control(ed.pages(), MAIN, "Anti-Aliasing")["value"] == "on",
              "the server holds Anti-Aliasing off after the click")

        # 2. The raytrace material's diffuse colour through the colour picker.
        driver.find_element(By.ID, "tab-material").click()
        swatch = ('#material-pages fieldset[data-title="%s"] div[data-label="%%s"] input[type=color]'
                  % BASIC)
        wait.until(lambda d: value_of(swatch % "Diffuse", "value") is not None)
        check(value_of(swatch % "Diffuse", "value") == "#000000", "the glass's diffuse colour shows %s"
              % value_of(swatch % "Diffuse", "value"))
        # What the picker does when the user chooses a colour and closes it.
        js("const e = document.querySelector(arguments[0]); e.value = '#ff4000';"
           "e.dispatchEvent(new Event('change'))", swatch % "Diffuse")
        wait.until(lambda d: js("return !document.getElementById('undo').disabled"))
        pages = ed.pages()
        check(material_control(pages, BASIC, "Diffuse")["color"] == "#ff4000",
              "the server holds the diffuse colour %s" % material_control(pages, BASIC, "Diffuse")["color"])
        check(pages["undo"] == ["Param Change"], "the undo records after the pick: %s" % pages["undo"])

        # 3. The lock question, answered Yes in the overlay: the specular colour takes the diffuse.
        lock = ('#material-pages fieldset[data-title="%s"] div[data-label="Lock Diffuse and Specular"] button'
                % BASIC)
        driver.find_element(By.CSS_SELECTOR, lock).click()
        wait.until(overlay_shown)
        text = driver.find_element(By.CSS_SELECTOR, "#question .text").text
        check(text == "Lock Diffuse and Specular?", "the overlay asks %r" % text)
        check(driver.find_element(By.CSS_SELECTOR, "#question .title").text.startswith("Lock Colors"),
              "the overlay's title is %r" % driver.find_element(By.CSS_SELECTOR, "#question .title").text)
        status, _, body = ed.request("GET", "/api/dialog")
        check(json.loads(body)["dialog"]["caption"] == "Lock Colors", "/api/dialog shows %s" % body)
        driver.find_element(By.CSS_SELECTOR, '#question button[data-answer="6"]').click()
        wait.until(lambda d: not overlay_shown(d))
        wait.until(lambda d: value_of(lock, "ariaPressed") == "true")
        pages = ed.pages()
        check(material_control(pages, BASIC, "Specular")["color"] == "#ff4000",
              "after Yes the specular colour is %s" % material_control(pages, BASIC, "Specular")["color"])

        # 4. Undo (the button) and redo (Ctrl+Y) of the colour change; the page follows each.
        driver.find_element(By.ID, "undo").click()
        wait.until(lambda d: value_of(swatch % "Diffuse", "value") == "#000000")
        check(ed.pages()["redo"] == ["Param Change"], "nothing to redo after the undo")
        js("document.activeElement.blur()")
        ActionChains(driver).key_down(Keys.CONTROL).send_keys("y").key_up(Keys.CONTROL).perform()
        wait.until(lambda d: value_of(swatch % "Diffuse", "value") == "#ff4000")
        check(material_control(ed.pages(), BASIC, "Diffuse")["color"] == "#ff4000",
              "the server does not hold the redone colour")

        # 5. The standard material converted from its slot, in its place in the scene.
        driver.find_element(By.CSS_SELECTOR, '#slots .slot[data-slot="1"] button.convert').click()
        wait.until(lambda d: js("const e = document.querySelector('#slots .slot[data-slot=\"1\"]');"
                                "return e && e.dataset.name") == "wall VT")
        m = ed.pages()["materials"][1]
        check(m["class"] == "Veltra" and m["name"] == "wall VT", "slot 1 after converting: %s" % m)
        check(not driver.find_element(By.ID, "error").text,
              "the page shows the error %r" % driver.find_element(By.ID, "error").text)

        # 6. Saving: the saved scene holds the changes and renders.
        status, _, body = ed.request("POST", "/api/save", {})
        check(status == 200, "saving: %d %s" % (status, body))
        if status == 200:
            saved = json.loads(body)["saved"]
            with open(saved, encoding="utf-8") as f:
                check("wall VT" in f.read(), "the saved scene lacks the converted material")
            out = os.path.join(work, "saved.png")
            r = subprocess.run([veltra, "render", saved, "-o", out], capture_output=True, text=True)
            check(r.returncode == 0 and os.path.exists(out),
                  "rendering the saved scene: exit %d %s" % (r.returncode, r.stderr))
            r = subprocess.run([veltra, "settings", saved, "--json"], capture_output=True, text=True)
            check(r.returncode == 0 and control(json.loads(r.stdout), MAIN, "Anti-Aliasing")["value"] == "on",
                  "the saved scene does not hold Anti-Aliasing on")

        # A request from another origin is refused, whatever it carries.
        status, _, _ = ed.request("POST", "/api/undo", {}, {"Origin": "http://example.com"})
        check(status == 403, "a request from another origin answered %d" % status)
    finally:
        if driver:
            driver.quit()
        code, err = ed.stop()
        shutil.rmtree(work, ignore_errors=True)
    if code != 0:
        problems.append("after SIGINT: exit %s, stderr %r" % (code, err))
    if problems:
        print("\n".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
