#!/bin/sh
# Writes the template of every message the game and its sound layer print, from the files named
# in po/POTFILES, to the file given (po/guess-by-ear.pot when it is updated). Translate() marks a
# message said where it is written; N_() marks the words for a reason a file or the device was
# refused (audio/formats/reasons.cpp, audio/core/device_reasons.cpp), said later inside a
# sentence. Only the file names are kept as references, so that the template changes only when a
# message does.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
out=$1
cd "$top"
grep -v '^#' po/POTFILES | xargs xgettext --language=C++ --from-code=UTF-8 \
    --keyword=Translate --keyword=N_ \
    --add-location=file --add-comments=TRANSLATORS: --package-name=guess-by-ear --package-version=1.0.0 \
    --msgid-bugs-address=maintainers@guess-by-ear.invalid --copyright-holder='the Guess by Ear developers' -o "$out"
# The date of the run is no part of the template.
sed -i '/^"POT-Creation-Date: /d' "$out"
