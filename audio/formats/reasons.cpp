#include "audio/formats/reasons.h"

#include <cstddef>
#include <iterator>

// Marks the words for the translators' catalogue; the sound layer translates them as it tells
// them.
#define N_(text) text

namespace {

struct Row {
  Reason reason;
  const char* words;
};

constexpr Row rows[] = {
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

// Every reason has one row, whatever order the rows are in.
constexpr bool EachReasonOnce()
{
  constexpr auto count = static_cast<std::size_t>(Reason::wordsTooLongTogether) + 1;
  for (std::size_t r = 0; r < count; ++r) {
    std::size_t found = 0;
    for (const Row& row : rows)
      found += static_cast<std::size_t>(row.reason) == r ? 1 : 0;
    if (found != 1)
      return false;
  }
  return std::size(rows) == count;
}
static_assert(EachReasonOnce(), "every reason has one row with its words");

} // namespace

const char* ReasonWords(Reason reason)
{
  for (const Row& row : rows)
    if (row.reason == reason)
      return row.words;
  return nullptr;
}
