#!/usr/bin/env bash
# catalogues_test.sh SOURCE_DIR
#
# The game's catalogues against its sources: the template holds every message the sources mark
# and no other; each language in po/LINGUAS translates every one of them, none left fuzzy, and
# msgfmt finds no format a translation breaks; a translation keeps its message's lines (a count
# line stays one line, a feedback line keeps the line ends around it) and stays far inside the
# game's output buffer, so that it leaves the game in one write; and the languages are those
# guess-by-ear-voice has cue phrases for, so that a player gets voice and text in the same one,
# in the same words.
set -euo pipefail
top=$1
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
failed=0
Fail() {
    echo "$1" >&2
    failed=1
}

"$top/po/extract.sh" "$work/fresh.pot" 2>"$work/extract.log" || { cat "$work/extract.log" >&2; exit 1; }
# Both ways: a message added to the sources, or one gone from them, shows.
msgcmp --use-untranslated "$work/fresh.pot" "$top/po/guess-by-ear.pot" >"$work/cmp.log" 2>&1 ||
    Fail "po/guess-by-ear.pot holds messages the sources no longer have (cmake --build build --target gbe_update_po): $(cat "$work/cmp.log")"
msgcmp --use-untranslated "$top/po/guess-by-ear.pot" "$work/fresh.pot" >"$work/cmp.log" 2>&1 ||
    Fail "po/guess-by-ear.pot lacks messages of the sources (cmake --build build --target gbe_update_po): $(cat "$work/cmp.log")"

mapfile -t languages < <(grep -v '^#' "$top/po/LINGUAS")
for po in "$top"/po/*.po; do
    language=$(basename "$po" .po)
    printf '%s\n' "${languages[@]}" | grep -qx "$language" || Fail "$po is not in po/LINGUAS"
done

# What a translation must keep of its message, checked for each one: msgexec hands the
# translation on standard input and the message in MSGEXEC_MSGID.
cat >"$work/keeps-lines.sh" <<'CHECK'
#!/usr/bin/env bash
[ -n "$MSGEXEC_MSGID" ] || exit 0
translation=$(cat; echo .)
translation=${translation%.}
ends() { local t=${1//[^$'\n']/}; echo "${#t}"; }
shown=$(printf '%s' "$MSGEXEC_MSGID" | head -c 60)
if [ "$(ends "$translation")" != "$(ends "$MSGEXEC_MSGID")" ]; then
    echo "$MSGEXEC_LOCATION: \"$shown\" is translated with another number of lines" >&2
    exit 1
fi
if [ "${MSGEXEC_MSGID:0:1}" = $'\n' ] && [ "${translation:0:1}" != $'\n' ]; then
    echo "$MSGEXEC_LOCATION: \"$shown\" is translated without the line end it begins with" >&2
    exit 1
fi
if [ "$(printf '%s' "$translation" | wc -c)" -gt 1024 ]; then
    echo "$MSGEXEC_LOCATION: \"$shown\" is translated with more than 1024 bytes" >&2
    exit 1
fi
CHECK
chmod +x "$work/keeps-lines.sh"

for language in "${languages[@]}"; do
    po=$top/po/$language.po
    if [ ! -f "$po" ]; then
        Fail "po/LINGUAS names $language, and there is no $po"
        continue
    fi
    msgfmt --check --output-file=/dev/null "$po" >"$work/msgfmt.log" 2>&1 ||
        Fail "msgfmt refuses $po: $(cat "$work/msgfmt.log")"
    msgcmp "$po" "$work/fresh.pot" >"$work/cmp.log" 2>&1 ||
        Fail "$po does not translate every message: $(cat "$work/cmp.log")"
    msgexec --input="$po" "$work/keeps-lines.sh" >/dev/null 2>"$work/lines.log" ||
        Fail "$po: $(cat "$work/lines.log")"
    [ -f "$top/tools/voice/phrases/$language.txt" ] ||
        Fail "there is a catalogue for $language and no cue phrases (tools/voice/phrases/$language.txt)"
done
for phrases in "$top"/tools/voice/phrases/*.txt; do
    language=$(basename "$phrases" .txt)
    [ "$language" = en ] || printf '%s\n' "${languages[@]}" | grep -qx "$language" ||
        Fail "there are cue phrases for $language and no catalogue (po/$language.po)"
done

# What is heard and what is read say the same: the cues spoken for too low, too high, the win
# and the loss (the phrases' second to fifth lines) are the lines the game prints with them, but
# for case, punctuation and spaces. A word mended in a catalogue and not in the phrases shows.
cat >"$work/cue-lines.sh" <<'CHECK'
#!/usr/bin/env bash
case $MSGEXEC_MSGID in
$'\nToo Low!\n') cue=2 ;;
$'\nToo High!\n') cue=3 ;;
'Congratulations! You guessed it!') cue=4 ;;
$'Sorry! You lost.\n') cue=5 ;;
*) exit 0 ;;
esac
line=$(cat)
# The template's own: the English the game prints.
[ -n "$line" ] || line=$MSGEXEC_MSGID
line=${line//$'\n'/ }
line=${line# }
printf '%s\t%s\n' "$cue" "${line% }"
CHECK
chmod +x "$work/cue-lines.sh"
Plain() {
    LC_ALL=C tr '[:upper:]' '[:lower:]' | sed 's/[!.,;:?]//g; s/¡//g; s/¿//g; s/  */ /g; s/^ //; s/ $//'
}
for phrases in "$top"/tools/voice/phrases/*.txt; do
    language=$(basename "$phrases" .txt)
    catalogue=$top/po/$language.po
    if [ "$language" = en ]; then
        # The template names no charset, and its messages are ASCII.
        catalogue=$work/en.po
        sed 's/charset=CHARSET/charset=UTF-8/' "$top/po/guess-by-ear.pot" >"$catalogue"
    fi
    [ -f "$catalogue" ] || continue
    msgexec --input="$catalogue" "$work/cue-lines.sh" 2>/dev/null | sort -n >"$work/printed"
    [ "$(cut -f1 "$work/printed" | tr '\n' ' ')" = "2 3 4 5 " ] ||
        Fail "${catalogue#"$work/"} lacks one of the feedback, win and loss lines"
    grep -v -e '^#' -e '^$' "$phrases" | sed -n '2,5p' >"$work/spoken"
    paste "$work/spoken" <(cut -f2- "$work/printed") | while IFS=$'\t' read -r spoken printed; do
        [ "$(Plain <<<"$spoken")" = "$(Plain <<<"$printed")" ] ||
            echo "tools/voice/phrases/$language.txt says \"$spoken\" where the game prints \"$printed\""
    done >"$work/differ"
    [ ! -s "$work/differ" ] || Fail "$(cat "$work/differ")"
done
exit "$failed"
