#!/usr/bin/env python3
"""The page editor of brevora serve in headless Chromium, as a person uses
it: a letter from `brevora new` is changed with the mouse and the keys
(a box dragged, a line typed and formatted, a column dropped into the text,
undone and redone), saved, reloaded and run; the PDF's page 3 is read back.
Then a ticket sheet is made from an empty project: one box drawn, given the
ticket column, numbered with a digit key, copied into a grid with the
palette's copy command and run in cut-and-stack order. Last, badges from an
empty project: a colour band, a photo box and two texts drawn, tagged and
given fields, run, and every badge read back; and a letter from an empty
project: its boxes drawn, text typed, fields dropped, run."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

SKIP = 77


def skip(why):
    print(f"SKIPPED: {why}")
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.common.action_chains import ActionChains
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
SHOTS = os.environ.get("BREVORA_SCREENSHOTS")
MM = 72 / 25.4

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)
    return condition


def points(value):
    """A length of the project file (a bare number is points)."""
    m = re.fullmatch(r"\s*(-?[0-9.]+)\s*(mm|cm|in|pt)?\s*", value)
    factor = {"mm": MM, "cm": 10 * MM, "in": 72.0, "pt": 1.0, None: 1.0}[m.group(2)]
    return float(m.group(1)) * factor


def stored_box(project, box_id):
    for box in ET.parse(project).getroot().iter("box"):
        if box.get("id") == str(box_id):
            return {k: points(box.get(k)) for k in ("top", "left", "bottom", "right")}
    return None


def pdf_page_text(pdf, page):
    return subprocess.run(["pdftotext", "-layout", "-f", str(page), "-l", str(page), pdf, "-"],
                          capture_output=True, text=True, check=True).stdout


class Editor:
    """The server of one project and the browser showing its editor."""

    def __init__(self, work, project, name, args=()):
        self.server = subprocess.Popen([BREVORA, "serve", project, *args], stdout=subprocess.PIPE, text=True)
        url = self.server.stdout.readline().strip()
        m = re.fullmatch(r"(http://127\.0\.0\.1:\d+)/\?token=([0-9a-f]{64})", url)
        if not m:
            raise RuntimeError(f"the server printed no address: {url}")
        self.base, self.token = m.group(1), m.group(2)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1400,1100",
                     "--user-data-dir=" + os.path.join(work, "profile-" + name)):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        self.driver = webdriver.Chrome(service=Service(DRIVER), options=options)
        self.wait = WebDriverWait(self.driver, 120, ignored_exceptions=[StaleElementReferenceException])
        self.open_editor()
        # Millimetres, whatever an earlier run left in the preferences.
        Select(self.driver.find_element(By.ID, "unit")).select_by_visible_text("mm")
        self.idle()

    def open_editor(self):
        self.driver.get(f"{self.base}/web/editor.html?token={self.token}")
        self.wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "1")
        self.idle()

    def close(self):
        self.driver.quit()
        self.server.send_signal(2)
        try:
            self.server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.server.kill()

    def idle(self):
        """Waits until nothing is on its way and the page's picture is the latest."""
        self.wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-idle") == "1")

    def layout(self, page=1, record=None):
        q = f"{self.base}/api/layout?page={page}" + (f"&record={record}" if record else "")
        req = urllib.request.Request(q, headers={"X-Brevora-Token": self.token})
        with urllib.request.urlopen(req, timeout=60) as r:
            return json.load(r)

    def box(self, box_id):
        return self.driver.find_element(By.CSS_SELECTOR, f'#boxes > div[data-box="{box_id}"]')

    def shot(self, name):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            self.driver.save_screenshot(os.path.join(SHOTS, name))
            print("      screenshot: " + name)

    def click(self, element_id):
        self.driver.find_element(By.ID, element_id).click()
        self.idle()

    def keys(self, *keys):
        ActionChains(self.driver).send_keys(*keys).perform()
        self.idle()

    def draw(self, kind, left, top, width, height):
        """Draws a box with the tool of kind, its corners given in mm on the 5 mm grid; its id."""
        d = self.driver
        before = {b["id"] for b in self.layout()["boxes"]}
        sheet = d.find_element(By.ID, "sheet")
        d.find_element(By.CSS_SELECTOR, f'[data-tool="{kind}"]').click()
        corner = (-sheet.size["width"] // 2 + round(left * MM), -sheet.size["height"] // 2 + round(top * MM))
        (ActionChains(d).move_to_element_with_offset(sheet, *corner).click_and_hold()
         .move_by_offset(10, 10).move_by_offset(round(width * MM) - 10, round(height * MM) - 10).release().perform())
        self.idle()
        made = [b for b in self.layout()["boxes"] if b["id"] not in before]
        return made[0]["id"] if len(made) == 1 else None

    def type_with_field(self, box_id, before, column):
        """Types before into the text box, drops the column after it, and ends editing."""
        ActionChains(self.driver).double_click(self.box(box_id)).perform()
        area = self.wait.until(lambda d: d.find_element(By.ID, "storyEditor"))
        area.send_keys(before)
        self.idle()
        size = area.size
        self.drag_column(column, area, size["width"] // 2 - 4, -size["height"] // 2 + 6)
        area.send_keys(Keys.ESCAPE)
        self.idle()

    def drag_column(self, column, target, dx=0, dy=0):
        """Presses the column, moves over target (offset from its centre) and lets go."""
        li = self.driver.find_element(By.CSS_SELECTOR, f'#columns li[data-column="{column}"]')
        (ActionChains(self.driver).click_and_hold(li).move_by_offset(20, 0)
         .move_to_element_with_offset(target, dx, dy).pause(0.1).release().perform())
        self.idle()

    def run_in_palette(self, cut_and_stack=False):
        """Runs the merge from the palette page with its run dialog; the PDF's path."""
        d = self.driver
        d.find_element(By.ID, "paletteLink").click()
        self.wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "1")
        d.find_element(By.ID, "run").click()
        self.wait.until(lambda d: d.find_element(By.ID, "dialogLayer").is_displayed())
        if cut_and_stack:
            self.wait.until(lambda d: d.find_element(By.CSS_SELECTOR, '#dialog input[name="tag15"]').click() or True)
            self.wait.until(lambda d: d.find_element(By.CSS_SELECTOR, '#dialog input[name="tag15"]').is_selected())
            # A PDF, by the output style of that name.
            style = lambda d: Select(d.find_element(By.CSS_SELECTOR, '#dialog select[data-tag="11"]'))
            self.wait.until(lambda d: style(d).select_by_visible_text("Default") or True)
            self.wait.until(lambda d: style(d).first_selected_option.text == "Default")
        self.wait.until(lambda d: d.find_element(By.CSS_SELECTOR, '#dialog button[data-tag="1"]').click() or True)
        self.wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-run-pages"))
        return d.find_element(By.ID, "outputLink").get_attribute("textContent")


def text_box(layout, pick):
    return next(b for b in layout["boxes"] if b["kind"] == "text" and pick(b))


def letter(work):
    folder = os.path.join(work, "letter")
    os.makedirs(folder)
    csv = os.path.join(folder, "addresses.csv")
    with open(csv, "w") as f:
        f.write("Name,Street,ZIP,City\n"
                "Ada Lind,1 Quay Road,1010,Northport\n"
                "Ben Ostro,2 Mill Lane,2020,Eastvale\n"
                "Cleo Marsh,3 Hill Street,3030,Southby\n"
                "Dov Reyes,4 Park Row,4040,Westfield\n")
    project = os.path.join(folder, "Letter.qxp")
    subprocess.run([BREVORA, "new", project, "--template", "letter", "--data", csv], check=True,
                   capture_output=True)
    s = Editor(work, project, "letter")
    d = s.driver
    try:
        start = s.layout()
        address = text_box(start, lambda b: b["frame"] == 1)
        body = text_box(start, lambda b: any(p["align"] == "justified" for p in b["text"]["paragraphs"]))
        before = stored_box(project, address["id"])

        # The address box dragged 10 mm to the right over a 1 mm grid: the
        # mouse moves whole pixels, the grid takes the box to the millimetre.
        grid = d.find_element(By.ID, "grid")
        grid.clear()
        grid.send_keys("1", Keys.TAB)
        (ActionChains(d).click_and_hold(s.box(address["id"])).move_by_offset(10, 0)
         .move_by_offset(round(10 * MM) - 10, 0).release().perform())
        s.idle()
        moved = next(b for b in s.layout()["boxes"] if b["id"] == address["id"])
        check(abs(moved["left"] - address["left"] - 10 * MM) < 0.01 and moved["top"] == address["top"],
              f"the dragged address box moved 10 mm right: {address['left']} -> {moved['left']}")
        check(d.find_element(By.ID, "bx").get_attribute("value") == f"{moved['left'] / MM:.3f}".rstrip("0").rstrip("."),
              "the box panel shows its new left edge in mm")
        check(d.find_element(By.ID, "dirty").is_displayed(), "the unsaved mark shows")
        print("      after the move: " + d.find_element(By.ID, "drawTime").text)

        # A line typed at the end of the body, then made bold and centred.
        ActionChains(d).double_click(s.box(body["id"])).perform()
        area = s.wait.until(lambda d: d.find_element(By.ID, "storyEditor"))
        line = "Delivery is free for our customers in "
        area.send_keys(Keys.CONTROL, Keys.END)
        area.send_keys(Keys.ENTER, line, Keys.SHIFT, Keys.HOME)
        s.click("bold")
        s.click("alignCentre")
        t = next(b for b in s.layout()["boxes"] if b["id"] == body["id"])["text"]
        at = t["text"].find(line)
        run = next(r for r in t["runs"] if r["start"] <= at < r["start"] + r["count"])
        para = next(p for p in t["paragraphs"] if p["start"] <= at < p["start"] + p["count"])
        check(at > 0 and run["style"] & 1 and para["align"] == "centre",
              f"the typed line is in the body, bold and centred: {run}, {para['align']}")
        s.shot("editor-text.png")

        # The column City dropped behind the typed line (the editor's last line).
        area.send_keys(Keys.CONTROL, Keys.END)
        size = area.size
        s.drag_column("City", area, size["width"] // 2 - 12, size["height"] // 2 - 8)
        t = next(b for b in s.layout()["boxes"] if b["id"] == body["id"])["text"]["text"]
        check(line + "<<City>>" in t, "the dropped column is placed where it was let go")
        check(area.get_attribute("value").replace("\n", "\r") == t, "the editor shows the host's text")

        # The preview of record 3: the body filled.
        area.send_keys(Keys.ESCAPE)
        Select(d.find_element(By.ID, "mode")).select_by_value("record")
        s.idle()
        for _ in range(2):
            s.keys(Keys.ARROW_RIGHT)
        check(d.find_element(By.ID, "pageImage").get_attribute("data-shown").startswith("record:1:3:"),
              "the arrow keys step the preview to record 3")
        filled = d.execute_script("""
            const img = document.getElementById('pageImage');
            return fetch(`/api/page.png?page=1&zoom=1`).then((r) => r.blob()).then((b) => new Promise((done) => {
              const t = new Image();
              t.onload = () => {
                const px = (i) => { const c = document.createElement('canvas'); c.width = i.naturalWidth; c.height = i.naturalHeight;
                  const g = c.getContext('2d'); g.drawImage(i, 0, 0); return g.getImageData(0, 0, c.width, c.height).data; };
                const a = px(img), b = px(t); let n = 0;
                for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) n++;
                done(n);
              };
              t.src = URL.createObjectURL(b);
            }));""")
        check(filled > 0, f"record 3 is drawn filled, unlike the template ({filled} values differ)")
        s.shot("editor-record.png")
        Select(d.find_element(By.ID, "mode")).select_by_value("template")
        s.idle()

        # Undo twice (the field, the centring), redo once (the centring).
        s.click("undo")
        s.click("undo")
        t = next(b for b in s.layout()["boxes"] if b["id"] == body["id"])["text"]
        para = next(p for p in t["paragraphs"] if p["start"] <= t["text"].find(line) < p["start"] + p["count"])
        check("<<City>>" not in t["text"] and para["align"] != "centre", "two undos take back the field and the centring")
        ActionChains(d).key_down(Keys.CONTROL).key_down(Keys.SHIFT).send_keys("z").key_up(Keys.SHIFT).key_up(Keys.CONTROL).perform()
        s.idle()
        t = next(b for b in s.layout()["boxes"] if b["id"] == body["id"])["text"]
        para = next(p for p in t["paragraphs"] if p["start"] <= t["text"].find(line) < p["start"] + p["count"])
        check(para["align"] == "centre" and "<<City>>" not in t["text"], "Ctrl+Shift+Z redoes the centring")

        # Leaving with unsaved changes asks first (the browser's question
        # itself is not shown to a driven browser: the page's answer to
        # leaving is asked for instead).
        asks = "const e = new Event('beforeunload', {cancelable: true}); window.dispatchEvent(e); return e.defaultPrevented;"
        check(d.execute_script(asks), "leaving with unsaved changes asks first")
        s.click("save")
        check(not d.find_element(By.ID, "dirty").is_displayed() and not d.execute_script(asks),
              "saving clears the unsaved mark, and leaving asks nothing")
        after = stored_box(project, address["id"])
        check(abs(after["left"] - before["left"] - 10 * MM) < 0.01 and abs(after["right"] - before["right"] - 10 * MM) < 0.01
              and abs(after["top"] - before["top"]) < 0.01,
              f"the saved file holds the address box 10 mm further right: {before} -> {after}")
        with open(project, encoding="utf-8") as f:
            check(line.strip() in f.read(), "the saved file holds the typed line")

        shown = s.layout()
        s.open_editor()
        again = s.layout()
        check([(b["id"], b["left"], b["top"], b.get("text")) for b in again["boxes"]]
              == [(b["id"], b["left"], b["top"], b.get("text")) for b in shown["boxes"]]
              and d.find_elements(By.CSS_SELECTOR, f'#boxes > div[data-box="{address["id"]}"]'),
              "the reloaded page shows the same layout")
        s.shot("editor-letter.png")

        pdf = os.path.join(folder, "Brevora", s.run_in_palette())
        text = pdf_page_text(pdf, 3)
        check("Cleo Marsh" in text and "Southby" in text and line.strip() in text,
              f"the PDF's page 3 is record 3's letter with the typed line: {text[:300]!r}")
    finally:
        s.close()


def tickets(work):
    folder = os.path.join(work, "tickets")
    os.makedirs(folder)
    csv = os.path.join(folder, "tickets.csv")
    with open(csv, "w") as f:
        f.write("Ticket\n" + "".join(f"{n:04d}\n" for n in range(1, 17)))
    # An empty project: one A4 page, no boxes.
    project = os.path.join(folder, "Tickets.qxp")
    subprocess.run([BREVORA, "new", project], check=True, capture_output=True)
    s = Editor(work, project, "tickets", ["--data", csv])
    d = s.driver
    try:
        check(not s.layout()["boxes"], "the layout starts empty")
        # One text box drawn with the text tool: 50 x 25 mm from 20 mm, 20 mm
        # (the page edge and the 5 mm grid take the mouse's pixels).
        sheet = d.find_element(By.ID, "sheet")
        d.find_element(By.CSS_SELECTOR, '[data-tool="text"]').click()
        corner = (-sheet.size["width"] // 2 + round(20 * MM), -sheet.size["height"] // 2 + round(20 * MM))
        (ActionChains(d).move_to_element_with_offset(sheet, *corner).click_and_hold()
         .move_by_offset(10, 10).move_by_offset(round(50 * MM) - 10, round(25 * MM) - 10).release().perform())
        s.idle()
        boxes = s.layout()["boxes"]
        check(len(boxes) == 1 and boxes[0]["kind"] == "text"
              and [round(boxes[0][k] / MM, 2) for k in ("left", "top", "right", "bottom")] == [20, 20, 70, 45],
              f"dragging with the text tool draws a text box on the grid: {boxes}")
        ticket = boxes[0]["id"]
        check("selected" in s.box(ticket).get_attribute("class"), "the new box is selected")
        s.drag_column("Ticket", s.box(ticket))
        s.keys("1")
        box = s.layout()["boxes"][0]
        check(box["text"]["text"].startswith("<<Ticket>>") and box["frame"] == 1,
              f"the column dropped on the box and the digit key make it frame 1: {box['text']['text']!r}, {box['frame']}")
        s.click("save")
        s.shot("editor-ticket.png")

        # The palette's copy command makes the 2 x 4 sheet of the box.
        d.find_element(By.ID, "paletteLink").click()
        s.wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "1")
        d.find_element(By.CSS_SELECTOR, f'#boxes div[data-box="{ticket}"]').click()
        s.wait.until(lambda d: f"{ticket}" in d.find_element(By.ID, "boxInfo").text)
        menu = Select(d.find_element(By.ID, "paletteMenu"))
        menu.select_by_visible_text(next(o.text for o in menu.options if "opy" in o.text))
        s.wait.until(lambda d: d.find_element(By.ID, "dialogLayer").is_displayed())
        for tag, value in (("3", "1"), ("5", "3")):
            field = s.wait.until(lambda d: d.find_element(By.CSS_SELECTOR, f'#dialog input[data-tag="{tag}"]'))
            field.send_keys(Keys.CONTROL, "a")
            field.send_keys(value)
        d.execute_script("delete document.body.dataset.lastAction")
        d.find_element(By.CSS_SELECTOR, '#dialog button[data-tag="1"]').click()
        s.wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-last-action") == "palette")
        s.open_editor()
        frames = sorted(b["frame"] for b in s.layout()["boxes"])
        check(frames == list(range(1, 9)), f"the sheet holds 8 numbered tickets: {frames}")
        s.shot("editor-tickets.png")

        pdf = os.path.join(folder, "Brevora", s.run_in_palette(cut_and_stack=True))
        pages = subprocess.run(["qpdf", "--show-npages", pdf], capture_output=True, text=True).stdout.strip()
        first = pdf_page_text(pdf, 1)
        check(pages == "2" and "0001" in first and "0003" in first and "0002" not in first,
              f"cut and stack puts every second ticket on the first of 2 sheets: {pages}, {first.split()}")

        # The box commands on the sheet, each one step: a band selects the
        # tickets, Ctrl+G groups them and Ctrl+Z takes it back; a held arrow
        # key moves one box in one step; a handle resizes it on the grid;
        # Delete takes it away.
        s.open_editor()
        at = lambda x, y: (round(x * MM) - sheet.size["width"] // 2, round(y * MM) - sheet.size["height"] // 2)
        sheet = d.find_element(By.ID, "sheet")
        (ActionChains(d).move_to_element_with_offset(sheet, *at(10, 10)).click_and_hold()
         .move_by_offset(10, 10).move_to_element_with_offset(sheet, *at(130, 130)).release().perform())
        s.idle()
        check(len(d.find_elements(By.CSS_SELECTOR, "#boxes > div.selected")) == 8, "the band selects the 8 tickets")
        ActionChains(d).key_down(Keys.CONTROL).send_keys("g").key_up(Keys.CONTROL).perform()
        s.idle()
        groups = [b for b in s.layout()["boxes"] if b["kind"] == "group"]
        check(len(groups) == 1 and len(groups[0]["members"]) == 8, "Ctrl+G groups them")
        ActionChains(d).key_down(Keys.CONTROL).send_keys("z").key_up(Keys.CONTROL).perform()
        s.idle()
        check(not [b for b in s.layout()["boxes"] if b["kind"] == "group"], "Ctrl+Z ungroups them again")

        one = lambda: next(b for b in s.layout()["boxes"] if b["id"] == ticket)
        s.box(ticket).click()
        s.idle()
        ActionChains(d).key_down(Keys.SHIFT).send_keys(Keys.ARROW_RIGHT, Keys.ARROW_RIGHT).key_up(Keys.SHIFT).perform()
        s.idle()
        check(abs(one()["left"] - 40 * MM) < 0.01, f"shift and the arrow key twice move the box 20 mm: {one()['left'] / MM} mm")
        s.click("undo")
        check(abs(one()["left"] - 20 * MM) < 0.01, "one undo takes both steps back")
        handle = d.find_element(By.CSS_SELECTOR, '.handle[data-handle="se"]')
        ActionChains(d).click_and_hold(handle).move_by_offset(10, 10).move_by_offset(round(10 * MM) - 10, round(10 * MM) - 10).release().perform()
        s.idle()
        check([round(one()[k] / MM, 2) for k in ("left", "top", "right", "bottom")] == [20, 20, 80, 55],
              f"the corner handle resizes the box on the grid: {[one()[k] / MM for k in ('right', 'bottom')]}")
        # The left edge typed in each unit (the preference follows the choice).
        for unit, typed, points in (("cm", "3.5", 35 * MM), ("in", "1.5", 108.0), ("pt", "72", 72.0)):
            Select(d.find_element(By.ID, "unit")).select_by_visible_text(unit)
            s.idle()
            field = d.find_element(By.ID, "bx")
            field.send_keys(Keys.CONTROL, "a")
            field.send_keys(typed, Keys.ENTER)
            s.idle()
            check(abs(one()["left"] - points) < 0.01 and abs(one()["right"] - one()["left"] - 60 * MM) < 0.01
                  and s.layout()["unit"] == unit,
                  f"X {typed} {unit} puts the box's left edge at {points:.3f} pt, keeping its width: {one()['left']}")
        Select(d.find_element(By.ID, "unit")).select_by_visible_text("mm")
        s.idle()
        s.box(ticket).click()
        s.keys(Keys.DELETE)
        check(len(s.layout()["boxes"]) == 7 and all(b["id"] != ticket for b in s.layout()["boxes"]), "Delete deletes the box")
    finally:
        s.close()


def pdf_pixel(pdf, page, x, y):
    """The colour of a page at a point (points from the top left), drawn at 72 dpi."""
    ppm = subprocess.run(["pdftoppm", "-r", "72", "-f", str(page), "-l", str(page), pdf],
                         capture_output=True, check=True).stdout
    parts = ppm.split(maxsplit=4)
    width = int(parts[1])
    at = (int(y) * width + int(x)) * 3
    return tuple(parts[4][at:at + 3])


def write_png(path, rgb, size=16):
    """A plain PNG of one colour."""
    import struct
    import zlib
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data
                                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + bytes(rgb) * size for _ in range(size))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def badges(work):
    """A badge a page from an empty A6 project: a colour band tagged with the BG
    column, a photo box tagged with the photo column, the name and the
    company typed as fields; run, and every page read back."""
    folder = os.path.join(work, "badges")
    os.makedirs(folder)
    write_png(os.path.join(folder, "ada.png"), (200, 30, 30))
    write_png(os.path.join(folder, "ben.png"), (30, 30, 200))
    csv = os.path.join(folder, "badges.csv")
    with open(csv, "w") as f:
        f.write("Name,Company,Photo,BG\n"
                "Ada Lind,Northport Ltd,ada.png,Red\n"
                "Ben Ostro,Eastvale Inc,ben.png,Blue\n")
    project = os.path.join(folder, "Badges.qxp")
    subprocess.run([BREVORA, "new", project, "--paper", "A6", "--data", csv], check=True, capture_output=True)
    s = Editor(work, project, "badges")
    d = s.driver
    try:
        check(not s.layout()["boxes"] and s.layout()["columns"] == ["Name", "Company", "Photo", "BG"],
              "the empty project shows its data's columns")
        band = s.draw("none", 5, 5, 95, 10)
        photo = s.draw("picture", 35, 25, 35, 45)
        name = s.draw("text", 10, 80, 85, 15)
        company = s.draw("text", 10, 100, 85, 15)
        if not check(None not in (band, photo, name, company),
                     f"four boxes drawn on the empty page: {(band, photo, name, company)}"):
            return
        s.drag_column("BG", s.box(band))
        s.drag_column("Photo", s.box(photo))
        s.type_with_field(name, "Hello, ", "Name")
        s.type_with_field(company, "of ", "Company")
        boxes = {b["id"]: b for b in s.layout()["boxes"]}
        check(boxes[band]["column"] == "BG" and boxes[photo]["column"] == "Photo",
              f"the band and the photo are tagged: {boxes[band]['column']!r}, {boxes[photo]['column']!r}")
        check(boxes[name]["text"]["text"].startswith("Hello, <<Name>>")
              and boxes[company]["text"]["text"].startswith("of <<Company>>"),
              f"the fields are where they were dropped: {boxes[name]['text']['text']!r}, {boxes[company]['text']['text']!r}")
        s.click("save")
        s.shot("editor-badges.png")
        pdf = os.path.join(folder, "Brevora", s.run_in_palette())
        pages = subprocess.run(["qpdf", "--show-npages", pdf], capture_output=True, text=True).stdout.strip()
        check(pages == "2", f"one badge a record: {pages} pages")
        for page, (who, firm) in enumerate((("Ada Lind", "Northport Ltd"), ("Ben Ostro", "Eastvale Inc")), 1):
            text = pdf_page_text(pdf, page)
            check(f"Hello, {who}" in text and f"of {firm}" in text, f"badge {page} names {who} of {firm}: {text.split()}")
        for page, colour in ((1, "red"), (2, "blue")):
            r, g, b = pdf_pixel(pdf, page, 50 * MM, 10 * MM)
            check((r > 150 > b) if colour == "red" else (b > 150 > r),
                  f"badge {page}'s band is {colour} from the BG column: {(r, g, b)}")
        images = subprocess.run(["pdfimages", "-list", pdf], capture_output=True, text=True).stdout
        check(len([l for l in images.splitlines()[2:] if l.strip()]) >= 2, f"the photos are in the PDF: {images}")
    finally:
        s.close()


def blank_letter(work):
    """A letter from an empty A4 project: an address box and a body drawn, the
    address's fields dropped and the body typed with the name in it; run, and
    page 3 read back."""
    folder = os.path.join(work, "blank-letter")
    os.makedirs(folder)
    csv = os.path.join(folder, "addresses.csv")
    with open(csv, "w") as f:
        f.write("Name,City\nAda Lind,Northport\nBen Ostro,Eastvale\nCleo Marsh,Southby\n")
    project = os.path.join(folder, "Letter.qxp")
    subprocess.run([BREVORA, "new", project, "--data", csv], check=True, capture_output=True)
    s = Editor(work, project, "blank-letter")
    try:
        address = s.draw("text", 20, 45, 85, 25)
        body = s.draw("text", 25, 100, 165, 60)
        if not check(None not in (address, body), f"the address and the body drawn: {(address, body)}"):
            return
        s.type_with_field(address, "To ", "Name")
        s.type_with_field(body, "Greetings to everyone in ", "City")
        texts = {b["id"]: b["text"]["text"] for b in s.layout()["boxes"]}
        check(texts[address].startswith("To <<Name>>") and texts[body].startswith("Greetings to everyone in <<City>>"),
              f"typed with the fields dropped in: {texts}")
        s.click("save")
        pdf = os.path.join(folder, "Brevora", s.run_in_palette())
        text = pdf_page_text(pdf, 3)
        check("To Cleo Marsh" in text and "Greetings to everyone in Southby" in text,
              f"page 3 of the run is record 3's letter: {text.split()}")
    finally:
        s.close()


def main():
    work = tempfile.mkdtemp(prefix="brevora-editor-")
    try:
        letter(work)
        tickets(work)
        badges(work)
        blank_letter(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
