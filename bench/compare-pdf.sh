#!/usr/bin/env bash
# Side by side: laying a 1-page vector background under a long text PDF.
#   ours:  brevora pdf underlay BG IN -o OUT --drop-last
#   qpdf:  qpdf --underlay BG --repeat=1 -- IN OUT
#   pdftk: pdftk IN multibackground BG output OUT   (when pdftk is there)
# The input is generated: PAGES pages (default 2000) of a letter each, set in
# one embedded font, and a 1-page background of vector shapes. Prints wall
# time, peak memory (/usr/bin/time -v) and our ratios to qpdf.
#
# usage: bench/compare-pdf.sh [PAGES] [BREVORA]
set -euo pipefail
cd "$(dirname "$0")/.."
pages=${1:-2000}
brevora=${2:-${BREVORA:-}}
if [ -z "$brevora" ]; then
  for b in build/app/brevora build-*/app/brevora; do
    [ -x "$b" ] && { brevora=$b; break; }
  done
fi
[ -x "${brevora:-}" ] || { echo "brevora not built (give its path as the second argument)" >&2; exit 2; }
command -v qpdf >/dev/null || { echo "qpdf is needed" >&2; exit 2; }
command -v gs >/dev/null || { echo "ghostscript is needed to make the background" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is needed to make the input" >&2; exit 2; }
if [ ! -x /usr/bin/time ]; then
  if [ "$(id -u)" = 0 ]; then apt-get install -y -qq time >/dev/null; else
    echo "/usr/bin/time is needed (Debian package time)" >&2; exit 2; fi
fi
if ! command -v pdftk >/dev/null && [ "$(id -u)" = 0 ]; then
  apt-get install -y -qq pdftk-java >/dev/null 2>&1 || true
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The letters: one embedded TrueType font, a letter a page set line by line
# with kerned text arrays, as layout programs write them.
python3 - "$pages" "$work/in.pdf" <<'PY'
import random, sys, zlib
pages, out = int(sys.argv[1]), sys.argv[2]
font = open("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "rb").read()
words = ("offer price delivery terms customer letter order number invoice account service "
         "product quality thank you for your interest in our company we are pleased to "
         "inform about new catalogue discount payment within days date reference").split()
rnd = random.Random(7)
objs = [None, None, None]  # catalog, pages, font: filled in below
def add(body):
    objs.append(body)
    return len(objs)
ff = add(b"<< /Length %d /Length1 %d /Filter /FlateDecode >>\nstream\n" % (0, len(font)))
fdata = zlib.compress(font)
objs[ff - 1] = b"<< /Length %d /Length1 %d /Filter /FlateDecode >>\nstream\n%s\nendstream" % (
    len(fdata), len(font), fdata)
fd = add(b"<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232]"
         b" /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 %d 0 R >>" % ff)
objs[2] = (b"<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 32 /LastChar 126"
           b" /Widths [" + b" ".join([b"560"] * 95) + b"] /Encoding /WinAnsiEncoding"
           b" /FontDescriptor %d 0 R >>" % fd)
kids = []
for p in range(1, pages + 1):
    lines = [b"BT /F1 10 Tf 12 TL 72 770 Td",
             b"(Brevora Mailing Services, 12 Example Street, 1000 Sample Town) Tj T*",
             b"(Customer %d, reference %06d) Tj T* T*" % (p, rnd.randrange(10**6))]
    for l in range(52):
        parts = []
        for w in rnd.sample(words, 16):
            parts.append(b"(%s )%d" % (w.encode(), rnd.randrange(-40, 40)))
        lines.append(b"[" + b"".join(parts) + b"] TJ T*")
    lines.append(b"ET")
    data = zlib.compress(b"\n".join(lines))
    c = add(b"<< /Length %d /Filter /FlateDecode >>\nstream\n%s\nendstream" % (len(data), data))
    kids.append(add(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents %d 0 R"
                    b" /Resources << /Font << /F1 3 0 R >> /ProcSet [/PDF /Text] >> >>" % c))
objs[0] = b"<< /Type /Catalog /Pages 2 0 R >>"
objs[1] = b"<< /Type /Pages /Count %d /Kids [%s] >>" % (pages, b" ".join(b"%d 0 R" % k for k in kids))
buf = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
offs = []
for i, o in enumerate(objs):
    offs.append(len(buf))
    buf += b"%d 0 obj\n%s\nendobj\n" % (i + 1, o)
x = len(buf)
buf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
buf += b"".join(b"%010d 00000 n \n" % o for o in offs)
buf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, x)
open(out, "wb").write(buf)
PY
cat >"$work/background.ps" <<'PS'
%!PS
0.95 0.93 0.85 setrgbcolor 0 0 moveto 595 0 lineto 595 842 lineto 0 842 lineto fill
0.2 0.35 0.7 setrgbcolor 0 800 595 42 rectfill
0.85 0.3 0.3 setrgbcolor 500 60 40 0 360 arc fill
0.3 0.3 0.3 setrgbcolor 2 setlinewidth 40 780 moveto 555 780 lineto stroke
0 1 20 { /i exch def 0.6 0.7 0.9 setrgbcolor 40 i 30 mul add 30 4 4 rectfill } for
showpage
PS
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=a4 -sOutputFile="$work/bg.pdf" "$work/background.ps"
decoded=$(qpdf --qdf --object-streams=disable "$work/in.pdf" - 2>/dev/null | wc -c)
echo "input: $pages pages, $(($(stat -c %s "$work/in.pdf") / 1024)) KiB, about $((decoded / 1048576)) MiB decoded;" \
  "$(nproc) cores"

# measure NAME COMMAND...: prints seconds and peak KiB into $work/NAME.
measure() {
  local name=$1; shift
  /usr/bin/time -v -o "$work/$name.time" "$@" >/dev/null 2>"$work/$name.err" || {
    echo "$name failed:" >&2; cat "$work/$name.err" >&2; return 1; }
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/$name.time" |
    awk -F: '{ if (NF == 3) print $1*3600 + $2*60 + $3; else print $1*60 + $2 }')
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/$name.time")
  echo "$wall $rss" >"$work/$name"
  printf '%-8s %8.2f s %8d MiB\n' "$name" "$wall" $((rss / 1024))
}

measure ours "$brevora" pdf underlay "$work/bg.pdf" "$work/in.pdf" -o "$work/ours.pdf" --drop-last
measure qpdf qpdf --underlay "$work/bg.pdf" --repeat=1 -- "$work/in.pdf" "$work/qpdf.pdf"
if command -v pdftk >/dev/null; then
  measure pdftk pdftk "$work/in.pdf" multibackground "$work/bg.pdf" output "$work/pdftk.pdf"
else
  echo "pdftk    (not installed, skipped)"
fi

read -r ours_t ours_m <"$work/ours"
read -r qpdf_t qpdf_m <"$work/qpdf"
awk -v a="$ours_t" -v b="$qpdf_t" -v c="$ours_m" -v d="$qpdf_m" \
  'BEGIN { printf "ours/qpdf: time %.2fx (target 0.3x on 16 cores), memory %.2fx (target 2x)\n", a/b, c/d }'
if [ -f "$work/pdftk" ]; then
  read -r pdftk_t pdftk_m <"$work/pdftk"
  awk -v a="$ours_t" -v b="$pdftk_t" -v c="$ours_m" -v d="$pdftk_m" \
    'BEGIN { printf "ours/pdftk: time %.2fx, memory %.2fx\n", a/b, c/d }'
fi
# The result must be a sound file with one page fewer.
qpdf --check "$work/ours.pdf" >/dev/null && echo "ours: qpdf --check passes, $(qpdf --show-npages "$work/ours.pdf") pages"
