#!/usr/bin/env bash
# Makes voices with guess-by-ear-voice as a player would and measures what it wrote, on its own
# terms: the six files, the 23 words in the bank, their silences, peaks and loudness.
#
#   voice_test.sh espeak-de COMMAND BUILD SOURCE   German from espeak-ng
#   voice_test.sh flite-en COMMAND BUILD SOURCE    English from flite, heard by pocketsphinx
#   voice_test.sh recordings COMMAND BUILD SOURCE  folders of recordings
#   voice_test.sh refusals COMMAND BUILD SOURCE    faulty folders of recordings
#   voice_test.sh names COMMAND BUILD SOURCE       folders whose names hold any byte
#   voice_test.sh full-target COMMAND BUILD SOURCE a voice folder on a full file system
#
# COMMAND is the guess-by-ear-voice to test, BUILD the build folder (its guess-by-ear/ holds the
# shipped set) and SOURCE the source tree (its assets/ are recordings to start from). Exits 77
# (skipped) when the synthesizer a case needs is not installed.
set -euo pipefail

mode=${1:?mode}
command=${2:?guess-by-ear-voice}
build=$(realpath "${3:?build folder}")
source=$(realpath "${4:?source folder}")
# For ProcessField; the failures here are the test's own (Fail below).
# shellcheck source=../tools/lib.sh
source "$source/tools/lib.sh"
skipped=77

set_files=(Intro.wav TooLow.wav TooHigh.wav Congratulations.wav YouLost.wav Numbers.fsb)
words=(one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen
       sixteen seventeen eighteen nineteen twenty thirty forty fifty)
max_lead=0.010 max_tail=0.050 max_peak=-0.9 max_loudness_off=1.5

Fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d)
# A guess-by-ear-voice a case stops halfway is ended with all it started, should the case fail
# before it has ended, so that nothing goes on writing into the folder removed here.
maker="" maker_group=""
trap 'StopMaker; rm -rf "$work"' EXIT
# Its own process group whole; in the test's group (which may be ctest's), the command and what
# still has its work folder in its environment.
StopMaker() {
  local pid
  [ -n "$maker" ] || return 0
  if [ "$maker_group" = "$maker" ]; then
    kill -KILL -- -"$maker_group" 2>/dev/null || true
  else
    kill -KILL "$maker" 2>/dev/null || true
    for pid in $(LeftInGroup "$maker_group" "TMPDIR=$work/tmp" | cut -d' ' -f1); do
      kill -KILL "$pid" 2>/dev/null || true
    done
  fi
}

Needs() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: $tool is not installed"
      exit $skipped
    fi
  done
}

# Ends PID SECONDS: whether our child PID has ended (a zombie, or gone) within SECONDS.
Ends() {
  local i state
  for ((i = 0; i < $2 * 20; i++)); do
    state=$(ProcessField 3 "$1") && [ "$state" != Z ] || return 0
    sleep 0.05
  done
  return 1
}

# LeftInGroup GROUP VARIABLE=VALUE: the processes of process group GROUP whose environment holds
# VARIABLE=VALUE; one whose environment cannot be read within 10 s is named too.
LeftInGroup() {
  local dir status
  for dir in /proc/[0-9]*; do
    [ "$(ProcessField 5 "${dir#/proc/}")" = "$1" ] || continue
    status=0
    timeout -s KILL 10 grep -qsFxz -- "$2" "$dir/environ" || status=$?
    case $status in
    0) echo "${dir#/proc/}" ;;
    137) echo "${dir#/proc/} (its environment could not be read)" ;;
    esac
  done
}

# ExtractBank BANK OUT: the bank's words as OUT/01.wav, OUT/02.wav, ..., read by its table.
ExtractBank() {
  local bank=$1 out=$2 count i offset size
  [ "$(head -c 4 "$bank")" = GBNK ] || Fail "$bank: no bank magic"
  [ "$(od -An -tu4 -j 4 -N 4 "$bank" | tr -d ' ')" = 1 ] || Fail "$bank: not version 1"
  count=$(od -An -tu4 -j 8 -N 4 "$bank" | tr -d ' ')
  [ "$count" = ${#words[@]} ] || Fail "$bank holds $count words, not ${#words[@]}"
  mkdir -p "$out"
  for ((i = 0; i < count; i++)); do
    read -r offset size < <(od -An -tu4 -j $((12 + 8 * i)) -N 8 "$bank")
    dd if="$bank" of="$out/$(printf %02d $((i + 1))).wav" bs=64K iflag=skip_bytes,count_bytes \
      skip="$offset" count="$size" status=none
  done
}

# Loudness as the ear weighs it: RMS after a rough K-weighting, pauses (35 dB below the peak,
# PEAK dBFS) and ends left out.
Loudness() {
  local t
  t=$(awk -v p="$2" 'BEGIN { print p - 35 }')d
  sox "$1" -p silence 1 0.01 "$t" -1 0.05 "$t" | sox -p -n highpass 40 treble 4 1680 stats 2>&1 |
    awk '/^RMS lev dB/ { print $4 }'
}

# CheckSet FOLDER: the six files as the game reads them, each sound a plain 22050 Hz 16-bit
# mono WAV that starts and ends within milliseconds of its sound, none clipped, all equally
# loud; the bank's 23 words all different. Leaves the words in $work/words.
CheckSet() {
  local folder=$1 f sounds=()
  for f in "${set_files[@]}"; do
    [ -f "$folder/$f" ] || Fail "$folder/$f is missing"
  done
  [ "$(find "$folder" -mindepth 1 | wc -l)" -eq 6 ] || Fail "$folder holds more than the set: $(ls -A "$folder")"
  rm -rf "$work/words"
  ExtractBank "$folder/Numbers.fsb" "$work/words"
  sounds=("$work"/words/*.wav "$folder"/*.wav)
  # A few at a time, each leaving its loudness in $work/loud; any that fails says why.
  local running=0 failed=0
  rm -rf "$work/loud"
  mkdir "$work/loud"
  for f in "${sounds[@]}"; do
    CheckSound "$f" &
    if ((++running >= 4)); then
      wait -n || failed=1
      running=$((running - 1))
    fi
  done
  while ((running-- > 0)); do wait -n || failed=1; done
  [ "$failed" -eq 0 ] || Fail "some sounds of $folder are not as the game needs them"
  for f in "${sounds[@]}"; do echo "$(cat "$work/loud/${f##*/}") ${f#"$work"/}"; done >"$work/levels"
  local off
  off=$(sort -g "$work/levels" | awk -v lim="$max_loudness_off" '
    { l[NR] = $1; n[NR] = substr($0, index($0, " ") + 1) }
    END { m = NR % 2 ? l[(NR + 1) / 2] : (l[NR / 2] + l[NR / 2 + 1]) / 2
          for (i = 1; i <= NR; i++) if (l[i] - m > lim || m - l[i] > lim) printf "%s %.2f dB; ", n[i], l[i] - m }')
  [ -z "$off" ] || Fail "loudness off the set's median: $off"
  local same
  same=$(cd "$work/words" && sha256sum -- *.wav | sort | awk '$1 == h { printf "%s and %s; ", f, $2 } { h = $1; f = $2 }')
  [ -z "$same" ] || Fail "words of the bank that are the same recording: $same"
}

# CheckSound FILE: a plain 22050 Hz 16-bit mono WAV that starts and ends within milliseconds of
# its sound, not clipped; leaves its loudness in $work/loud/.
CheckSound() {
  local f=$1 name=${1#"$work"/} lead tail peak
  [ "$(head -c 4 "$f")" = RIFF ] && [ "$(od -An -c -j 8 -N 4 "$f" | tr -d ' ')" = WAVE ] ||
    Fail "$name is not a RIFF WAVE file"
  # Format 1 (PCM), one channel, 22050 Hz, 16 bits, and the data right after a 16-byte fmt.
  [ "$(od -An -tu2 -j 20 -N 4 "$f" | tr -s ' ')" = " 1 1" ] || Fail "$name: not mono PCM"
  [ "$(od -An -tu4 -j 24 -N 4 "$f" | tr -d ' ')" = 22050 ] || Fail "$name: not 22050 Hz"
  [ "$(od -An -tu2 -j 34 -N 2 "$f" | tr -d ' ')" = 16 ] || Fail "$name: not 16-bit"
  [ "$(od -An -c -j 36 -N 4 "$f" | tr -d ' \n')" = data ] || Fail "$name: not a 44-byte header"
  [ "$(od -An -tu4 -j 40 -N 4 "$f" | tr -d ' ')" = $(($(stat -c %s "$f") - 44)) ] ||
    Fail "$name: the data size is not the rest of the file"
  # Before the first sample above -50 dBFS, and after the last.
  read -r lead tail < <(sox "$f" -t s16 - | od -An -v -td2 -w2 | awk '
    { v = $1 < 0 ? -$1 : $1; if (v > 103) { if (first == "") first = NR - 1; last = NR } }
    END { if (first == "") { first = NR; last = 0 } printf "%.4f %.4f\n", first / 22050, (NR - last) / 22050 }')
  peak=$(sox "$f" -n stats 2>&1 | awk '/^Pk lev dB/ { print $4 }')
  awk -v l="$lead" -v t="$tail" -v p="$peak" -v ml="$max_lead" -v mt="$max_tail" -v mp="$max_peak" \
    'BEGIN { exit !(l <= ml && t <= mt && p <= mp) }' ||
    Fail "$name: ${lead}s of silence before, ${tail}s after, peak $peak dBFS"
  Loudness "$f" "$peak" >"$work/loud/${f##*/}"
}

# HearsTheWords: pocketsphinx, choosing among the 23 number words, hears each word of
# $work/words as the one the bank's order puts there. The words reach it without dither (-D),
# as the voice tool itself converts: pocketsphinx 5 (Debian testing) hears slt's "fifty" and
# "thirty" as "fifteen" and "thirteen" in a third of runs when sox's random dither lies under
# the padding, while the rms voice is heard right under any dither.
HearsTheWords() {
  local model=/usr/share/pocketsphinx/model/en-us
  if ! command -v pocketsphinx_batch >/dev/null || [ ! -d "$model/en-us" ]; then
    echo "pocketsphinx and its US English model are not installed: the words were not listened to"
    return 0
  fi
  { echo '#JSGF V1.0;'; echo 'grammar numbers;'
    echo "public <n> = $(printf '%s | ' "${words[@]}" | sed 's/ | $//');"; } >"$work/numbers.gram"
  mkdir -p "$work/16k"
  : >"$work/ctl"
  local f b
  for f in "$work"/words/*.wav; do
    b=$(basename "$f" .wav)
    sox -D "$f" -r 16000 "$work/16k/$b.wav" pad 0.2 0.2
    echo "$b" >>"$work/ctl"
  done
  pocketsphinx_batch -adcin yes -adchdr 44 -cepdir "$work/16k" -cepext .wav -ctl "$work/ctl" \
    -hyp "$work/hyp" -hmm "$model/en-us" -dict "$model/cmudict-en-us.dict" \
    -jsgf "$work/numbers.gram" >"$work/pocketsphinx.log" 2>&1 || Fail "pocketsphinx failed: $(tail -5 "$work/pocketsphinx.log")"
  local heard
  heard=$(awk '{ print $1 }' "$work/hyp" | tr '\n' ' ')
  [ "$heard" = "${words[*]} " ] || Fail "pocketsphinx heard: $heard"
}

# Recordings: the shipped recordings, in $mic, as a player's might come: stereo at 44.1 or
# 48 kHz, or mono in 32-bit float, with silence at both ends, each at its own level.
Recordings() {
  mic=$work/recordings
  mkdir -p "$mic"
  local formats=("-r 44100 -c 2 -b 24" "-r 48000 -c 2 -b 16" "-r 32000 -c 1 -e floating-point -b 32")
  local n=0 f
  for f in "$source"/assets/words/*.wav "$source"/assets/*.wav; do
    # shellcheck disable=SC2086 # the format is words for sox
    sox "$f" ${formats[n % 3]} "$mic/$(basename "$f")" pad 0.4 0.7 gain -$((n % 13))
    n=$((n + 1))
  done
  [ "$(find "$mic" -name '*.wav' | wc -l)" -eq 28 ] || Fail "the recordings are not 28"
}

# MakeVoice FOLDER ARGS...: runs the command, with the settings in maker_env if any, which must
# succeed with one line on standard output and nothing on standard error.
maker_env=()
MakeVoice() {
  local folder=$1 status=0
  shift
  env "${maker_env[@]}" "$command" --out "$folder" "$@" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 0 ] || Fail "guess-by-ear-voice $* failed with $status: $(cat "$work/err")"
  [ ! -s "$work/err" ] || Fail "guess-by-ear-voice $* printed on standard error: $(cat "$work/err")"
  [ "$(wc -l <"$work/out")" -eq 1 ] || Fail "guess-by-ear-voice $* printed: $(cat "$work/out")"
}

# Refused "WHAT IT MUST SAY" ARGS...: the command fails, says so naming what is wrong, and
# leaves the set in $work/old as it was, with nothing beside it.
Refused() {
  local says=$1 status=0
  shift
  (cd "$work/old" && sha256sum "${set_files[@]}") >"$work/old.sums"
  "$command" --out "$work/old" "$@" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -ne 0 ] || Fail "guess-by-ear-voice $* succeeded"
  grep -qF -- "$says" "$work/err" || Fail "guess-by-ear-voice $* did not say \"$says\": $(cat "$work/err")"
  (cd "$work/old" && sha256sum --quiet -c "$work/old.sums") || Fail "guess-by-ear-voice $* changed the old set"
  [ "$(find "$work/old" -mindepth 1 | wc -l)" -eq 6 ] || Fail "guess-by-ear-voice $* left behind: $(ls -A "$work/old")"
}

case $mode in
espeak-de)
  Needs espeak-ng sox
  # A space and a quote on the way, as in any player's folder name; made as a German player
  # makes it, in a German locale (made here from the C library's sources), which writes decimals
  # with a comma.
  folder="$work/Stimme mit 'Leerzeichen'"
  if mkdir "$work/locales" && localedef -i de_DE -f UTF-8 "$work/locales/de_DE.UTF-8" >/dev/null 2>&1; then
    maker_env=(-u LC_ALL -u LC_NUMERIC LOCPATH="$work/locales" LANG=de_DE.UTF-8)
  else
    echo "localedef made no German locale: the voice is made in the test's own"
  fi
  MakeVoice "$folder" --rate 160 espeak-ng:de
  maker_env=()
  CheckSet "$folder"
  # Not the English intro: the German phrases were spoken.
  cmp -s "$folder/Intro.wav" "$build/guess-by-ear/Intro.wav" && Fail "the German intro is the shipped one"

  # A language without shipped phrases needs the player's, five of them.
  cp -r "$folder" "$work/old"
  Refused "--phrases FILE" espeak-ng:it
  printf '# only four\nBenvenuti.\nTroppo basso.\n\nTroppo alto.\nBravo!\n' >"$work/four.txt"
  Refused "has 4 phrases; it needs five" --phrases "$work/four.txt" espeak-ng:it
  Refused 'no voice "xx-nowhere"' espeak-ng:xx-nowhere
  Refused "from 80 to 450" --rate 20 espeak-ng:de
  # The player's five, as an editor on Windows might save them, a comment and a gap between.
  printf '%s\r\n' "# Italiano" "Benvenuto in Guess by Ear. Premi i per salire e k per scendere." "" \
    "Troppo basso." "Troppo alto." "Complimenti! Hai indovinato!" "Peccato, hai perso." >"$work/it.txt"
  MakeVoice "$work/it" --phrases "$work/it.txt" espeak-ng:it
  ExtractBank "$work/it/Numbers.fsb" "$work/it-words"
  ! cmp -s "$work/it/Intro.wav" "$folder/Intro.wav" || Fail "the Italian intro is the German one"
  ! cmp -s "$work/it-words/01.wav" "$work/words/01.wav" || Fail "the Italian one is the German one"
  echo "espeak-ng:de: six valid files, 23 different words; refusals leave the old set"
  ;;

flite-en)
  Needs flite sox
  # The shipped voice, made by the command, is the shipped set byte for byte: one way to make
  # a voice.
  MakeVoice "$work/rms" flite:rms
  for f in "${set_files[@]}"; do
    cmp "$work/rms/$f" "$build/guess-by-ear/$f" || Fail "flite:rms made another $f than the shipped one"
  done
  # The voice a player gets, heard: -teen and -ty must never be mistaken, at the voice's own
  # pace or faster. Another voice is a valid set too, but how clearly it speaks is its own.
  CheckSet "$work/rms"
  HearsTheWords
  MakeVoice "$work/rms200" --rate 200 flite:rms
  CheckSet "$work/rms200"
  HearsTheWords
  cmp -s "$work/rms200/Numbers.fsb" "$work/rms/Numbers.fsb" && Fail "--rate 200 made the same words"
  MakeVoice "$work/slt" flite:slt
  CheckSet "$work/slt"
  cmp -s "$work/slt/Numbers.fsb" "$work/rms/Numbers.fsb" && Fail "flite:slt made rms's words"
  cp -r "$work/slt" "$work/old"
  Refused 'flite has no voice "nobody"' flite:nobody
  echo "flite: rms gives the shipped set, heard in order at its pace and at 200 words a minute; slt makes a valid set"
  ;;

recordings)
  Needs sox
  Recordings
  MakeVoice "$work/mine" "$mic"
  CheckSet "$work/mine"
  mv "$work/words" "$work/clean-words"

  # The same over the hiss of a room, the same hiss each run: cut as close to the words.
  mkdir -p "$work/hissing"
  for f in "$mic"/*.wav; do
    sox -R -n -r "$(soxi -r "$f")" -c "$(soxi -c "$f")" "$work/hiss.wav" synth "$(soxi -D "$f")" pinknoise vol 0.01
    sox -m "$f" "$work/hiss.wav" -r 44100 -c 2 -b 24 "$work/hissing/$(basename "$f")"
  done
  MakeVoice "$work/hissing-set" "$work/hissing"
  CheckSet "$work/hissing-set"
  for f in "$work"/clean-words/*.wav; do
    clean=$(stat -c %s "$f")
    hissing=$(stat -c %s "$work/words/${f##*/}")
    # 50 ms more at most, in 16-bit samples at 22050 Hz.
    ((hissing <= clean + 2205)) ||
      Fail "word ${f##*/} lasts $(((hissing - 44) / 44)) ms over hiss, $(((clean - 44) / 44)) ms without"
  done

  echo "recordings at other rates, in stereo and over hiss make valid sets"
  ;;

refusals)
  Needs sox
  Recordings
  had_root_voice=$([ ! -e /.local/share/guess-by-ear ] || echo yes)
  # Faulty folders: the old set stays as it was, and the message names the file.
  mkdir "$work/old"
  for f in "${set_files[@]}"; do cp "$build/guess-by-ear/$f" "$work/old/"; done
  # Each case: what to break, and what the command must then say.
  while IFS='|' read -r break says; do
    rm -rf "$work/faulty"
    cp -r "$mic" "$work/faulty"
    (cd "$work/faulty" && eval "$break")
    Refused "$says" "$work/faulty"
  done <<'CASES'
rm 07-seven.wav|07-seven.wav is missing
rm 07-seven.wav 19-nineteen.wav|19-nineteen.wav is missing
head -c 5000 12-twelve.wav >cut && mv cut 12-twelve.wav|12-twelve.wav is damaged
head -c 300 /dev/urandom >Intro.wav|Intro.wav is damaged
: >TooLow.wav|TooLow.wav is damaged
rm 05-five.wav && mkdir 05-five.wav|05-five.wav in
sox -n -r 22050 -c 1 -b 16 YouLost.wav trim 0 1|YouLost.wav is silent
CASES
  # Every fault is named at once.
  rm -rf "$work/faulty"
  cp -r "$mic" "$work/faulty"
  rm "$work/faulty/01-one.wav"
  : >"$work/faulty/23-fifty.wav"
  Refused "01-one.wav is missing" "$work/faulty"
  grep -qF "23-fifty.wav is damaged" "$work/err" || Fail "the second fault was not named: $(cat "$work/err")"
  if [ "$(id -u)" -ne 0 ]; then
    cp -r "$mic" "$work/unreadable"
    chmod 000 "$work/unreadable/10-ten.wav"
    Refused "10-ten.wav in" "$work/unreadable"
  fi
  # The set's own folder holding a folder where a file of the set goes.
  rm "$work/old/Numbers.fsb"
  mkdir "$work/old/Numbers.fsb"
  status=0
  "$command" --out "$work/old" "$mic" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -ne 0 ] && grep -qF "Numbers.fsb is not a file" "$work/err" ||
    Fail "a folder in the place of Numbers.fsb: status $status, $(cat "$work/err")"
  [ -d "$work/old/Numbers.fsb" ] && [ "$(find "$work/old" -mindepth 1 -maxdepth 1 | wc -l)" -eq 6 ] ||
    Fail "the folder in Numbers.fsb's place was touched: $(ls -A "$work/old")"
  rm -r "$work/old/Numbers.fsb"
  cp "$build/guess-by-ear/Numbers.fsb" "$work/old/"

  # Stopped halfway, once its new set is being made beside the old one: nothing changes, and
  # nothing it started goes on in its work folder. With SIGTERM to the command alone, as from a
  # script that started it, and with SIGINT to its whole process group, as Ctrl-C at a prompt
  # sends it (job control gives it a group of its own there).
  mkdir "$work/tmp" "$work/slow"
  # A sox that converts slowly, so that some conversions are always under way when the signal
  # comes, each in a job of the command's.
  printf '#!/bin/sh\ncase " $* " in *" stats "*) ;; *) sleep 0.5 ;; esac\nexec %q "$@"\n' \
    "$(command -v sox)" >"$work/slow/sox"
  chmod +x "$work/slow/sox"
  for sig in TERM INT; do
    [ "$sig" = TERM ] || set -m
    # With the signals' own actions, as at a prompt, even where this test was started with them
    # ignored (in the background of a script, say): a command cannot catch what it inherits
    # ignored.
    env --default-signal=HUP,INT,QUIT,TERM PATH="$work/slow:$PATH" TMPDIR="$work/tmp" \
      "$command" --out "$work/old" "$mic" >/dev/null 2>&1 &
    maker=$!
    set +m
    # The group it runs in, which all it starts shares and keeps: the test's own, or its own.
    maker_group=$(ProcessField 5 "$maker")
    [ "$sig" = TERM ] || [ "$maker_group" = "$maker" ] || Fail "guess-by-ear-voice was not given a process group of its own"
    # Until it works on a few recordings at a time.
    for ((i = 0; i < 400; i++)); do
      jobs=$(cat /proc/"$maker"/task/*/children 2>/dev/null | wc -w)
      [ "$jobs" -lt 3 ] || break
      sleep 0.05
    done
    [ "$jobs" -ge 3 ] || Fail "guess-by-ear-voice never ran its jobs"
    if [ "$sig" = TERM ]; then kill -TERM "$maker"; else kill -INT -- -"$maker"; fi 2>/dev/null || true
    # Ended at once, however loaded the machine: a maker that goes on is a fault, not a wait.
    if ! Ends "$maker" 30; then
      mapfile -t left < <(LeftInGroup "$maker_group" "TMPDIR=$work/tmp" | cut -d' ' -f1)
      picture=$(ps -o pid,ppid,pgid,stat,wchan:20,args -p "$(IFS=,; echo "$maker${left[*]:+,${left[*]}}")" 2>&1)
      StopMaker
      Fail "guess-by-ear-voice did not end within 30 s of SIG$sig: $picture"
    fi
    status=0
    wait "$maker" || status=$?
    [ "$status" -ne 0 ] || Fail "guess-by-ear-voice ended with 0 though stopped by SIG$sig"
    # Nothing it started outlives it, to write into its work folder after the clean-up. What it
    # starts stays in its process group, so only that group's processes are looked into: a
    # process of another test may keep its environment unreadable for as long as it likes.
    mapfile -t left < <(LeftInGroup "$maker_group" "TMPDIR=$work/tmp")
    [ ${#left[@]} -eq 0 ] || Fail "SIG$sig left processes running: ${left[*]}"
    maker="" maker_group=""
    sleep 0.5
    [ -z "$(ls -A "$work/tmp")" ] || Fail "SIG$sig left its work folder: $(ls -A "$work/tmp")"
    (cd "$work/old" && sha256sum --quiet -c "$work/old.sums") || Fail "SIG$sig changed the old set"
    [ "$(find "$work/old" -mindepth 1 | wc -l)" -eq 6 ] || Fail "SIG$sig left behind: $(ls -A "$work/old")"
  done

  # The packer makes no bank the game would refuse: a word of over four seconds, or words of
  # over 46 seconds together, are named and nothing is written.
  packer=$build/tools/guess-by-ear-pack-bank
  sox -n -r 22050 -c 1 -b 16 "$work/long.wav" synth 4.1 sine 440
  sox -n -r 22050 -c 1 -b 16 "$work/two.wav" synth 2.1 sine 440
  mapfile -t many < <(for ((i = 0; i < 23; i++)); do echo "$work/two.wav"; done)
  while IFS='|' read -r says files; do
    # shellcheck disable=SC2086 # the files are words
    if "$packer" "$work/packed.fsb" $files 2>"$work/err" || ! grep -qF "$says" "$work/err" ||
      [ -e "$work/packed.fsb" ]; then
      Fail "pack-bank $files: $(cat "$work/err")"
    fi
  done <<CASES
$work/long.wav lasts over 4 seconds|$work/long.wav
the words last over 46 seconds together|${many[*]}
CASES
  "$packer" "$work/packed.fsb" "${many[@]:2}" || Fail "pack-bank refused 21 words of 2.1 seconds"

  # No folder of the player's to put the voice in: one line says so, and nothing is made, at
  # the root of the file system or anywhere else.
  while IFS='|' read -r what home data_home; do
    status=0
    env -u HOME -u XDG_DATA_HOME ${home:+HOME="$home"} ${data_home:+XDG_DATA_HOME="$data_home"} \
      "$command" "$mic" >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -eq 2 ] && [ ! -s "$work/out" ] && [ "$(wc -l <"$work/err")" -eq 1 ] &&
      grep -qF -- "--out FOLDER" "$work/err" || Fail "$what: status $status, $(cat "$work/out" "$work/err")"
  done <<CASES
neither HOME nor XDG_DATA_HOME||
HOME a folder there is not|$work/nowhere|
both relative|home|share
CASES
  [ ! -e "$work/nowhere" ] || Fail "a HOME that was not there was made"
  [ ! -e /.local/share/guess-by-ear ] || [ -n "$had_root_voice" ] || Fail "a voice folder was made at /.local/share"
  # XDG_DATA_HOME alone is enough, and is where the game looks.
  env -u HOME XDG_DATA_HOME="$work/data" "$command" "$mic" >"$work/out" 2>"$work/err" ||
    Fail "with XDG_DATA_HOME alone: $(cat "$work/err")"
  grep -qF "$work/data/guess-by-ear; guess-by-ear speaks with it" "$work/out" || Fail "with XDG_DATA_HOME alone: $(cat "$work/out")"
  CheckSet "$work/data/guess-by-ear"
  echo "faulty folders of recordings are refused by name and leave the old set as it was"
  ;;

names)
  Needs flite sox
  # Any byte but NUL may be in a name, a line break at its end too, and the set goes where it
  # says, and nowhere else: not into "other" for "other<line break>". Each message is one line,
  # the name quoted where it holds a control character. Each case: what it is, --out's folder
  # and XDG_DATA_HOME (escapes as printf %b reads them; @work is the test's folder), the
  # status, the folder that then holds the new set, and the one line printed.
  mkdir "$work/other"
  for f in "${set_files[@]}"; do cp "$build/guess-by-ear/$f" "$work/other/"; done
  (cd "$work/other" && sha256sum "${set_files[@]}") >"$work/other.sums"
  long=$(printf 'x%.0s' {1..300})
  usage="usage: guess-by-ear-voice [--rate WORDS_PER_MINUTE] [--phrases FILE] [--out FOLDER] espeak-ng:VOICE ^ flite:VOICE ^ FOLDER_OF_RECORDINGS"
  while IFS='|' read -r what out dataHome status holder says; do
    for name in out dataHome holder says; do
      printf -v "$name" %b "${!name//@work/$work}"
    done
    says=${says//^/|}
    args=()
    [ "$out" = none ] || args=(--out "$out")
    got=0
    env -u HOME XDG_DATA_HOME="$dataHome" "$command" "${args[@]}" flite:slt >"$work/out" 2>"$work/err" ||
      got=$?
    printed=$(cat "$work/out" "$work/err"; echo .)
    [ "$got" -eq "$status" ] && [ "$printed" = "$says"$'\n.' ] ||
      Fail "$what: status $got, printed: $(cat -A "$work/out" "$work/err")"
    top=""
    if [ -n "$holder" ]; then
      [ "$(find "$holder" -mindepth 1 -printf x)" = xxxxxx ] && [ -s "$holder/Intro.wav" ] &&
        ! cmp -s "$holder/Numbers.fsb" "$build/guess-by-ear/Numbers.fsb" ||
        Fail "$what: no new set in $(cat -A <<<"$holder")"
      top=${holder#"$work"/}
      top=${top%%/*}
    fi
    (cd "$work/other" && sha256sum --quiet -c "$work/other.sums") && [ "$(find "$work/other" -mindepth 1 | wc -l)" -eq 6 ] ||
      Fail "$what: the set in other was changed: $(ls -A "$work/other")"
    stray=$(cd "$work" && find . -mindepth 1 -maxdepth 1 ! -name other ! -name other.sums ! -name out ! -name err ! -name "$top")
    [ -z "$stray" ] || Fail "$what: left behind: $(cat -A <<<"$stray")"
    [ -z "$top" ] || rm -rf "${work:?}/$top"
  done <<CASES
a line break at the end of a folder there is not|@work/other\n|/nowhere|0|@work/other\n|The new voice is in \$'@work/other\\\\n'.
a line break and a tab amid XDG_DATA_HOME|none|@work/da\nt\ta|0|@work/da\nt\ta/guess-by-ear|The new voice is in \$'@work/da\\\\nt\\\\ta/guess-by-ear'; guess-by-ear speaks with it from now on.
a byte that is no character|@work/\xff|/nowhere|0|@work/\xff|The new voice is in @work/\xff.
a name too long to be a folder|@work/$long|/nowhere|1||guess-by-ear-voice: cannot write to the folder @work/$long
no name|||2||$usage
CASES
  echo "a folder's name may hold any byte; each message says it in one line"
  ;;

full-target)
  Needs flite sox
  # The voice folder on a small file system of its own, full before the new set is whole: the
  # blocks run out, or the files a folder can hold. One line says so; the old set stays as it
  # was and nothing is left beside it. Root mounts it in a mount namespace of its own; anyone
  # else where the kernel gives them one with a user namespace.
  inNamespace=(unshare -m --propagation private)
  if [ "$(id -u)" -ne 0 ]; then
    unshare -rm true 2>/dev/null || { echo "skipped: no mount namespace to mount a file system in"; exit $skipped; }
    inNamespace=(unshare -rm)
  fi
  mkdir "$work/full"
  # What blocks the write: room for the old set and a little, the old set and its stage's
  # folder, the old set, its stage and one file.
  for limit in size=1200k nr_inodes=7 nr_inodes=9; do
    status=0
    "${inNamespace[@]}" bash -c '
      mount -t tmpfs -o "$1" voice "$2" || exit 99
      cp "$3"/guess-by-ear/{Intro.wav,TooLow.wav,TooHigh.wav,Congratulations.wav,YouLost.wav,Numbers.fsb} "$2"
      folder=$2
      Held() { (cd "$folder" && find . -mindepth 1 | LC_ALL=C sort && sha256sum -- *); }
      Held >"$4/before"
      status=0
      "$5" --out "$2" flite:slt >"$4/out" 2>"$4/err" || status=$?
      Held >"$4/after"
      exit "$status"' _ "$limit" "$work/full" "$build" "$work" "$command" || status=$?
    [ "$status" -ne 99 ] || Fail "$limit: the file system could not be mounted"
    [ "$status" -eq 1 ] && [ ! -s "$work/out" ] && [ "$(wc -l <"$work/err")" -eq 1 ] &&
      grep -qxF "guess-by-ear-voice: could not write the new voice into $work/full (No space left on device); the sound files in $work/full are as they were" "$work/err" ||
      Fail "$limit: status $status, printed: $(cat "$work/out" "$work/err")"
    diff "$work/before" "$work/after" >/dev/null || Fail "$limit: the folder holds: $(cat "$work/after")"
  done
  echo "a full voice folder: one line says so, the old set is as it was, and nothing is left beside it"
  ;;

*)
  Fail "unknown mode $mode"
  ;;
esac
