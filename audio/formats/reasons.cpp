/*
 * Gives the English words for a refusal by searching one constant table, whose completeness is
 * proved at compile time.
 */
#include "audio/formats/reasons.h"

#include "audio/formats/reason_table.h"

// Marks the words for the translators' catalogue; the sound layer translates them as it tells
// them.
#define N_(text) text

namespace {

// N_ leaves each text a plain literal, so the table can be constexpr.
constexpr ReasonRow<Reason> rows[] = {
    {Reason::missing, N_("missing")},
    {Reason::unreadable, N_("unreadable")},
    {Reason::notOrdinaryFile, N_("not an ordinary file")},
    {Reason::tooLarge, N_("too large")},
    {Reason::tooLargeForMemory, N_("too large for the free memory")},
    {Reason::empty, N_("empty")},
    {Reason::notWav, N_("not a WAV file")},
    {Reason::notBank, N_("not a number bank")},
    {Reason::otherVersion, N_("of another version of the game")},
    {Reason::cutShort, N_("cut short")},
    {Reason::damaged, N_("damaged")},
    {Reason::sampleFormat, N_("in a sample format the game cannot play")},
    {Reason::silent, N_("silent")},
    {Reason::tooLong, N_("too long")},
    {Reason::wordsTooLongTogether, N_("its words are too long together")},
};

// The last value is 14, so exactly 15 rows must stand above; a reason added after it must be named
// here, or its lacking row goes unnoticed.
static_assert(EachReasonOnce(rows, Reason::wordsTooLongTogether),
              "every reason has one row with its words");

} // namespace

const char* ReasonWords(Reason reason)
{
  // The result points to a string literal: it stays valid throughout and is not freed.
  return WordsOf(rows, reason);
}
