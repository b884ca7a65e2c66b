# shellcheck shell=bash disable=SC2034,SC2154
# (sourced: its callers set some of these values and read others)
# Making a voice for Guess by Ear: the game's six sound files, from a speech synthesizer or from
# a player's own recordings. The guess-by-ear-voice command, tools/make-recordings.sh (the
# recordings shipped with the game) and tools/recordings/check-recordings.sh all source this
# file, so that every voice is spoken, cut, matched in loudness and checked the same way.
#
# Whoever sources it sets, first:
#   voice_me          the name messages start with
#   voice_pack_bank   the bank packer (only to make a whole set)
#   voice_phrases_dir the folder of the shipped cue phrases, one file per language
# Needs bash, sox, awk and cmp; espeak-ng or flite to speak.

# Decimals are written by awk and printf and read back by awk, sox and bash, all with a point: a
# German player's locale would have them write a comma. Only the numbers' locale is C, so that
# folder names keep their characters and the system's messages their language.
if [ -n "${LC_ALL:-}" ]; then
    export LC_CTYPE=$LC_ALL LC_MESSAGES=$LC_ALL
    unset LC_ALL
fi
export LC_NUMERIC=C

# The number words in the bank's fixed order, and the five cues; a set is these six files.
voice_words=(one two three four five six seven eight nine ten
             eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen
             nineteen twenty thirty forty fifty)
voice_numerals=(1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 30 40 50)
voice_cues=(Intro TooLow TooHigh Congratulations YouLost)
voice_set=(Intro.wav TooLow.wav TooHigh.wav Congratulations.wav YouLost.wav Numbers.fsb)
# How a message names a recording, by its name in a set, where it is not that name: the file
# a player recorded it in.
declare -A voice_label=()

# How every recording is finished.
voice_rate=22050        # what the game's mixer expects
voice_peak_ceiling=-1   # dBFS; no file may peak above this
voice_onset_level=-50   # dBFS in the finished file: where a sound starts...
voice_decay_level=-40   # ...and where it has died away. Soft onsets (f, th, s) carry
                        # meaning, so they are kept down to -50; the tail of a word below -40,
                        # 23 dB under the speech, is inaudible and would only delay the next
                        # number.
voice_noise_margin=15   # dB above a room's noise, where its loudest moments reach
voice_noise_below=25    # dB at least between a room's noise and the loudest of the speech
voice_pause_level=-35   # dB below a clip's peak: quieter stretches are pauses
voice_lead_keep=0.005   # seconds kept before the first sound, so onsets stay whole
voice_tail_keep=0.040   # seconds kept after the last sound, for a natural decay
voice_fade_in=0.003     # the fades lie inside the kept silence: speech is untouched
voice_fade_out=0.010
voice_tone_length=0.080 # the beep before "too low" / "too high"
voice_tone_fade=0.010
voice_tone_gap=0.050    # between the beep and the words
voice_tone_below_speech=4 # dB; the beep is a hint, it should not outshout the words
# The pitch of the beep before the words: low for too low, high for too high.
declare -A voice_beep_hz=([TooLow]=300 [TooHigh]=900)
# Intermediate files are 32-bit float so nothing is rounded until the end.
voice_float=(-e floating-point -b 32)
# Clips are peak normalised to this while being worked on; float samples would still be
# clipped at full scale, so keep clear of it.
voice_work_peak=-6
# A recording whose loudest moment stays below this holds nothing to hear.
voice_silent_peak=-60

# What a finished set must meet, for the game to answer at once and evenly.
voice_silence_db=-50    # dBFS: samples quieter than this count as silence
voice_max_lead=0.010    # s
voice_max_tail=0.050    # s
voice_max_peak=-0.9     # dBFS (the maker aims at -1; allow rounding)
voice_max_loudness_off=2.0 # dB from the set's median loudness
# The shipped recordings are held to lengths too; a player's voice may be slower.
voice_max_word=0.90     # s: players step through numbers quickly
voice_max_outcome=3.0   # s: the game waits for the win/loss cue
voice_max_intro=8.0     # s

# Speaking rates. Number words go a tenth faster than the cues: players step through them
# quickly, and the shipped voice is clearest that way.
voice_word_stretch=0.9
voice_flite_wpm=170     # flite's own pace, at duration_stretch 1.0, in words per minute
voice_espeak_wpm=175    # espeak-ng's default
voice_min_wpm=80
voice_max_wpm=450

VoiceSay() { echo "$voice_me: $*" >&2; }
# VoiceDie MESSAGE [STATUS]: says MESSAGE as VoiceSay does, and ends with STATUS (1). The
# command is installed without the source tree's tools/lib.sh, whose Die this mirrors: messages
# here start with the command's name.
VoiceDie() {
    VoiceSay "$1"
    exit "${2:-1}"
}

# VoiceShown NAME: a file's name as a message shows it: as it is, or quoted as bash quotes it
# ($'other\n') where it holds a line break or another control character, so that the message
# stays one line for the screen reader.
VoiceShown() {
    if [[ $1 == *[[:cntrl:]]* ]]; then printf %s "${1@Q}"; else printf %s "$1"; fi
}

# VoiceRealPath NAME ARGS...: realpath ARGS, whole, into the variable NAME: $(...) alone drops
# the line breaks a name ends in, and "other<line break>" would become another folder, "other".
VoiceRealPath() {
    local answer
    answer=$(realpath "${@:2}" && echo .) || return 1
    printf -v "$1" %s "${answer%$'\n.'}"
}

# calc EXPR: arithmetic on decimals.
VoiceCalc() { awk "BEGIN { printf \"%.6f\n\", $1 }"; }
VoiceOver() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

# VoiceEach FUNCTION NAME...: FUNCTION NAME for every NAME, a few at a time, since each
# recording is worked on alone; fails when any one did. What each writes lies in files of its
# own, so that the outcome is the same in whatever order they end.
voice_jobs=$(nproc 2>/dev/null || echo 1)
((voice_jobs <= 4)) || voice_jobs=4
VoiceEach() {
    local fn=$1 name pid failed=0
    local -a running=()
    shift
    for name in "$@"; do
        "$fn" "$name" &
        running+=($!)
        if [ ${#running[@]} -ge "$voice_jobs" ]; then
            wait "${running[0]}" || failed=1
            running=("${running[@]:1}")
        fi
    done
    for pid in "${running[@]}"; do wait "$pid" || failed=1; done
    return "$failed"
}

# VoiceDescendants PID: every process below PID, parents before their children.
VoiceDescendants() {
    local task pid
    local -a children
    for task in /proc/"$1"/task/*; do
        read -r -a children <"$task/children" 2>/dev/null || true
        for pid in "${children[@]}"; do
            echo "$pid"
            VoiceDescendants "$pid"
        done
    done
}

# Ends whatever VoiceEach still has running, for a caller that is stopped halfway, before its
# work folder is removed: also what a job started (a synthesizer, sox), which is no job itself
# and, as a job of a shell without job control, deaf to Ctrl-C; else it would go on writing
# there. A command that leads its own process group (started from a prompt) ends the whole
# group at once; started by a script, in the script's group, it stops all it started, so that
# nothing forks meanwhile, and then kills it. Either way it returns only once all of it has
# ended: waiting for its own jobs is not enough, since what they started (sox stops "gracefully"
# on SIGTERM) may outlive them by a moment, and a loaded machine makes that moment long.
VoiceStopJobs() {
    local pid new i
    local -a found=() left=()
    pid=$(VoiceProcessField 5 $$)
    if [ "${voice_signalled:-}" = yes ] && [ "$pid" = $$ ]; then
        trap '' TERM
        kill -TERM -- -$$ 2>/dev/null || true
        wait 2>/dev/null || true
        for ((i = 0; i < 40; i++)); do
            mapfile -t left < <(VoiceGroupMembers $$)
            [ ${#left[@]} -gt 0 ] || return 0
            sleep 0.05
        done
        kill -KILL "${left[@]}" 2>/dev/null || true
    else
        new=yes
        while [ "$new" = yes ]; do
            new=no
            for pid in $(VoiceDescendants $$); do
                [[ " ${found[*]} " == *" $pid "* ]] && continue
                kill -STOP "$pid" 2>/dev/null || continue
                found+=("$pid")
                new=yes
            done
        done
        # Stopped, they are killed at once; the work they were doing is thrown away.
        [ ${#found[@]} -eq 0 ] || kill -KILL "${found[@]}" 2>/dev/null || true
        wait 2>/dev/null || true
        # What was orphaned is reaped by init a moment later.
        for ((i = 0; i < 40; i++)); do
            left=()
            for pid in "${found[@]}"; do
                [ ! -e "/proc/$pid" ] || [ "$(VoiceProcessField 3 "$pid")" = Z ] || left+=("$pid")
            done
            [ ${#left[@]} -gt 0 ] || return 0
            sleep 0.05
        done
    fi
    return 0
}

# VoiceProcessField N PID: field N of PID's /proc stat line (3 its state, R, S, Z..., 5 its
# process group), read past the command name, which may hold spaces and parentheses; fails when
# PID is gone. The command is installed without the source tree's tools/lib.sh, whose
# ProcessField this mirrors.
VoiceProcessField() {
    local stat
    read -r stat 2>/dev/null <"/proc/$2/stat" || return 1
    stat=${stat##*) }
    read -r -a stat <<<"$stat"
    echo "${stat[$1 - 3]}"
}

# VoiceGroupMembers GROUP: every live process of the process group GROUP but the shell itself
# and the subshell this runs in.
VoiceGroupMembers() {
    local dir state
    for dir in /proc/[0-9]*; do
        [ "${dir#/proc/}" != $$ ] && [ "${dir#/proc/}" != "$BASHPID" ] || continue
        [ "$(VoiceProcessField 5 "${dir#/proc/}")" = "$1" ] || continue
        state=$(VoiceProcessField 3 "${dir#/proc/}") && [ "$state" != Z ] && echo "${dir#/proc/}"
    done
    return 0
}

# The names of the 28 recordings, as a finished set keeps them: words/NN-word, then the cues.
VoiceRecordingNames() {
    local i
    for i in "${!voice_words[@]}"; do printf 'words/%02d-%s\n' $((i + 1)) "${voice_words[$i]}"; done
    printf '%s\n' "${voice_cues[@]}"
}

# VoiceReadPhrases FILE: the five cue phrases, one a line, into voice_phrases. Blank lines and
# lines starting with # are skipped; a carriage return left by a Windows editor is dropped.
VoiceReadPhrases() {
    local file=$1 line
    voice_phrases=()
    if [ -d "$file" ] || [ ! -r "$file" ]; then
        VoiceSay "cannot read the phrases file $file"
        return 1
    fi
    while IFS= read -r line || [ -n "$line" ]; do
        line=${line%$'\r'}
        line=$(sed 's/^[[:space:]]*//; s/[[:space:]]*$//' <<<"$line")
        [ -z "$line" ] || [ "${line:0:1}" = "#" ] || voice_phrases+=("$line")
    done <"$file"
    if [ ${#voice_phrases[@]} -ne 5 ]; then
        VoiceSay "the phrases file $file has ${#voice_phrases[@]} phrases; it needs five, one a line: the intro, too low, too high, the win and the loss"
        return 1
    fi
}

# VoiceSpeak ENGINE VOICE WPM OUT: speaks the 23 number words and the five phrases in
# voice_phrases into OUT/NAME.wav, where NAME is as VoiceRecordingNames gives it. WPM empty is
# the synthesizer's own pace. flite speaks English only, so it is given the words; espeak-ng
# is given the numerals, which it says in the voice's language.
VoiceSpeak() {
    local engine=$1 voice=$2 wpm=$3 out=$4 i name text
    local sentence_stretch=1.0 word_stretch=$voice_word_stretch
    local sentence_wpm=$voice_espeak_wpm word_wpm
    if [ -n "$wpm" ]; then
        sentence_stretch=$(VoiceCalc "$voice_flite_wpm / $wpm")
        word_stretch=$(VoiceCalc "$voice_word_stretch * $sentence_stretch")
        sentence_wpm=$wpm
    fi
    word_wpm=$(awk -v w="$sentence_wpm" -v s="$voice_word_stretch" 'BEGIN { printf "%d\n", w / s + 0.5 }')
    mkdir -p "$out/words"
    local -a names texts stretches rates
    mapfile -t names < <(VoiceRecordingNames)
    for i in "${!voice_words[@]}"; do
        if [ "$engine" = flite ]; then texts+=("${voice_words[$i]}"); else texts+=("${voice_numerals[$i]}"); fi
        stretches+=("$word_stretch")
        rates+=("$word_wpm")
    done
    texts+=("${voice_phrases[@]}")
    for i in "${!voice_cues[@]}"; do
        stretches+=("$sentence_stretch")
        rates+=("$sentence_wpm")
    done
    VoiceSpeakOne() {
        local i=$1 name=${names[$1]} text=${texts[$1]}
        case $engine in
        flite)
            flite -voice "$voice" --setf duration_stretch="${stretches[$i]}" -t "$text" -o "$out/$name.wav" ||
                { VoiceSay "flite could not speak \"$text\""; return 1; }
            ;;
        espeak-ng)
            # From a file, so that a phrase can never be taken for an option.
            printf '%s\n' "$text" >"$out/$name.txt"
            espeak-ng -v "$voice" -s "${rates[$i]}" -b 1 -f "$out/$name.txt" -w "$out/$name.wav" ||
                { VoiceSay "espeak-ng could not speak \"$text\""; return 1; }
            ;;
        esac
    }
    VoiceEach VoiceSpeakOne "${!names[@]}"
}

# VoiceLoudness FILE: loudness as the ear weighs it, in dB. RMS after an approximation of the
# K-weighting curve (cut the rumble, lift the presence region), so a hissy "six" and a humming
# "nine" come out equally loud instead of merely equal in raw RMS. Silence at the ends and
# pauses longer than 50 ms are left out, otherwise the intro, with its gaps between sentences,
# would be pushed louder than a single word. A pause is what lies the pause level below PEAK,
# the clip's peak in dBFS (the working peak unless given), or is no louder than FLOOR, a
# recording's noise (VoiceNoiseFloor), where given.
VoiceLoudness() {
    local t
    t=$(awk -v p="${2:-$voice_work_peak}" -v l="$voice_pause_level" -v f="${3:--1000}" -v m="$voice_noise_margin" \
        'BEGIN { t = p + l; print (f + m > t ? f + m : t) }')
    t=${t}d
    sox "$1" -p silence 1 0.01 "$t" -1 0.05 "$t" |
        sox -p -n highpass 40 treble 4 1680 stats 2>&1 | awk '/^RMS lev dB/ { print $4 }'
}

# VoiceSoundEdges FILE ONSET DECAY: times (s) of the first sample above ONSET and the last
# above DECAY, in dBFS.
VoiceSoundEdges() {
    sox "$1" -t dat - | awk -v on="$2" -v off="$3" '
        BEGIN { lon = exp(on / 20 * log(10)); loff = exp(off / 20 * log(10)) }
        /^;/ { next }
        { v = $2 < 0 ? -$2 : $2; if (v > lon && first == "") first = $1; if (v > loff) last = $1 }
        END { if (last == "") exit 1; printf "%.6f %.6f\n", first, last }'
}

# VoiceSoundLevels FILE: where a sound starts and where it has died away in FILE, in dBFS: the
# onset and decay levels, or above the hum or hiss of the room a recording was made in, which
# is heard in the quieter of its first and last 50 ms, where no one speaks yet or any more.
# A synthesizer's silence is far below them.
VoiceSoundLevels() {
    awk -v f="$(VoiceNoiseFloor "$1")" -v on="$voice_onset_level" -v off="$voice_decay_level" -v m="$voice_noise_margin" '
        BEGIN { if (f + m > on) on = f + m
                if (on > off) off = on
                print on, off }'
}

# VoiceNoiseFloor FILE: the RMS level of the quieter of its first and last 50 ms, in dBFS,
# where that is far enough below its loudest 50 ms to be a room's noise rather than a word cut
# close; -1000 for silence and for a word cut close.
VoiceNoiseFloor() {
    local start end loudest
    start=$(sox "$1" -n trim 0 0.05 stats 2>&1 | awk '/^RMS lev dB/ { print $4 }')
    end=$(sox "$1" -n reverse trim 0 0.05 stats 2>&1 | awk '/^RMS lev dB/ { print $4 }')
    loudest=$(sox "$1" -n stats 2>&1 | awk '/^RMS Pk dB/ { print $4 }')
    awk -v a="$start" -v b="$end" -v l="$loudest" -v below="$voice_noise_below" '
        function db(x) { return x == "" || x ~ /inf/ ? -1000 : x + 0 }
        BEGIN { f = db(a) < db(b) ? db(a) : db(b); print (f < db(l) - below ? f : -1000) }'
}

# VoiceWriteWav IN OUT: plain PCM WAV (44-byte header), 16-bit mono, no dither.
VoiceWriteWav() {
    sox -D "$1" -t wavpcm -e signed-integer -b 16 -c 1 -r "$voice_rate" "$2"
}

# VoiceFinish RAW WORK OUT: finishes the 28 recordings RAW/NAME.wav (any rate, width and
# channel count sox reads) into OUT/NAME.wav, in the layout of VoiceRecordingNames, using WORK
# for what lies between. voice_label[NAME], where set, is how a message names a recording.
# Every recording that cannot be used is named before it fails.
VoiceFinish() {
    local raw=$1 work=$2 out=$3 name label errors peak level failed=0
    local -a names
    mapfile -t names < <(VoiceRecordingNames)
    mkdir -p "$work/words" "$out/words"
    : >"$work/levels"

    # Every recording must be whole and hold something to hear, and all are looked at before
    # any is worked on, so that each one that is not is named at once.
    for name in "${names[@]}"; do
        label=${voice_label[$name]:-$name.wav}
        # Whoever gathered the recordings has named those that are missing.
        if [ ! -e "$raw/$name.wav" ]; then
            failed=1
            continue
        fi
        peak=""
        errors=$(sox -D "$raw/$name.wav" -n stats 2>&1 >/dev/null) &&
            peak=$(awk '/^Pk lev dB/ { print $4 }' <<<"$errors") || true
        if [ -z "$peak" ] || grep -q 'EOF' <<<"$errors"; then
            VoiceSay "$label is damaged: it is not a whole WAV file that can be read"
            failed=1
        elif [ "$peak" = -inf ] || VoiceOver "$voice_silent_peak" "$peak"; then
            VoiceSay "$label is silent"
            failed=1
        fi
    done
    [ "$failed" -eq 0 ] || return 1

    # Pass 1: mono at the game's rate, DC and sub-audible rumble removed, all at the same peak;
    # then measure how loud each one is.
    VoicePrepareOne() {
        local name=$1 label=${voice_label[$1]:-$1.wav} level headroom
        # A recording near full scale may overshoot in the filters and be clipped between them;
        # it is then worked on 6 dB lower, which the voice shipped never needs.
        for headroom in 0 -6; do
            sox -D "$raw/$name.wav" "${voice_float[@]}" "$work/$name.wav" gain "$headroom" \
                channels 1 rate -v "$voice_rate" highpass 30 gain -n "$voice_work_peak" 2>"$work/$name.log" ||
                { VoiceSay "$label could not be converted: $(cat "$work/$name.log")"; return 1; }
            grep -q clipped "$work/$name.log" || break
        done
        level=$(VoiceLoudness "$work/$name.wav" "$voice_work_peak" "$(VoiceNoiseFloor "$work/$name.wav")")
        if [ -z "$level" ] || [ "$level" = -inf ]; then
            VoiceSay "$label holds nothing loud enough to hear"
            return 1
        fi
        echo "$level" >"$work/$name.level"
    }
    VoiceEach VoicePrepareOne "${names[@]}" || return 1
    for name in "${names[@]}"; do echo "$name $(cat "$work/$name.level")"; done >"$work/levels"

    # One loudness for all of them: the highest at which none peaks above the ceiling.
    # Matching loudness rather than peaks keeps a short plosive word from sounding louder or
    # softer than a long one.
    local target
    target=$(awk -v c="$voice_peak_ceiling" -v p="$voice_work_peak" \
        '{ t = c - (p - $2); if (NR == 1 || t < m) m = t } END { printf "%.2f\n", m }' "$work/levels")

    # Pass 2: bring each clip to the common loudness, then cut the silence at both ends down to
    # a few milliseconds, so the game's answer follows a key press at once, with short fades so
    # no clip starts or stops with a click.
    VoiceFinishOne() {
        local name=$1 level onset decay first last total start end
        level=$(cat "$work/$name.level")
        sox -D "$work/$name.wav" "${voice_float[@]}" "$work/$name.lev.wav" gain "$(VoiceCalc "$target - ($level)")"
        read -r onset decay < <(VoiceSoundLevels "$work/$name.lev.wav")
        read -r first last < <(VoiceSoundEdges "$work/$name.lev.wav" "$onset" "$decay") || {
            VoiceSay "${voice_label[$name]:-$name.wav} holds nothing loud enough to hear"
            return 1
        }
        total=$(soxi -D "$work/$name.lev.wav")
        start=$(VoiceCalc "($first - $voice_lead_keep > 0) ? $first - $voice_lead_keep : 0")
        end=$(VoiceCalc "($last + $voice_tail_keep < $total) ? $last + $voice_tail_keep : $total")
        sox -D "$work/$name.lev.wav" "${voice_float[@]}" "$work/$name.cut.wav" \
            trim "$start" "=$end" fade q "$voice_fade_in" -0 "$voice_fade_out"
        if [ -n "${voice_beep_hz[$name]:-}" ]; then
            VoiceBeep "${voice_beep_hz[$name]}" "$target" "$work/$name.tone.wav" "$work/$name.beep.wav"
            sox -D "$work/$name.beep.wav" "$work/$name.cut.wav" "${voice_float[@]}" "$work/$name.cue.wav"
            VoiceWriteWav "$work/$name.cue.wav" "$out/$name.wav"
        else
            VoiceWriteWav "$work/$name.cut.wav" "$out/$name.wav"
        fi
    }
    VoiceEach VoiceFinishOne "${names[@]}" || return 1
    voice_loudness=$target
}

# VoiceBeep FREQ LOUDNESS TONE OUT: a short sine with soft edges so it does not click, set
# relative to the speech so the pitch hint is heard but the words lead; TONE is for what lies
# between.
VoiceBeep() {
    sox -D -n -r "$voice_rate" -c 1 "${voice_float[@]}" "$3" synth "$voice_tone_length" sine "$1" \
        fade q "$voice_tone_fade" -0 "$voice_tone_fade" gain -n "$voice_work_peak"
    local l
    l=$(sox "$3" -n highpass 40 treble 4 1680 stats 2>&1 | awk '/^RMS lev dB/ { print $4 }')
    sox -D "$3" "${voice_float[@]}" "$4" gain "$(VoiceCalc "$2 - $voice_tone_below_speech - ($l)")" pad 0 "$voice_tone_gap"
}

# VoiceCheckRecordings DIR LENGTHS TABLE [WORK]: measures the 28 finished recordings in DIR and fails
# if one would misbehave in the game: wrong format, a header the loader would not expect,
# clipped peaks, silence that delays the answer, a loudness off the others', two words that
# are the same recording. LENGTHS yes also holds each to the shipped lengths (a win/loss cue
# long enough to make the player wait); TABLE yes prints what was measured. What lies between
# goes into WORK, or into a folder of its own.
VoiceCheckRecordings() {
    local dir=$1 lengths=$2 table=$3 failed=0 name f
    local header dur rate ch bits fmt lead tail peak rms loud
    local -a names levels
    mapfile -t names < <(VoiceRecordingNames)
    VoiceFail() { VoiceSay "$*"; failed=1; }

    [ "$(find "$dir" -name '*.wav' | wc -l)" -eq ${#names[@]} ] || VoiceFail "expected ${#names[@]} WAV files under $dir"
    # Measured a few at a time, into files of their own, then judged in order.
    local measured=${4:-}
    [ -n "$measured" ] || measured=$(mktemp -d)
    mkdir -p "$measured/words"
    VoiceMeasureOne() {
        local name=$1 f=$dir/$1.wav header dur rate ch bits fmt lead tail peak rms loud
        [ -f "$f" ] || return 0
        # A plain PCM WAV: RIFF/WAVE, a fmt chunk of 16 bytes, format 1, then "data" at byte 36
        # and the samples to the end of the file.
        read -r header fmt ch rate bits dur < <(od -An -v -tu1 -N 44 "$f" | tr -s ' \n' ' ' |
            awk -v size="$(stat -c %s "$f")" '{
                for (i = 1; i <= NF; i++) b[i - 1] = $i
                tag = sprintf("%c%c%c%c %c%c%c%c %c%c%c%c %c%c%c%c", b[0], b[1], b[2], b[3], b[8], b[9], b[10],
                              b[11], b[12], b[13], b[14], b[15], b[36], b[37], b[38], b[39])
                fmtsize = b[16] + 256 * b[17] + 65536 * b[18] + 16777216 * b[19]
                datasize = b[40] + 256 * b[41] + 65536 * b[42] + 16777216 * b[43]
                rate = b[24] + 256 * b[25] + 65536 * b[26] + 16777216 * b[27]
                plain = NF == 44 && tag == "RIFF WAVE fmt  data" && fmtsize == 16 && datasize == size - 44
                printf "%s %d %d %d %d %.6f\n", plain ? "plain" : "other", b[20] + 256 * b[21], b[22] + 256 * b[23],
                       rate, b[34] + 256 * b[35], rate ? (size - 44) / (rate * (b[22] + 256 * b[23]) * 2) : 0
            }')
        read -r lead tail < <(sox "$f" -t dat - | awk -v thr="$voice_silence_db" -v d="$dur" '
            BEGIN { lim = exp(thr / 20 * log(10)) }
            /^;/ { next }
            { v = $2 < 0 ? -$2 : $2; if (v > lim) { if (first == "") first = $1; last = $1 } }
            END { if (first == "") { first = d; last = 0 } printf "%.4f %.4f\n", first, d - last }')
        read -r peak rms < <(sox "$f" -n stats 2>&1 | awk '/^Pk lev dB/ { p = $4 } /^RMS lev dB/ { r = $4 } END { print p, r }')
        loud=$(VoiceLoudness "$f" "$peak")
        echo "$header $fmt $ch $rate $bits $dur $lead $tail $peak $rms ${loud:--inf}" >"$measured/$name"
    }
    VoiceEach VoiceMeasureOne "${names[@]}" || VoiceFail "could not measure the recordings in $dir"

    [ "$table" = yes ] && printf '%-26s %6s %6s %2s %3s %7s %7s %7s %7s %7s\n' \
        file dur_s rate ch bit lead_ms tail_ms peak_dB rms_dB loud_dB
    for name in "${names[@]}"; do
        f=$dir/$name.wav
        [ -f "$f" ] || { VoiceFail "${voice_label[$name]:-$name.wav} is missing"; continue; }
        read -r header fmt ch rate bits dur lead tail peak rms loud <"$measured/$name"
        [ "$header" = plain ] && [ "$fmt" = 1 ] || VoiceFail "${voice_label[$name]:-$name.wav}: not a plain 44-byte PCM header"
        [ "$rate" = "$voice_rate" ] && [ "$ch" = 1 ] && [ "$bits" = 16 ] || VoiceFail "${voice_label[$name]:-$name.wav}: $rate Hz, $ch ch, $bits bit"
        levels+=("$name $loud")
        [ "$table" = yes ] && printf '%-26s %6.3f %6s %2s %3s %7.1f %7.1f %7.2f %7.2f %7.2f\n' "$name.wav" "$dur" \
            "$rate" "$ch" "$bits" "$(VoiceCalc "$lead * 1000")" "$(VoiceCalc "$tail * 1000")" "$peak" "$rms" "$loud"
        if VoiceOver "$lead" "$voice_max_lead"; then VoiceFail "${voice_label[$name]:-$name.wav}: leading silence ${lead}s"; fi
        if VoiceOver "$tail" "$voice_max_tail"; then VoiceFail "${voice_label[$name]:-$name.wav}: trailing silence ${tail}s"; fi
        if VoiceOver "$peak" "$voice_max_peak"; then VoiceFail "${voice_label[$name]:-$name.wav}: peak ${peak} dBFS"; fi
        [ "$lengths" = yes ] || continue
        case $name in
        words/*) if VoiceOver "$dur" "$voice_max_word"; then VoiceFail "${voice_label[$name]:-$name.wav}: ${dur}s is long for a number word"; fi ;;
        Congratulations | YouLost) if VoiceOver "$dur" "$voice_max_outcome"; then VoiceFail "${voice_label[$name]:-$name.wav}: ${dur}s"; fi ;;
        Intro) if VoiceOver "$dur" "$voice_max_intro"; then VoiceFail "${voice_label[$name]:-$name.wav}: ${dur}s"; fi ;;
        esac
    done

    # Every recording as loud as the others, to the ear.
    local off
    while read -r name off; do
        VoiceFail "${voice_label[$name]:-$name.wav}: ${off} dB off the others' loudness"
    done < <(printf '%s\n' "${levels[@]}" | awk -v lim="$voice_max_loudness_off" '
        { n[NR] = $1; l[NR] = $2 + 0; s[NR] = $2 + 0 }
        END {
            c = NR; for (i = 2; i <= c; i++) { v = s[i]; for (j = i - 1; j >= 1 && s[j] > v; j--) s[j + 1] = s[j]; s[j + 1] = v }
            m = c % 2 ? s[(c + 1) / 2] : (s[c / 2] + s[c / 2 + 1]) / 2
            for (i = 1; i <= c; i++) { d = l[i] - m; if (d > lim || -d > lim) printf "%s %+.2f\n", n[i], d }
        }')

    # A synthesizer that failed on a numeral says the same thing twice; the player would hear
    # two numbers alike.
    local same
    local -a word_files=("${names[@]:0:${#voice_words[@]}}")
    word_files=("${word_files[@]/%/.wav}")
    while read -r same; do
        VoiceFail "$same are the same recording"
    done < <(cd "$dir" && sha256sum "${word_files[@]}" 2>/dev/null | sort |
        awk '$1 == h { printf "%s and %s\n", f, $2 } { h = $1; f = $2 }')
    rm -rf "$measured"
    unset -f VoiceFail VoiceMeasureOne
    return "$failed"
}

# VoicePackBank DIR OUT: packs DIR's 23 finished words into the bank OUT, in the bank's order,
# and checks that it holds just those.
VoicePackBank() {
    local dir=$1 out=$2 name
    local -a words
    while read -r name; do
        case $name in words/*) words+=("$dir/$name.wav") ;; esac
    done < <(VoiceRecordingNames)
    "$voice_pack_bank" "$out" "${words[@]}" || return 1
    local magic version count
    magic=$(head -c 4 "$out")
    version=$(od -An -tu4 -j 4 -N 4 "$out" | tr -d ' ')
    count=$(od -An -tu4 -j 8 -N 4 "$out" | tr -d ' ')
    if [ "$magic" != GBNK ] || [ "$version" != 1 ] || [ "$count" != ${#words[@]} ]; then
        VoiceSay "the number bank came out wrong: $magic, version $version, $count words"
        return 1
    fi
}

# VoicePlaceSet STAGE FOLDER SHOWN: moves the six files from STAGE, a folder on FOLDER's file
# system, into FOLDER, which messages call SHOWN. Each move replaces one whole file at once; the
# six are made and checked before the first, and nothing may interrupt them.
VoicePlaceSet() {
    local stage=$1 folder=$2 shown=$3 f
    trap '' INT TERM HUP QUIT
    for f in "${voice_set[@]}"; do
        mv -fT -- "$stage/$f" "$folder/$f" 2>/dev/null || { VoiceSay "could not move $f into $shown"; return 1; }
    done
    VoiceEndOnSignals
}

# Ends on a signal by way of the EXIT trap, so that what is left aside is cleaned up.
VoiceEndOnSignals() {
    trap 'voice_signalled=yes; exit 129' HUP
    trap 'voice_signalled=yes; exit 130' INT
    trap 'voice_signalled=yes; exit 131' QUIT
    trap 'voice_signalled=yes; exit 143' TERM
}
