#!/usr/bin/env python3
"""Makes the bash completion of brevora at build time.

  completion.py BREVORA OUTFILE

The commands come from `brevora --help`, each command's options and the
kinds of their values from the option tables (`brevora --option-table`);
a command without a table yet is completed with the options its --help
lists. The completion offers the commands, a command's options, files of
the kind an option or the command's arguments take, the PDF output styles
of the project on the line for --pdf-style, and the words of a choice.
"""

import os
import re
import subprocess
import sys

TEMPLATE = r"""# bash completion for brevora (made at build time from its option tables)

_brevora_table=$(cat <<'BREVORA_TABLE'
@TABLE@
BREVORA_TABLE
)
_brevora_commands="@COMMANDS@"

# The files of one kind below what is typed: projects, data files, PDFs,
# any file or folders; folders always, to go down into them.
_brevora_files() {
    local kind=$1 cur=$2 ext
    local -a exts
    case $kind in
        project) exts=(qxp QXP) ;;
        data) exts=(csv CSV txt TXT tab TAB tsv TSV xlsx XLSX xls XLS sqlite db sql) ;;
        pdf) exts=(pdf PDF) ;;
        folder) exts=() ;;
        *) exts=("*") ;;
    esac
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -- "$cur"))
    for ext in "${exts[@]}"; do
        if [[ $ext == "*" ]]; then
            COMPREPLY+=($(compgen -f -- "$cur"))
        else
            COMPREPLY+=($(compgen -f -X "!*.$ext" -- "$cur"))
        fi
    done
}

# The PDF output styles of the first project on the command line.
_brevora_styles() {
    local cur=$1 word project="" name
    for word in "${COMP_WORDS[@]:2}"; do
        if [[ $word == *.qxp || $word == *.QXP ]]; then
            project=$word
            break
        fi
    done
    [[ -n $project ]] || return
    project=${project/#\~/$HOME}
    local IFS=$'\n'
    COMPREPLY=()
    while IFS= read -r name; do
        [[ $name == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
    done < <(brevora styles "$project" 2>/dev/null |
             sed -n 's/  *pdf    IncludeBlankPages [0-9]*$//p')
}

_brevora() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W "$_brevora_commands --help --version" -- "$cur"))
        return
    fi
    local command=${COMP_WORDS[1]} first=2
    # A command with subcommands ("data show"): the second word names it.
    local sub
    sub=$(awk -F'\t' -v c="$command" '$1 ~ "^" c " " { split($1, w, " "); print w[2] }' \
          <<<"$_brevora_table" | sort -u)
    if [[ -n $sub ]]; then
        if ((COMP_CWORD == 2)); then
            COMPREPLY=($(compgen -W "$sub --help" -- "$cur"))
            return
        fi
        command="$command ${COMP_WORDS[2]}"
        first=3
    fi
    local line kind choices
    if ((COMP_CWORD > first)) && [[ $prev == -* ]]; then
        line=$(awk -F'\t' -v c="$command" -v o="$prev" '$1 == c && $2 == o' <<<"$_brevora_table")
        kind=$(cut -f3 <<<"$line")
        choices=$(cut -f4 <<<"$line")
        case $kind in
            flag | "") ;;
            style) _brevora_styles "$cur"; return ;;
            choice) COMPREPLY=($(compgen -W "${choices//|/ }" -- "$cur")); return ;;
            text | number) return ;;
            *) _brevora_files "$kind" "$cur"; return ;;
        esac
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(awk -F'\t' -v c="$command" '$1 == c && $2 != "" { print $2 }' \
                     <<<"$_brevora_table") --help" -- "$cur"))
        return
    fi
    kind=$(awk -F'\t' -v c="$command" '$1 == c && $2 == "" { print $3 }' <<<"$_brevora_table")
    [[ -n $kind && $kind != flag ]] && _brevora_files "$kind" "$cur"
}
complete -F _brevora brevora
"""

# The kind of a value a help text names, for commands without a table yet.
KINDS = {"PROJECT": "project", "FILE": "data", "PDF": "pdf", "OUT": "file", "DIR": "folder",
         "FOLDER": "folder", "PNG": "file", "PS": "file", "PART": "pdf"}


def from_help(command, text):
    # A command with subcommands lists each on a usage line of its own
    # ("brevora data show ..."); each gets the options the help lists.
    subs = []
    for m in re.finditer(r"^(?:usage:)? +brevora " + re.escape(command) + r" ([a-z][a-z-]*)\b", text, re.M):
        if m.group(1) not in subs:
            subs.append(m.group(1))
    if len(subs) > 1:
        rows = []
        for sub in subs:
            rows.extend(from_help_one(f"{command} {sub}", text))
        return rows
    return from_help_one(command, text)


def from_help_one(command, text):
    rows = []
    usage = text.split("\n", 1)[0]
    if re.search(r"\bPROJECT\b", usage):
        rows.append((command, "", "project", ""))
    elif re.search(r"\bIN\.pdf\b|\bPDF\b", usage):
        rows.append((command, "", "pdf", ""))
    elif re.search(r"(^|\s)[A-Z][A-Z.]+(\s|$)", usage.split(command, 1)[-1]):
        rows.append((command, "", "file", ""))
    for m in re.finditer(r"^  (?:-(\w), )?--([a-z][a-z0-9-]*)(?: ([^ \n]+))?", text, re.M):
        short, name, arg = m.groups()
        if arg and re.fullmatch(r"[A-Z][A-Z0-9._/,|-]*|[a-z]+(\|[a-z]+)+", arg):
            if "|" in arg and arg.islower():
                kind, choices = "choice", arg
            else:
                base = re.split(r"[._]", arg)[0]
                kind, choices = KINDS.get(base, "text"), ""
        else:
            kind, choices = "flag", ""
        rows.append((command, "--" + name, kind, choices))
        if short:
            rows.append((command, "-" + short, kind, choices))
    return rows


def main(brevora, outfile):
    def run(*args):
        return subprocess.run([brevora, *args], check=True, capture_output=True, text=True).stdout

    top = run("--help")
    commands = []
    for line in top.split("commands:\n", 1)[1].split("\n"):
        m = re.match(r"^  (\S+)\s", line)
        if not m:
            break
        commands.append(m.group(1))
    rows = [tuple(line.split("\t")) for line in run("--option-table").split("\n") if line]
    tabled = {r[0].split(" ")[0] for r in rows}
    for command in commands:
        if command not in tabled:
            rows.extend(from_help(command, run(command, "--help")))
    table = "\n".join("\t".join(r) for r in rows)
    text = TEMPLATE.replace("@TABLE@", table).replace("@COMMANDS@", " ".join(commands))
    tmp = outfile + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, outfile)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
