#!/usr/bin/env python3
"""Makes the manual pages at build time.

  manpages.py commands BREVORA OUTDIR VERSION DATE
      brevora(1) from `brevora --help` and brevora-CMD(1) from each listed
      command's `brevora CMD --help`: the pages say what the help says, so
      they cannot drift from it.
  manpages.py markdown FILE.md OUTFILE NAME SECTION VERSION DATE SUMMARY
      a page from a Markdown document (docs/project-format.md).

The pages are plain man(7) and render without warnings under
`groff -man -wall` and `mandoc -Tlint`.
"""

import os
import re
import subprocess
import sys


def escape(text):
    """Text as roff reads it literally: backslashes, hyphens and a leading
    control character escaped."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    # Characters outside ASCII as roff's Unicode escapes: the page reads the
    # same whatever encoding the formatter expects.
    text = "".join(c if ord(c) < 128 else "\\[u%04X]" % ord(c) for c in text)
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def header(name, section, version, date, summary):
    return (
        f'.TH "{name.upper()}" "{section}" "{date}" "Brevora {version}" "Brevora Manual"\n'
        ".SH NAME\n"
        f"{escape(name)} \\- {escape(summary)}\n"
    )


def label(text):
    """An option's or entry's label: words starting with '-' bold, the
    value names after them italic."""
    parts = []
    for word in text.split(" "):
        if not word:
            continue
        style = "B" if word.startswith("-") or not parts else "I"
        if word.endswith(","):
            parts.append(f"\\f{style}{escape(word[:-1])}\\fR,")
        else:
            parts.append(f"\\f{style}{escape(word)}\\fR")
    return " ".join(parts)


def help_page(name, section, version, date, summary, text):
    """A page from a command's help text: the usage lines become the
    SYNOPSIS, the paragraphs before the first "xxx:" heading the
    DESCRIPTION, and every heading a section of tagged entries."""
    out = [header(name, section, version, date, summary)]
    lines = text.rstrip("\n").split("\n")
    i = 0
    synopsis = []
    while i < len(lines) and lines[i].strip():
        line = lines[i]
        synopsis.append(line[len("usage: "):] if line.startswith("usage: ") else line.strip())
        i += 1
    out.append(".SH SYNOPSIS\n.nf\n")
    out.extend(escape(s) + "\n" for s in synopsis)
    out.append(".fi\n")
    in_section = False
    described = False
    paragraph = []
    preformatted = False

    def flush():
        nonlocal paragraph, preformatted
        if paragraph:
            if preformatted:
                out.append(".PP\n.nf\n" + "".join(escape(p) + "\n" for p in paragraph) + ".fi\n")
            else:
                out.append(".PP\n" + "".join(escape(p.strip()) + "\n" for p in paragraph))
        paragraph = []
        preformatted = False

    for line in lines[i:]:
        heading = re.fullmatch(r"([A-Za-z][A-Za-z ()/-]*):", line)
        if heading:
            flush()
            out.append(f".SH {escape(heading.group(1).upper())}\n")
            in_section = True
            continue
        if not line.strip():
            flush()
            continue
        if in_section:
            entry = re.match(r"^  (\S.*?)(?:\s{2,}(\S.*))?$", line)
            if entry and not line.startswith("   "):
                flush()
                tag, rest = entry.group(1), entry.group(2)
                if tag.startswith("("):
                    out.append(".PP\n" + escape(line.strip()) + "\n")
                    continue
                out.append(".TP\n" + label(tag) + "\n")
                if rest:
                    out.append(escape(rest) + "\n")
            else:
                out.append(escape(line.strip()) + "\n")
            continue
        if not described:
            out.append(".SH DESCRIPTION\n")
            described = True
        if line.startswith(" "):
            preformatted = True
        paragraph.append(line)
    flush()
    return "".join(out)


def commands(brevora, outdir, version, date):
    def run(*args):
        return subprocess.run([brevora, *args], check=True, capture_output=True, text=True).stdout

    top = run("--help")
    listed = []
    block = top.split("commands:\n", 1)[1]
    for line in block.split("\n"):
        m = re.match(r"^  (\S+)\s+(.*)$", line)
        if not m:
            break
        listed.append((m.group(1), m.group(2)))
    see = ", ".join(f"\\fBbrevora\\-{escape(c)}\\fR(1)" for c, _ in listed)
    os.makedirs(outdir, exist_ok=True)
    page = help_page("brevora", 1, version, date, "fill laid-out documents with the records of a data file", top)
    page += (".SH FILES\n"
             ".TP\n\\fI/usr/share/brevora/resources\\fR\n"
             "the program's resources (string tables, dialog layouts, preferences)\n"
             ".TP\n\\fI/usr/share/doc/brevora/examples\\fR\n"
             "example projects with their data: a serial letter, tickets, badges, labels\n"
             ".SH ENVIRONMENT\n"
             ".TP\n\\fBBREVORA_RESOURCES\\fR\n"
             "a folder of resources to use instead of the installed ones\n"
             ".SH SEE ALSO\n" + see + ", \\fBbrevora\\-project\\fR(5)\n")
    write(os.path.join(outdir, "brevora.1"), page)
    for command, summary in listed:
        text = run(command, "--help")
        page = help_page(f"brevora-{command}", 1, version, date, summary, text)
        page += ".SH SEE ALSO\n\\fBbrevora\\fR(1), \\fBbrevora\\-project\\fR(5)\n"
        write(os.path.join(outdir, f"brevora-{command}.1"), page)


def inline(text):
    """Markdown's inline marks as roff fonts: `code` bold, *em* italic,
    [text](link) as its text."""
    pieces = re.split(r"(`[^`]*`)", text)
    out = []
    for piece in pieces:
        if piece.startswith("`") and piece.endswith("`") and len(piece) >= 2:
            out.append("\\fB" + escape(piece[1:-1]) + "\\fR")
            continue
        piece = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", piece)
        piece = escape(piece)
        piece = re.sub(r"\*\*([^*]+)\*\*", r"\\fB\1\\fR", piece)
        piece = re.sub(r"(?<![\w*])\*([^*]+)\*(?![\w*])", r"\\fI\1\\fR", piece)
        out.append(piece)
    result = "".join(out)
    if result.startswith("\\&") is False and result.startswith((".", "'")):
        result = "\\&" + result
    return result


def markdown(source, outfile, name, section, version, date, summary):
    with open(source, encoding="utf-8") as f:
        lines = f.read().split("\n")
    out = [header(name, section, version, date, summary)]
    in_code = False
    started = False
    for line in lines:
        if line.startswith("```"):
            in_code = not in_code
            out.append(".PP\n.nf\n" if in_code else ".fi\n")
            continue
        if in_code:
            out.append(escape(line) + "\n" if line else "\n")
            continue
        if line.startswith("# "):
            out.append(".SH DESCRIPTION\n")
            started = True
            continue
        if line.startswith("## "):
            out.append(".SH " + inline(line[3:]).upper().replace("\\FB", "").replace("\\FR", "") + "\n")
            continue
        if line.startswith("### "):
            out.append(".SS " + inline(line[4:]) + "\n")
            continue
        if not started:
            continue
        if line.startswith("|"):
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if all(re.fullmatch(r":?-+:?", c) for c in cells):
                continue
            out.append(".TP\n" + inline(cells[0]) + "\n" + inline("; ".join(cells[1:])) + "\n")
            continue
        m = re.match(r"^(\s*)(?:[-*]|\d+\.) (.*)$", line)
        if m:
            out.append(".IP \\(bu 2\n" + inline(m.group(2)) + "\n")
            continue
        if not line.strip():
            out.append(".PP\n")
            continue
        out.append(inline(line.strip()) + "\n")
    # One paragraph break where several follow each other.
    text = re.sub(r"(\.PP\n)+", ".PP\n", "".join(out))
    text = re.sub(r"\.PP\n(\.(SH|SS|TP|IP)[ \n])", r"\1", text)
    text = re.sub(r"\.PP\n$", "", text)
    write(outfile, text)


def write(path, text):
    # No paragraph break right after a heading: the heading starts one.
    text = re.sub(r"^(\.S[HS] .*\n)\.PP\n", r"\1", text, flags=re.M)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "commands":
        commands(*sys.argv[2:])
    elif len(sys.argv) == 9 and sys.argv[1] == "markdown":
        markdown(*sys.argv[2:])
    else:
        sys.exit(__doc__)
