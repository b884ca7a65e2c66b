// Why a sound file was refused: one value for each reason the game can give for a file or for
// what is in it, and one table of the words the player is told for it. Code compares the
// values; only the table holds the words. The device's own reasons are the sound layer's
// (audio/core/device_reasons.h).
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
  // A whole bank whose words add up to more than the game decodes; words that stand alone.
  // The last: the table's check that every reason has a row counts up to it.
  wordsTooLongTogether,
};

// The words for a reason, in English and as the translators' catalogue has them (po/): after
// "it is" for a file or a word in the bank, alone for a bank whose words are too long together.
// The sound layer translates them as it tells them.
const char* ReasonWords(Reason reason);
