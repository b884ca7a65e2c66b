// Why a sound file or the sound device was refused: one value for each reason the game can
// give, and one table of the words the player is told for it. Code compares the values; only
// the table holds the words.
#pragma once

enum class Reason : unsigned char {
  // The file itself: it is ...
  missing, // not there at all, and said in a sentence of its own
  unreadable,
  notOrdinaryFile,
  tooLarge,
  tooLargeForMemory,
  // What is in it: it is ..., or its word 3 is ...
  empty,
  notWav,
  notBank,
  otherVersion,
  cutShort,
  damaged,
  sampleFormat,
  silent,
  tooLong,
  // A whole bank whose words add up to more than the game decodes; words that stand alone
  wordsTooLongTogether,
  // The sound device
  noMemory,
  noServer,     // no server to be found where a client looks for one
  noSuchDevice, // no device by the name asked for
  noAnswer,
  streamEnded,
  deviceWentAway,
  // A card that cannot be set up to play the game's sound, one for each setting it can refuse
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
  // What the sound library itself said, in its own words, which the driver passes on
  library,
};

// The words for a reason, in English and as the translators' catalogue has them (po/): after
// "it is" for a file or a word in the bank, alone for a bank whose words are too long together,
// inside "no sound (...)" for a device. Null for Reason::library, whose words are the library's.
const char* ReasonWords(Reason reason);
