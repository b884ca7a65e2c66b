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
    N_("no sound server found"),
    N_("no such device"),
    N_("no answer from the sound server"),
    N_("the stream was ended"),
    N_("the sound device went away"),
    N_("the card says nothing of what it can play"),
    N_("the card does not take samples as the game writes them"),
    N_("the card cannot play 16-bit samples"),
    N_("the card cannot play mono"),
    N_("the card cannot play 22050 Hz"),
    N_("the card refused the buffer size"),
    N_("the card refused the period size"),
    N_("the card refused the settings"),
    N_("the card cannot start at the first sample"),
    N_("the card cannot silence what it has played"),
    N_("the card refused the playback settings"),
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
