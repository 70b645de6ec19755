#!/usr/bin/env python3
"""Imports documents made by the layout program and compares the PDFs.

make_documents.py runs inside the layout program (headless, under
xvfb-run, killed after 60 s) and saves each test document as .sla and as the
program's own PDF. For each document the test then:

- imports it with `brevora import` and exports the project with
  `brevora export`;
- draws both PDFs' pages with pdftoppm at 72 dpi and counts the pixels inked
  in one with no ink within a pixel in the other: at most 10 % of the pixels
  inked in either;
- compares the words pdftotext -bbox finds: each word the program's PDF has
  lies within 1 pt in Brevora's;
- runs the letter's fields with a CSV of three records into one PDF of three
  pages that shows each record's values.

It prints each document's difference and import report. Skipped (exit 77)
with a message naming the package when scribus, xvfb (xvfb-run) or
poppler-utils is not installed.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.environ.get("BREVORA_SOURCE_DIR", os.path.join(HERE, "..", "..")))
BREVORA = os.path.abspath(
    os.environ.get("BREVORA_BIN", os.path.join(SOURCE, "build", "app", "brevora")))
MAX_INK_DIFFERENCE = 0.10
MAX_WORD_SHIFT = 1.0
INK = 200  # a grey below this counts as ink

# The program sets "fi" and the like as one glyph, which pdftotext reports as
# that ligature's character; Brevora sets the letters.
LIGATURES = {"\ufb00": "ff", "\ufb01": "fi", "\ufb02": "fl", "\ufb03": "ffi", "\ufb04": "ffl"}

failures = []


def skip(why):
    print(f"SKIPPED: {why}")
    sys.exit(SKIP)


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def write_png(path, width, height):
    """A picture with a dark disc on a light ground, written without libraries."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            inside = ((x - width / 2) / (width * 0.35)) ** 2 + ((y - height / 2) / (height * 0.35)) ** 2 < 1
            rows += bytes((30, 60, 160) if inside else (240, 200, 60))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(rows))))
        f.write(chunk(b"IEND", b""))


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def make_documents(work):
    picture = os.path.join(work, "picture.png")
    write_png(picture, 300, 200)
    env = dict(os.environ, OUT_DIR=work, PICTURE=picture, HOME=work,
               XDG_CONFIG_HOME=os.path.join(work, ".config"), QT_QPA_PLATFORM="xcb")
    try:
        made = run(["xvfb-run", "-a", "scribus", "-g", "-ns", "-py",
                    os.path.join(HERE, "make_documents.py")], env=env, cwd=work, timeout=60)
    except subprocess.TimeoutExpired:
        skip("the layout program (scribus) did not make its documents within 60 s")
    names = ["styles", "letter"]
    missing = [n for n in names
               if not all(os.path.exists(os.path.join(work, n + e)) for e in (".sla", ".pdf"))]
    if missing:
        print(made.stdout[-2000:], made.stderr[-2000:])
        skip("scribus made no documents " + ", ".join(missing))
    return names


def pages(pdf, prefix):
    subprocess.run(["pdftoppm", "-r", "72", "-gray", pdf, prefix], check=True)
    folder = os.path.dirname(prefix)
    base = os.path.basename(prefix)
    return sorted(os.path.join(folder, f) for f in os.listdir(folder)
                  if f.startswith(base + "-") and f.endswith(".pgm"))


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    m = re.match(rb"P5\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    w, h = int(m.group(1)), int(m.group(2))
    return w, h, data[m.end():m.end() + w * h]


def ink_difference(a, b):
    """The share of the pixels inked in either page that are inked in one with
    no inked pixel within one pixel (1 pt at 72 dpi, the tolerance of the
    word positions) in the other."""
    wa, ha, pa = read_pgm(a)
    wb, hb, pb = read_pgm(b)
    if (wa, ha) != (wb, hb):
        return 1.0
    ink_a = [v < INK for v in pa]
    ink_b = [v < INK for v in pb]
    near_a, near_b = near(ink_a, wa, ha), near(ink_b, wa, ha)
    inked = differ = 0
    for i in range(wa * ha):
        if ink_a[i] or ink_b[i]:
            inked += 1
            if (ink_a[i] and not near_b[i]) or (ink_b[i] and not near_a[i]):
                differ += 1
    return differ / inked if inked else 0.0


def near(ink, w, h):
    """Each pixel: whether it or one of its eight neighbours is inked."""
    rows = []
    for y in range(h):
        row = ink[y * w:(y + 1) * w]
        rows.append([row[x] or (x > 0 and row[x - 1]) or (x + 1 < w and row[x + 1])
                     for x in range(w)])
    out = []
    for y in range(h):
        above = rows[y - 1] if y > 0 else [False] * w
        below = rows[y + 1] if y + 1 < h else [False] * w
        out.extend(a or b or c for a, b, c in zip(above, rows[y], below))
    return out


def words(pdf):
    out = run(["pdftotext", "-bbox", pdf, "-"]).stdout
    found = []
    for m in re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="[\d.]+">([^<]*)</word>', out):
        text = m.group(3)
        for ligature, letters in LIGATURES.items():
            text = text.replace(ligature, letters)
        found.append((text, float(m.group(1)), float(m.group(2))))
    return found


def word_shift(reference, ours):
    """The largest distance of a reference word to the same word in ours, and
    the words not found at all. A field (%VAR_name%) is shown as a
    placeholder in Brevora's export and is left out of the comparison."""
    worst, worst_word, lost = 0.0, "", []
    pool = list(ours)
    for text, x, y in reference:
        if "%VAR_" in text or text.endswith("%"):
            continue
        candidates = [(abs(x - ox) + abs(y - oy), i) for i, (ot, ox, oy) in enumerate(pool) if ot == text]
        if not candidates:
            lost.append(text)
            continue
        d, i = min(candidates)
        ot, ox, oy = pool.pop(i)
        if max(abs(x - ox), abs(y - oy)) > worst:
            worst, worst_word = max(abs(x - ox), abs(y - oy)), f"{text!r} at {x:.1f},{y:.1f} is at {ox:.1f},{oy:.1f}"
    return worst, worst_word, lost


def compare(work, name):
    sla = os.path.join(work, name + ".sla")
    project = os.path.join(work, name + ".qxp")
    imported = run([BREVORA, "import", sla, "-o", project])
    print(f"--- import report of {name}.sla\n{imported.stdout}{imported.stderr}", end="")
    if not check(imported.returncode == 0, f"{name}: imported"):
        return
    ours = os.path.join(work, name + "-brevora.pdf")
    exported = run([BREVORA, "export", project, "-o", ours])
    if not check(exported.returncode == 0, f"{name}: exported ({exported.stderr.strip()})"):
        return
    theirs = os.path.join(work, name + ".pdf")
    a = pages(theirs, os.path.join(work, name + "-theirs"))
    b = pages(ours, os.path.join(work, name + "-ours"))
    check(len(a) == len(b), f"{name}: {len(b)} pages, the program's PDF {len(a)}")
    for n, (pa, pb) in enumerate(zip(a, b), 1):
        d = ink_difference(pa, pb)
        check(d <= MAX_INK_DIFFERENCE, f"{name} page {n}: {d * 100:.1f} % of inked pixels differ")
    shift, worst, lost = word_shift(words(theirs), words(ours))
    check(not lost, f"{name}: every word found ({', '.join(lost[:8]) or 'all'} missing)"
          if lost else f"{name}: every word found")
    check(shift <= MAX_WORD_SHIFT, f"{name}: words within {shift:.2f} pt of the program's"
          + (f" (the farthest: {worst})" if shift > MAX_WORD_SHIFT else ""))


def run_letter(work):
    folder = os.path.join(work, "letter-run")
    os.makedirs(folder)
    shutil.copy(os.path.join(work, "letter.qxp"), folder)
    csv = os.path.join(folder, "addresses.csv")
    with open(csv, "w", encoding="utf-8") as f:
        f.write("Title;Name;Company;Street;ZIP;City\n"
                "Ms;Ada Moreno;;1 Quay Road;10115;Harbourton\n"
                "Mr;Ben Okafor;Okafor & Sons;22 Mill Lane;40212;Eastfield\n"
                "Dr;Cleo Varga;;5 Hill Street;69002;Northgate\n")
    ran = run([BREVORA, "run", os.path.join(folder, "letter.qxp"), "--data", csv,
               "--pdf-style", "Default", "--yes", "--json"])
    if not check(ran.returncode == 0, f"letter: ran with a CSV ({ran.stderr.strip()[-300:]})"):
        return
    m = re.search(r'"path"\s*:\s*"([^"]+)"', ran.stdout)
    if not check(m is not None, "letter: the run names its PDF"):
        return
    pdf = m.group(1)
    check(run(["qpdf", "--check", pdf]).returncode == 0, "letter: the run's PDF passes qpdf --check")
    info = run(["pdfinfo", pdf]).stdout
    check(re.search(r"Pages:\s+3\b", info) is not None, "letter: one PDF of three pages")
    for n, (title, name, city) in enumerate([("Ms", "Ada Moreno", "Harbourton"),
                                              ("Mr", "Ben Okafor", "Eastfield"),
                                              ("Dr", "Cleo Varga", "Northgate")], 1):
        text = run(["pdftotext", "-f", str(n), "-l", str(n), pdf, "-"]).stdout
        check(f"Dear {title} {name}," in text and city in text and "%VAR_" not in text
              and "<<" not in text,
              f"letter page {n}: the record's values in place of the fields")


def main():
    for program, package in (("scribus", "scribus"), ("xvfb-run", "xvfb"),
                             ("pdftoppm", "poppler-utils"), ("qpdf", "qpdf")):
        if shutil.which(program) is None:
            skip(f"{program} is not installed (Debian package {package})")
    if not os.path.exists(BREVORA):
        skip(f"{BREVORA} is not built")
    work = tempfile.mkdtemp(prefix="import-", dir=os.getcwd())
    try:
        for name in make_documents(work):
            compare(work, name)
        run_letter(work)
    finally:
        if os.environ.get("KEEP_WORK"):
            print("work folder:", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
