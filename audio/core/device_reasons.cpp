/*
 * Looks a reason up in one constant table for its English words, and translates them only when a
 * text for the player is asked for.
 */
#include "audio/core/device_reasons.h"

#include "audio/formats/reason_table.h"
#include "messages/messages.h"

// Marks the words for the translators' catalogue; DeviceReasonText translates them.
#define N_(text) text

namespace {

// The words stay in English here because the table is fixed at compile time, before a language is
// chosen. The row for `library` holds null: it has no words of its own, and callers must allow for
// that.
constexpr ReasonRow<DeviceReason> rows[] = {
    {DeviceReason::noMemory, N_("no memory")},
    {DeviceReason::noServer, N_("no sound server found")},
    {DeviceReason::noSuchDevice, N_("no such device")},
    {DeviceReason::noAnswer, N_("no answer from the sound server")},
    {DeviceReason::streamEnded, N_("the stream was ended")},
    {DeviceReason::wentAway, N_("the sound device went away")},
    {DeviceReason::cardNoSettings, N_("the card says nothing of what it can play")},
    {DeviceReason::cardAccess, N_("the card does not take samples as the game writes them")},
    {DeviceReason::cardSampleFormat, N_("the card cannot play 16-bit samples")},
    {DeviceReason::cardChannels, N_("the card cannot play mono")},
    {DeviceReason::cardRate, N_("the card cannot play 22050 Hz")},
    {DeviceReason::cardBufferSize, N_("the card refused the buffer size")},
    {DeviceReason::cardPeriodSize, N_("the card refused the period size")},
    {DeviceReason::cardSettings, N_("the card refused the settings")},
    {DeviceReason::cardStartThreshold, N_("the card cannot start at the first sample")},
    {DeviceReason::cardSilence, N_("the card cannot silence what it has played")},
    {DeviceReason::cardPlaybackSettings, N_("the card refused the playback settings")},
    {DeviceReason::library, nullptr},
};

// A new reason needs its row above, placed before `library` in the enum, or the build stops here.
static_assert(EachReasonOnce(rows, DeviceReason::library),
              "every reason of the device has one row with its words");

} // namespace

const char* DeviceReasonWords(DeviceReason reason)
{
  return WordsOf(rows, reason);
}

// With noServer the result is the translation of "no sound server found" and `library` is ignored;
// with DeviceReason::library it is that argument unchanged, empty if the caller gave none.
std::string DeviceReasonText(DeviceReason reason, const std::string& library)
{
  const char* words = DeviceReasonWords(reason);
  // The library speaks the player's language by itself, as far as it can.
  return words ? Translate(words) : library;
}
