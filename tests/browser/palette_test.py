#!/usr/bin/env python3
"""The palette page of brevora serve in headless Chromium: the tickets
example from the data table to the finished PDF, and the refusals of
requests without the token or from another site's page."""

import base64
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77


def skip(why):
    print(f"SKIPPED: {why}")
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    skip("python3-selenium is not installed")

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = shutil.which("chromedriver")
if not CHROMIUM or not DRIVER:
    skip("chromium and chromium-driver are not installed")

SOURCE = os.environ.get("BREVORA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BREVORA = os.environ.get("BREVORA_BIN", os.path.join(SOURCE, "build", "app", "brevora"))

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)
    return condition


def status(url, headers):
    request = urllib.request.Request(url, headers=headers)
    try:
        with urllib.request.urlopen(request, timeout=60) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def main():
    work = tempfile.mkdtemp(prefix="brevora-browser-")
    tickets = os.path.join(work, "tickets")
    shutil.copytree(os.path.join(SOURCE, "examples", "tickets"), tickets)
    shutil.rmtree(os.path.join(tickets, "Brevora"), ignore_errors=True)
    project = os.path.join(tickets, "Tickets.qxp")
    data = os.path.join(tickets, "tickets.csv")

    # The reference drawing of record 5, from the command line (without the
    # palette, so without the box labels).
    reference = os.path.join(work, "record5.png")
    subprocess.run([BREVORA, "preview", project, "--record", "5", "--data", data,
                    "--png", reference], check=True)

    server = subprocess.Popen([BREVORA, "serve", project, "--data", data],
                              stdout=subprocess.PIPE, text=True)
    driver = None
    try:
        url = server.stdout.readline().strip()
        m = re.fullmatch(r"(http://127\.0\.0\.1:(\d+))/\?token=([0-9a-f]{64})", url)
        if not check(m is not None, f"the server prints its address: {url}"):
            return
        base, port, token = m.group(1), m.group(2), m.group(3)

        # Refusals: no token, another site's page, a rebound name.
        check(status(base + "/api/state", {})[0] == 403, "a request without the token gets 403")
        code, body = status(base + "/api/state", {"X-Brevora-Token": token,
                                                  "Origin": "http://evil.example"})
        check(code == 403 and body == b"", "a request with a foreign Origin gets 403 and nothing else")

        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1280,1000",
                     "--user-data-dir=" + os.path.join(work, "profile")):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        driver = webdriver.Chrome(service=Service(DRIVER), options=options)
        # Long waits: on a busy machine (or under a sanitizer) a drawing or the
        # run can take many seconds. Reads of what the page may draw again
        # go through the wait too, which reads again after a stale element.
        wait = WebDriverWait(driver, 120, ignored_exceptions=[StaleElementReferenceException])
        driver.get(url)
        wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "1")

        wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, '#paletteView [data-tag="20"] tr'))
        rows = wait.until(lambda d: [r.text for r in d.find_elements(By.CSS_SELECTOR, '#paletteView [data-tag="20"] tr')])
        check(rows == ["Ticket"], f"the palette's placeholder table shows the data's column: {rows}")
        tools = [o.text for o in Select(driver.find_element(By.ID, "paletteMenu")).options]
        check(any("OMR" in t for t in tools), f"the palette's menu lists its items: {tools}")

        # Step to record 5 with the arrow keys and compare the drawing with
        # the one the command line makes.
        body = driver.find_element(By.TAG_NAME, "body")
        for _ in range(4):
            body.send_keys(Keys.ARROW_RIGHT)
        wait.until(lambda d: d.find_element(By.ID, "pageImage").get_attribute("data-record") == "5")
        with open(reference, "rb") as f:
            reference_url = "data:image/png;base64," + base64.b64encode(f.read()).decode()
        same = driver.execute_async_script("""
            const [url, done] = arguments;
            const pixels = (img) => {
              const c = document.createElement('canvas');
              c.width = img.naturalWidth; c.height = img.naturalHeight;
              const g = c.getContext('2d'); g.drawImage(img, 0, 0);
              return g.getImageData(0, 0, c.width, c.height).data;
            };
            const ref = new Image();
            ref.onload = () => {
              const shown = document.getElementById('pageImage');
              const a = pixels(shown), b = pixels(ref), w = shown.naturalWidth;
              // The boxes' labels (drawn at their top right corners while
              // the palette is shown) are left out: the tickets' text is not
              // that far right.
              let n = 0;
              for (let i = 0; i < a.length; i++) if ((i / 4) % w < 500 && a[i] !== b[i]) n++;
              done(a.length === b.length && n === 0);
            };
            ref.onerror = () => done(false);
            ref.src = url; """, reference_url)
        check(same, "record 5 on the page shows ticket 0005 as the host draws it, pixel for pixel")
        check(driver.find_element(By.ID, "record").get_attribute("value") == "5", "the record field says 5")
        print("      " + driver.find_element(By.ID, "drawTime").text)

        # Select box 3 and number it through the frame number dialog.
        driver.find_element(By.CSS_SELECTOR, '#boxes div[data-box="3"]').click()
        wait.until(lambda d: "3 (Ticket 3)" in d.find_element(By.ID, "boxInfo").text)
        check("Frame number\n3" in driver.find_element(By.ID, "boxInfo").text,
              "the selected box shows its id, kind and frame number")
        driver.find_element(By.CSS_SELECTOR, '#paletteView button[data-tag="18"]').click()
        wait.until(lambda d: d.find_element(By.ID, "dialogLayer").is_displayed())
        # Typed over as a person does, the field keeping the focus: the page
        # shows a field that is not being typed in as the server has it, so
        # clearing it first (which leaves it) could have the old number come
        # back before the "3" is typed.
        field = driver.find_element(By.CSS_SELECTOR, '#dialog input[data-tag="3"]')
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys("3")
        check(field.get_attribute("value") == "3", "the frame number field says 3")
        # The page marks every action that ends, so an earlier palette action
        # may have left the mark: clear it, then wait for the OK's own end.
        driver.execute_script("delete document.body.dataset.lastAction")
        driver.find_element(By.CSS_SELECTOR, '#dialog button[data-tag="1"]').click()
        wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-last-action") == "palette")
        check(not driver.find_element(By.ID, "dialogLayer").is_displayed(), "the frame number dialog closed")

        # The run dialog: cut and stack turns the step to 1.
        driver.find_element(By.ID, "run").click()
        wait.until(lambda d: d.find_element(By.ID, "dialogLayer").is_displayed())
        step = lambda d: d.find_element(By.CSS_SELECTOR, '#dialog input[data-tag="6"]').get_attribute("value")
        opened = wait.until(step)
        check(opened == "4", f"the step field opens with 4: {opened}")
        wait.until(lambda d: d.find_element(By.CSS_SELECTOR, '#dialog input[name="tag15"]').click() or True)
        wait.until(lambda d: step(d) == "1")
        check(step(driver) == "1", "cut and stack turns the step to 1")
        wait.until(lambda d: Select(d.find_element(By.CSS_SELECTOR, '#dialog select[data-tag="11"]'))
                   .select_by_visible_text("Default") or True)
        wait.until(lambda d: Select(d.find_element(By.CSS_SELECTOR, '#dialog select[data-tag="11"]'))
                   .first_selected_option.text == "Default")
        shot = os.environ.get("BREVORA_SCREENSHOT")
        wait.until(lambda d: d.find_element(By.CSS_SELECTOR, '#dialog button[data-tag="1"]').click() or True)
        wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-run-pages"))
        pages = driver.find_element(By.TAG_NAME, "body").get_attribute("data-run-pages")
        link = wait.until(lambda d: d.find_element(By.ID, "outputLink"))
        check(link.text == "Tickets_1-40.pdf", f"the page links to the PDF: {link.text}")
        pdf = os.path.join(tickets, "Brevora", "Tickets_1-40.pdf")
        counted = subprocess.run(["qpdf", "--show-npages", pdf], capture_output=True, text=True).stdout.strip()
        check(pages == "10" and counted == "10", f"the PDF has 10 pages (page says {pages}, qpdf {counted})")
        summary = driver.find_element(By.ID, "runSummary").text
        check(summary.startswith("40 records, 10 pages"), f"the run's end is reported: {summary}")
        wait.until(lambda d: d.execute_script(
            "const i = document.getElementById('outputPage'); return i.complete && i.naturalWidth > 0;"))
        check(True, "the PDF's first page is shown")
        if shot:
            driver.save_screenshot(shot)
            print("      screenshot: " + shot)

        # Two pastes through the clipboard button, the second into the same
        # clipboard file: the page shows each one's records.
        for text, shown in (("Ticket\n1\n2", "2 records"), ("Ticket\n5\n6\n7", "3 records")):
            area = driver.find_element(By.ID, "paste")
            area.clear()
            area.send_keys(text)
            driver.find_element(By.CSS_SELECTOR, '#paletteView button[data-tag="14"]').click()
            wait.until(lambda d: d.find_element(By.ID, "dataInfo").text == shown)
            check(True, f"a paste shows {shown}")
    finally:
        if driver:
            driver.quit()
        server.send_signal(2)
        try:
            server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            server.kill()
        shutil.rmtree(work, ignore_errors=True)


main()
if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
