#!/usr/bin/env bash
# The man pages as a player reads them, at 80 columns: every path, file name, option and
# program name whole on one line, since a screen reader reads "~/.lo-" and "cal/share/" as two
# words and no one can type them; no line wider than the 80 columns, which the terminal would
# wrap wherever the column ends (groff sets the lines of an example as they are written, however
# long); and no warning from groff.
#
#   man_pages_test.sh PACKAGING_DIR
#
# The names come from each page's own source: every word that holds a slash, a dot between
# letters, an '=', '#' or ':' inside it or starts with '-', and every word with a hyphen that
# the page sets in bold or italic somewhere (a command's or a file's name), each with the
# bracket or parenthesis before it, which groff 1.24 would otherwise break off. Each must appear
# in the rendered page at least as often as in the source. Every width from 80 down to 60 is
# tried too, since another groff, or man's own margins, break lines elsewhere; with `man`
# installed, `MANWIDTH=80 man -l` as well. The paths filled in at install time are the Debian
# package's.
#
# KEEP=1 keeps the work folder, with each page's names and rendering, for a look.
set -euo pipefail

packaging=$(realpath "${1:?packaging folder}")

Fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

# The page $1 as installed by the Debian package.
Configured() {
  sed -e 's|@VERSION@|1.0.0|g' \
    -e 's|@DATA_DIR@|/usr/share/guess-by-ear|g' \
    -e 's|@DOC_DIR@|/usr/share/doc/guess-by-ear|g' \
    -e 's|@VOICE_DATA_DIR@|/usr/share/guess-by-ear-voice|g' \
    -e 's|@VOICE_PROGRAM_DIR@|/usr/libexec/guess-by-ear-voice|g' "$1"
}

# The text of a page's source as groff would set it, less the layout: one line for each line
# of text or font macro (whose arguments, quoted or not, join as the macro joins them), the
# headings, and nothing of other requests. The words set in a font are marked with a leading
# \001, for Names.
SourceText() {
  awk '
    function args(line,   out, a, n, i, c, quoted) {
      n = 0; a[0] = ""; quoted = 0
      for (i = 1; i <= length(line); i++) {
        c = substr(line, i, 1)
        if (c == "\"") { quoted = !quoted; continue }
        if (c == " " && !quoted) { if (a[n] != "") a[++n] = ""; continue }
        a[n] = a[n] c
      }
      if (a[n] == "") n--
      for (i = 0; i <= n; i++) argv[i] = a[i]
      return n + 1
    }
    /^\.(B|I|BR|RB|IR|RI|BI|IB)( |$)/ {
      macro = substr($1, 2); rest = substr($0, length($1) + 2)
      n = args(rest); out = ""
      for (i = 0; i < n; i++) {
        font = (length(macro) == 1) ? macro : substr(macro, (i % 2) + 1, 1)
        word = argv[i]
        if (font != "R") gsub(/[^ ]+/, "\001&", word)
        out = out ((length(macro) == 1 && i > 0) ? " " : "") word
      }
      print out; next
    }
    /^\.(SH|SS)( |$)/ { n = args(substr($0, length($1) + 2)); out = ""
      for (i = 0; i < n; i++) out = out (i ? " " : "") argv[i]
      print out; next }
    /^\.(TH|\\")/ { next }
    /^[.\047]/ { next }
    { line = $0
      # Words between \fB or \fI and \fP or \fR are in a font too.
      while (match(line, /\\f[BI][^\\]*/)) {
        inner = substr(line, RSTART + 3, RLENGTH - 3); gsub(/[^ ]+/, "\001&", inner)
        line = substr(line, 1, RSTART - 1) inner substr(line, RSTART + RLENGTH)
      }
      print line }
  ' | sed -e 's/\\f[BIPR]//g; s/\\[%&:c]//g; s/\\-/-/g; s/\\(aq/'"'"'/g; s/\\(lq/"/g; s/\\(rq/"/g; s/\\e/\\/g'
}

# The names in source text $1, each once, one a line.
Names() {
  # shellcheck disable=SC2016 # awk's own dollars
  tr -s ' \t' '\n' <"$1" | sed -E 's/\([0-9]\)//; s/[]),;:."!?]+$//' | awk '
    { font = gsub(/\001/, "") }
    /\// || /[A-Za-z0-9_]\.[A-Za-z]/ || /[=#]/ || /[A-Za-z0-9]:[A-Za-z0-9.+]/ || /^-/ { print; next }
    font && /[A-Za-z0-9]-[A-Za-z0-9]/ { print }
  ' | grep -v '^-*$' | LC_ALL=C sort -u
}

# How often each name in file $1 occurs in text file $2, as "count name" lines.
Counts() {
  awk -v names="$1" '
    BEGIN { while ((getline name < names) > 0) wanted[name] = 0 }
    { for (name in wanted) { line = $0
        while ((i = index(line, name)) > 0) { wanted[name]++; line = substr(line, i + length(name)) } } }
    END { for (name in wanted) print wanted[name], name }
  ' "$2" | LC_ALL=C sort -k2
}

# Checks that page $1's rendering $2 (header and footer left out) holds every name of its
# source whole, as often as the source does.
CheckWhole() {
  local page=$1 rendered=$2 how=$3
  # The header and the footer name the page in capitals, which no name is.
  sed -e '1d;$d' "$rendered" | sed -e 's/\xe2\x80\x90/-/g; s/\xe2\x88\x92/-/g' >"$work/body"
  local expected actual
  expected=$(Counts "$work/names" "$work/source-plain")
  actual=$(Counts "$work/names" "$work/body")
  local want have name broken=""
  while read -r want name && read -r have _ <&3; do
    ((have >= want)) || broken+=" $name"
  done < <(echo "$expected") 3< <(echo "$actual")
  [ -z "$broken" ] || Fail "$page, $how: broken across lines:$broken
$(cat "$rendered")"
}

# Checks that no line of page $1's rendering $2 is wider than $3 columns. Every character the
# pages hold takes one column, so a UTF-8 character counts once: its continuation bytes do not.
CheckWidth() {
  local page=$1 rendered=$2 width=$3 how=$4 wide
  # shellcheck disable=SC2016 # awk's own dollars
  wide=$(LC_ALL=C sed 's/[\x80-\xbf]//g' "$rendered" | awk -v width="$width" '
    length($0) > width { print NR }' | while read -r line; do
    printf '%s\n' "$(sed -n "${line}p" "$rendered")"
  done)
  [ -z "$wide" ] || Fail "$page, $how: wider than $width columns:
$wide"
}

pages=0
for source in "$packaging"/*.6; do
  page=$(basename "$source")
  Configured "$source" >"$work/$page"
  SourceText <"$work/$page" >"$work/source"
  Names "$work/source" >"$work/names"
  tr -d '\001' <"$work/source" >"$work/source-plain"
  # A page with no names would mean the names were not found, not that there are none.
  [ "$(wc -l <"$work/names")" -ge 5 ] || Fail "$page: too few names found: $(cat "$work/names")"
  for width in $(seq 80 -1 60); do
    warnings=$(groff -man -Tutf8 -ww -z -rLL="${width}n" "$work/$page" 2>&1) || Fail "groff failed on $page: $warnings"
    [ -z "$warnings" ] || Fail "$page at $width columns: $warnings"
    groff -man -Tutf8 -rLL="${width}n" -P-cbou "$work/$page" >"$work/rendered"
    CheckWhole "$page" "$work/rendered" "groff at $width columns"
    [ "$width" -ne 80 ] || CheckWidth "$page" "$work/rendered" 80 "groff at 80 columns"
  done
  if command -v man >/dev/null; then
    MANWIDTH=80 MAN_KEEP_FORMATTING='' man -l "$work/$page" 2>&1 | col -bx >"$work/rendered"
    CheckWhole "$page" "$work/rendered" "man -l at 80 columns"
    CheckWidth "$page" "$work/rendered" 80 "man -l at 80 columns"
  fi
  pages=$((pages + 1))
done

# The game's page says what makes a voice folder, and only that.
Configured "$packaging/guess-by-ear.6" | groff -man -Tutf8 -rLL=80n -P-cbou | tr -s ' \n' '  ' >"$work/said"
grep -qF 'when it holds all six files, as guess-by-ear-voice(6) makes them there;' "$work/said" ||
  Fail "guess-by-ear(6) does not say that guess-by-ear-voice(6) makes the voice folder: $(cat "$work/said")"

[ "$pages" -ge 3 ] || Fail "only $pages man pages in $packaging"
echo "$pages man pages: every path, file name, option and program name whole, at 60 to 80 columns; no line over 80"
