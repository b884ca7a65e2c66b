#include "audio/formats/reasons.h"

#include <iterator>

// Marks the words for the translators' catalogue; the sound layer translates them as it tells
// them.
#define N_(text) text

namespace {

// In the order of the enum, one line each.
constexpr const char* words[] = {
    N_("missing"),
    N_("unreadable"),
    N_("not an ordinary file"),
    N_("too large"),
    N_("too large for the free memory"),
    N_("empty"),
    N_("not a WAV file"),
    N_("not a number bank"),
    N_("of another version of the game"),
    N_("cut short"),
    N_("damaged"),
    N_("in a sample format the game cannot play"),
    N_("silent"),
    N_("too long"),
    N_("its words are too long together"),
    N_("no memory"),
    N_("no answer from the sound server"),
    N_("the stream was ended"),
    N_("the sound device went away"),
    nullptr,
};
static_assert(std::size(words) == static_cast<std::size_t>(Reason::library) + 1,
              "every reason has its words");

} // namespace

const char* ReasonWords(Reason reason)
{
  auto at = static_cast<std::size_t>(reason);
  return at < std::size(words) ? words[at] : nullptr;
}
