#!/usr/bin/env python3
"""Pictures of the `veltra edit` page for docs/editor.md, taken in headless Chromium.

    screenshots.py VELTRA [OUTDIR]

Runs `veltra edit` on tests/scenes/materials/glass_sphere.vscene (a raytrace material and a
standard one), waits for the full-size preview and saves editor-render-dialog.png (the render
dialog's pages) and editor-material.png (the material editor on the raytrace material) into
OUTDIR (default: docs/images beside this script's repository). Not part of `make test`.
"""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from edit_server_test import Editor  # noqa: E402
from edit_browser_test import find, start_browser  # noqa: E402


def main():
    veltra = sys.argv[1]
    root = os.path.dirname(os.path.dirname(HERE))
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "docs", "images")
    scene = os.path.join(root, "tests", "scenes", "materials", "glass_sphere.vscene")
    from selenium.webdriver.common.by import By
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.support.ui import WebDriverWait

    profile = tempfile.mkdtemp(prefix="veltra-edit-shots-")
    ed = Editor(veltra, scene)
    driver = None
    try:
        driver = start_browser(profile, find("chromium", "chromium-browser"), find("chromedriver"))
        driver.set_window_size(1280, 1100)
        wait = WebDriverWait(driver, 60, ignored_exceptions=[StaleElementReferenceException])
        driver.get("http://127.0.0.1:%d/?token=%s" % (ed.port, ed.token))
        wait.until(lambda d: d.find_element(By.ID, "status").text == "Rendered")
        # The expert page opened as well, to show more of the dialog.
        driver.execute_script(
            "document.querySelectorAll('#render fieldset.page.closed > legend')"
            ".forEach(l => l.click())")
        driver.save_screenshot(os.path.join(out, "editor-render-dialog.png"))
        # Some highlight, so that the highlight curve shows its shape.
        ed.operate("Basic Parameters", "Shin. Strength:", 80)
        driver.refresh()
        wait.until(lambda d: d.find_element(By.ID, "status").text == "Rendered")
        driver.find_element(By.ID, "tab-material").click()
        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, '#material-pages fieldset[data-title]'))
        driver.save_screenshot(os.path.join(out, "editor-material.png"))
    finally:
        if driver:
            driver.quit()
        ed.stop()
        shutil.rmtree(profile, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
