// Why the sound device cannot be had or was lost: one value for each reason the game can give,
// the drivers' and the card's, and one table of the words the player is told for it, inside
// "no sound (...)". Code compares the values; only the table holds the words.
#pragma once

#include <string>

enum class DeviceReason : unsigned char {
  noMemory,
  noServer,     // no server to be found where a client looks for one
  noSuchDevice, // no device by the name asked for
  noAnswer,
  streamEnded,
  wentAway,
  // A card that cannot be set up to play the game's sound, one for each setting it can refuse.
  // The ALSA driver finds them, and the player is told them as any other reason of the device.
  cardNoSettings,
  cardAccess,
  cardSampleFormat,
  cardChannels,
  cardRate,
  cardBufferSize,
  cardPeriodSize,
  cardSettings,
  cardStartThreshold,
  cardSilence,
  cardPlaybackSettings,
  // What the sound library itself said, in its own words, which the driver passes on. The last:
  // the table's check that every reason has a row counts up to it.
  library,
};

// The words for a reason, in English and as the translators' catalogue has them (po/). Null for
// DeviceReason::library, whose words are the library's.
const char* DeviceReasonWords(DeviceReason reason);

// The words for a reason in the player's language, to stand inside one of the device's
// sentences; for DeviceReason::library, what the library said (`library`), as it said it.
std::string DeviceReasonText(DeviceReason reason, const std::string& library = {});
