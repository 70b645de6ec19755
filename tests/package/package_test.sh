#!/usr/bin/env bash
# package_test.sh CHECK WORK: one check of the package, its manual pages or
# its completion, in the folder WORK (made anew by "build", "manual" and
# "completion"; "lintian" and "install" read the package "build" made).
# Exit 0 passed, 1 failed (what failed is printed), 77 skipped (why is
# printed on the first line ctest shows).
set -uo pipefail
check=$1
work=$2
build=${BREVORA_BUILD_DIR:?}
docs=${BREVORA_DOC_DIR:?}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
skip() {
  echo "SKIPPED: $*"
  exit 77
}
finish() {
  [ "$failures" -eq 0 ] && echo "ok" && exit 0
  exit 1
}
package() {
  local deb
  deb=$(ls "$work"/brevora_*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || { echo "FAIL: no package in $work (Package.build failed)"; exit 1; }
  echo "$deb"
}

case $check in
build)
  # The package from this build folder, into the test's own folder.
  command -v cpack >/dev/null || skip "cpack is not installed"
  command -v dpkg-shlibdeps >/dev/null || skip "dpkg-dev is not installed (scripts/install-deps)"
  rm -rf "$work" && mkdir -p "$work"
  (cd "$build" && cpack -G DEB --config CPackConfig.cmake -B "$work" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; fail "cpack failed"; finish; }
  deb=$(package)
  version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
  arch=$(dpkg --print-architecture)
  [ "$(basename "$deb")" = "brevora_${version}_${arch}.deb" ] || fail "named $(basename "$deb")"
  listing=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
  for path in ./usr/bin/brevora \
      ./usr/share/brevora/resources/MyStrings.xml \
      ./usr/share/brevora/resources/layouts/ \
      ./usr/share/doc/brevora/examples/letter/Letter.qxp \
      ./usr/share/doc/brevora/examples/letter/addresses.csv \
      ./usr/share/doc/brevora/copyright \
      ./usr/share/doc/brevora/changelog.gz \
      ./usr/share/man/man1/brevora.1.gz \
      ./usr/share/man/man1/brevora-run.1.gz \
      ./usr/share/man/man1/brevora-data.1.gz \
      ./usr/share/man/man5/brevora-project.5.gz \
      ./usr/share/bash-completion/completions/brevora; do
    grep -qxF "$path" <<<"$listing" || fail "the package lacks $path"
  done
  # Nothing a run or the build leaves: no output folders, no libraries.
  grep -E '/Brevora/|\.a$|/include/' <<<"$listing" && fail "the package holds files it should not"
  # Depends computed from the shared libraries.
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libc6 libqpdf libcairo2 libpango-1.0 libpoppler-glib libduktape; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
  done
  finish
  ;;

lintian)
  command -v lintian >/dev/null || skip "lintian is not installed (scripts/install-deps)"
  deb=$(package)
  out=$(lintian --no-cfg --fail-on error "$deb" 2>&1)
  status=$?
  echo "$out"
  [ $status -eq 0 ] || fail "lintian reports errors"
  grep -q '^E: ' <<<"$out" && fail "lintian reports errors"
  finish
  ;;

install)
  # dpkg installs the package into a throw-away root; the program there
  # runs with this machine's libraries. Run as an unprivileged user when
  # root, so that /usr is as read-only as an administrator's users meet it.
  deb=$(package)
  root=$(mktemp -d "${TMPDIR:-/tmp}/brevora-root-XXXXXX") || { fail "no temporary folder"; finish; }
  trap 'rm -rf "$root"' EXIT
  chmod 755 "$root"
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/home" "$root/elsewhere"
  : >"$root/var/lib/dpkg/status"
  dpkg --root="$root" --log=/dev/null --force-depends --force-not-root -i "$deb" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg -i failed"; finish; }
  dpkg --root="$root" -s brevora | grep -q '^Status: install ok installed' ||
    fail "dpkg does not list brevora as installed"
  as=()
  if [ "$(id -u)" -eq 0 ]; then
    command -v runuser >/dev/null && getent passwd nobody >/dev/null ||
      skip "runuser or the user nobody is missing to run the installed program unprivileged"
    chown nobody "$root/home" "$root/elsewhere"
    as=(runuser -u nobody --)
  fi
  chmod 755 "$root/home" "$root/elsewhere"
  bin=$root/usr/bin/brevora
  examples=$root/usr/share/doc/brevora/examples
  run() { (cd "$root/elsewhere" && env -u BREVORA_RESOURCES HOME="$root/home" "${as[@]}" "$@"); }
  version=$(run "$bin" --version)
  echo "$version"
  head -n 1 <<<"$version" | grep -qE '^brevora [0-9]+\.[0-9]+' || fail "--version: $version"
  for lib in qpdf cairo pango poppler duktape; do
    grep -qE "\b$lib [0-9]+\.[0-9]+" <<<"$version" || fail "--version names no $lib version"
  done
  # The letter, from any folder, into a folder the user names.
  out=$(run "$bin" run "$examples/letter/Letter.qxp" --pdf-style Default --yes \
    --output-folder "$root/elsewhere/letters" 2>&1)
  echo "$out"
  pdf=$root/elsewhere/letters/Letter_1-20.pdf
  [ -f "$pdf" ] || fail "the letter run wrote no $pdf"
  if [ -f "$pdf" ] && command -v qpdf >/dev/null; then
    qpdf --check "$pdf" >/dev/null 2>&1 || fail "qpdf finds fault with the letters"
    [ "$(qpdf --show-npages "$pdf")" = 20 ] || fail "the letters are not 20 pages"
  fi
  # Where the user may not write, the message names the option.
  if [ ${#as[@]} -gt 0 ] || [ "$(id -u)" -ne 0 ]; then
    out=$(run "$bin" run "$examples/letter/Letter.qxp" --pdf-style Default --yes 2>&1)
    status=$?
    echo "$out"
    [ $status -eq 1 ] || fail "a run into /usr exited $status"
    grep -q -- "--output-folder DIR" <<<"$out" || fail "the refused output folder names no --output-folder"
  fi
  # The installed manual page is found by man.
  if command -v man >/dev/null; then
    MANPATH=$root/usr/share/man man -P cat brevora-run 2>/dev/null | grep -q -- "--output-folder" ||
      fail "man brevora-run does not show --output-folder"
  fi
  finish
  ;;

manual)
  # Every page renders without a warning under groff and mandoc.
  command -v groff >/dev/null || skip "groff is not installed (scripts/install-deps)"
  pages=("$docs"/man/*.[15])
  [ -f "${pages[0]}" ] || { fail "no manual pages in $docs/man"; finish; }
  [ -f "$docs/man/brevora.1" ] && [ -f "$docs/man/brevora-run.1" ] &&
    [ -f "$docs/man/brevora-project.5" ] || fail "brevora.1, brevora-run.1 or brevora-project.5 is missing"
  for page in "${pages[@]}"; do
    out=$(groff -man -wall -z -Tutf8 "$page" 2>&1)
    [ -z "$out" ] || fail "groff on $(basename "$page"): $out"
    if command -v mandoc >/dev/null; then
      out=$(mandoc -Tlint -W warning "$page" 2>&1)
      [ -z "$out" ] || fail "mandoc on $(basename "$page"): $out"
    fi
  done
  # The page says what --help says: every option of run is on its page.
  text=$(groff -man -Tutf8 -P-c -P-b -P-u "$docs/man/brevora-run.1" 2>/dev/null)
  for option in $("$BREVORA_BIN" run --help | grep -oE '^  (-o, )?--[a-z-]+' | grep -oE -- '--[a-z-]+'); do
    grep -q -- "$option" <<<"$text" || fail "brevora-run(1) lacks $option"
  done
  command -v mandoc >/dev/null || skip "mandoc is not installed: only groff checked the pages"
  finish
  ;;

completion)
  script=$docs/brevora.bash
  [ -f "$script" ] || { fail "no completion script $script"; finish; }
  rm -rf "$work" && mkdir -p "$work/folder"
  cp "$BREVORA_SOURCE_DIR/examples/letter/Letter.qxp" "$work/"
  cp "$BREVORA_SOURCE_DIR/examples/letter/addresses.csv" "$work/"
  : >"$work/notes.md"
  # COMP_WORDS as bash hands them to the function; prints COMPREPLY.
  complete_line() {
    (cd "$work" && PATH=$(dirname "$BREVORA_BIN"):$PATH bash --norc --noprofile -c '
      source "$1"; shift
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
      _brevora 2>/dev/null
      printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$script" "$@")
  }
  expect() {
    local want=$1
    shift
    local got
    got=$(complete_line "$@" | paste -sd ' ')
    [ "$got" = "$want" ] || fail "brevora ${*:2}<Tab>: '$got', not '$want'"
  }
  # A table of lines and what Tab offers.
  # "ru" begins two commands; "run" is one of them, and a whole name is
  # completed to itself.
  expect "rules run" brevora ru
  expect "run" brevora run
  expect "--pdf-style" brevora run --pd
  expect "--document" brevora run Letter.qxp --docu
  expect "sheets show" brevora data sh
  expect "Default" brevora run Letter.qxp --pdf-style ""
  expect "Default" brevora check Letter.qxp --pdf-style D
  expect "Letter.qxp folder" brevora info ""
  expect "addresses.csv folder" brevora run Letter.qxp --data ""
  expect "folder" brevora run Letter.qxp --output-folder ""
  expect "ignore report" brevora run Letter.qxp --overset ""
  expect "" brevora run Letter.qxp --range ""
  # bash itself, interactive, has the completion registered for brevora.
  registered=$(bash --norc --noprofile -i -c "source '$script'; complete -p brevora" 2>/dev/null)
  grep -q -- "-F _brevora brevora" <<<"$registered" || fail "complete -p brevora: $registered"
  finish
  ;;

*)
  echo "unknown check $check" >&2
  exit 2
  ;;
esac
