// The reasons a sound file or the sound device was refused: each has words of its own, in the
// translators' template, and each says what it stands for.
#include "audio/core/device_reasons.h"
#include "audio/formats/reasons.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string Template()
{
  std::ifstream in(GBE_PO_DIR "/guess-by-ear.pot");
  std::stringstream pot;
  pot << in.rdbuf();
  return pot.str();
}

// Each reason's words as the table under test has them, from the first reason to `last`.
template <typename R> std::map<int, const char*> EachReasonsWords(const char* (*words)(R), R last)
{
  std::map<int, const char*> each;
  for (int r = 0; r <= static_cast<int>(last); ++r)
    each[r] = words(static_cast<R>(r));
  return each;
}

// Each reason has words of its own, and they are in the translators' template: a reason whose
// words were left unmarked would reach a German player in English, and one without a row in its
// table would reach every player as nothing.
TEST(Reasons, EachHasWordsOfItsOwnInTheTranslatorsTemplate)
{
  std::string pot = Template();
  ASSERT_FALSE(pot.empty()) << GBE_PO_DIR "/guess-by-ear.pot";
  auto fileWords = EachReasonsWords(ReasonWords, Reason::wordsTooLongTogether);
  auto deviceWords = EachReasonsWords(DeviceReasonWords, DeviceReason::library);
  // The library's own words are passed on as it said them.
  EXPECT_EQ(deviceWords[static_cast<int>(DeviceReason::library)], nullptr);
  deviceWords.erase(static_cast<int>(DeviceReason::library));
  std::set<std::string> seen;
  for (const auto& table : {fileWords, deviceWords})
    for (auto [r, words] : table) {
      ASSERT_NE(words, nullptr) << "reason " << r;
      EXPECT_NE(*words, '\0') << "reason " << r;
      EXPECT_TRUE(seen.insert(words).second) << words << " stands for two reasons";
      EXPECT_NE(pot.find("\nmsgid \"" + std::string(words) + "\"\n"), std::string::npos) << words;
    }
}

// What the player is told for each reason, written out here rather than read from the table
// under test: two reasons' words swapped would otherwise tell a player a file is "empty" when it
// is missing, and every other test would still agree with the table.
TEST(Reasons, EachOfAFileSaysWhatItStandsFor)
{
  const std::map<Reason, std::string> told = {
      {Reason::missing, "missing"},
      {Reason::unreadable, "unreadable"},
      {Reason::notOrdinaryFile, "not an ordinary file"},
      {Reason::tooLarge, "too large"},
      {Reason::tooLargeForMemory, "too large for the free memory"},
      {Reason::empty, "empty"},
      {Reason::notWav, "not a WAV file"},
      {Reason::notBank, "not a number bank"},
      {Reason::otherVersion, "of another version of the game"},
      {Reason::cutShort, "cut short"},
      {Reason::damaged, "damaged"},
      {Reason::sampleFormat, "in a sample format the game cannot play"},
      {Reason::silent, "silent"},
      {Reason::tooLong, "too long"},
      {Reason::wordsTooLongTogether, "its words are too long together"},
  };
  for (auto [r, words] : EachReasonsWords(ReasonWords, Reason::wordsTooLongTogether)) {
    auto expected = told.find(static_cast<Reason>(r));
    ASSERT_NE(expected, told.end()) << "reason " << r << " has no words written out here";
    ASSERT_NE(words, nullptr) << expected->second;
    EXPECT_EQ(std::string(words), expected->second) << "reason " << r;
  }
}

TEST(Reasons, EachOfTheDeviceSaysWhatItStandsFor)
{
  const std::map<DeviceReason, std::string> told = {
      {DeviceReason::noMemory, "no memory"},
      {DeviceReason::noServer, "no sound server found"},
      {DeviceReason::noSuchDevice, "no such device"},
      {DeviceReason::noAnswer, "no answer from the sound server"},
      {DeviceReason::streamEnded, "the stream was ended"},
      {DeviceReason::wentAway, "the sound device went away"},
      {DeviceReason::cardNoSettings, "the card says nothing of what it can play"},
      {DeviceReason::cardAccess, "the card does not take samples as the game writes them"},
      {DeviceReason::cardSampleFormat, "the card cannot play 16-bit samples"},
      {DeviceReason::cardChannels, "the card cannot play mono"},
      {DeviceReason::cardRate, "the card cannot play 22050 Hz"},
      {DeviceReason::cardBufferSize, "the card refused the buffer size"},
      {DeviceReason::cardPeriodSize, "the card refused the period size"},
      {DeviceReason::cardSettings, "the card refused the settings"},
      {DeviceReason::cardStartThreshold, "the card cannot start at the first sample"},
      {DeviceReason::cardSilence, "the card cannot silence what it has played"},
      {DeviceReason::cardPlaybackSettings, "the card refused the playback settings"},
  };
  for (auto [r, words] : EachReasonsWords(DeviceReasonWords, DeviceReason::library)) {
    if (r == static_cast<int>(DeviceReason::library))
      continue;
    auto expected = told.find(static_cast<DeviceReason>(r));
    ASSERT_NE(expected, told.end()) << "reason " << r << " has no words written out here";
    ASSERT_NE(words, nullptr) << expected->second;
    EXPECT_EQ(std::string(words), expected->second) << "reason " << r;
  }
}

// What a driver is told by its library is told to the player as it was said, in whatever
// language the library speaks.
TEST(Reasons, TheLibrarysOwnWordsArePassedOnAsTheyAre)
{
  EXPECT_EQ(DeviceReasonText(DeviceReason::library, "Connection refused"), "Connection refused");
  EXPECT_EQ(DeviceReasonText(DeviceReason::noServer, "Connection refused"),
            "no sound server found");
}

} // namespace
