#!/usr/bin/env python3
"""The `veltra edit` page in a real browser: headless Chromium driven through Selenium.

    edit_browser_test.py VELTRA SCENE

Starts `veltra edit SCENE --port 0 --no-open`, opens the address it prints, checks that the page
draws the render dialog's pages from the server, ticks Anti-Aliasing as a user would and checks
that the server holds it and the preview arrives at full size. Exits 77 (skipped) when Selenium,
Chromium or its driver is missing; 0 when every check holds.
"""
import os
import shutil
import sys
import tempfile

from edit_server_test import MAIN, Editor, control

SKIP = 77


def find(*names):
    for n in names:
        path = shutil.which(n)
        if path:
            return path
    return None


def main():
    try:
        from selenium import webdriver
        from selenium.webdriver.common.by import By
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

    veltra, scene = sys.argv[1], sys.argv[2]
    problems = []
    profile = tempfile.mkdtemp(prefix="veltra-edit-browser-")
    ed = Editor(veltra, scene)
    driver = None
    try:
        options = webdriver.ChromeOptions()
        options.binary_location = browser
        for arg in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile):
            options.add_argument(arg)
        if os.geteuid() == 0:  # Chromium's sandbox does not run as root
            options.add_argument("--no-sandbox")
        driver = webdriver.Chrome(service=webdriver.chrome.service.Service(driver_path), options=options)
        driver.set_page_load_timeout(60)
        # The pages are drawn anew after every answer: an element found a moment ago may be gone.
        wait = WebDriverWait(driver, 60, ignored_exceptions=[StaleElementReferenceException])
        driver.get("http://127.0.0.1:%d/?token=%s" % (ed.port, ed.token))

        box = 'fieldset[data-title="%s"] div[data-label="Anti-Aliasing"] input' % MAIN

        def ticked(d):  # read in one step, so a redraw cannot come between finding and reading
            return d.execute_script("const e = document.querySelector(arguments[0]);"
                                    "return e ? e.checked : null", box)

        wait.until(lambda d: ticked(d) is not None)
        titles = [e.get_attribute("data-title") for e in driver.find_elements(By.CSS_SELECTOR, "fieldset.page")]
        if MAIN not in titles or "Dialog" not in titles:
            problems.append("the page draws %s" % titles)
        if ticked(driver):
            problems.append("Anti-Aliasing is ticked before the click; the scene has it off")
        # The first preview, at full size once both steps are done.
        wait.until(lambda d: d.find_element(By.ID, "status").text == "Rendered")
        width = driver.execute_script("return document.getElementById('preview').naturalWidth")
        if width != 32:
            problems.append("the preview is %s pixels wide, not 32" % width)

        driver.find_element(By.CSS_SELECTOR, box).click()
        # The pages are drawn anew from the server's answer: the new box shows what it holds.
        wait.until(lambda d: ticked(d) is True)
        wait.until(lambda d: d.find_element(By.ID, "status").text == "Rendered")
        held = control(ed.pages(), MAIN, "Anti-Aliasing")
        if held["value"] != "on":
            problems.append("the server holds Anti-Aliasing %s after the click" % held["value"])
        error = driver.find_element(By.ID, "error").text
        if error:
            problems.append("the page shows the error %r" % error)
    finally:
        if driver:
            driver.quit()
        code, err = ed.stop()
        shutil.rmtree(profile, ignore_errors=True)
    if code != 0:
        problems.append("after SIGINT: exit %s, stderr %r" % (code, err))
    if problems:
        print("\n".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
