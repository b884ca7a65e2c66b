// Filling a message's words in: what a catalogue's translation may do with them, and what a
// damaged one cannot. The reasons' words, each the translators' to translate.
#include "audio/core/messages.h"
#include "audio/formats/reasons.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

TEST(Fill, PutsTheWordsWhereTheMessageAsks)
{
  struct Case {
    const char* message;
    std::string filled;
  };
  const Case cases[] = {
      {"%s cannot be used (%s); that sound will not be played",
       "Intro.wav cannot be used (it is cut short); that sound will not be played"},
      // A translation that needs the words in another order numbers them.
      {"(%2$s) %1$s", "(it is cut short) Intro.wav"},
      {"%1$s, %1$s", "Intro.wav, Intro.wav"},
      // Asked for more than is given, or for what no word is: nothing there, nothing read.
      {"%s %s %s", "Intro.wav it is cut short "},
      {"%3$s|%9$s", "|"},
      // Anything else with a % stays as written.
      {"100% %d %", "100% %d %"},
      {"no words", "no words"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Fill(c.message, {"Intro.wav", "it is cut short"}), c.filled) << c.message;
}

// A word is put in as it is, never read as a message itself.
TEST(Fill, AWordWithAPercentSignStaysAsItIs)
{
  EXPECT_EQ(Fill("%s is missing", {"%s%2$s.wav"}), "%s%2$s.wav is missing");
}

// Each reason has words of its own, and they are in the translators' template: a reason whose
// words were left unmarked would reach a German player in English.
TEST(Reasons, EachHasWordsOfItsOwnInTheTranslatorsTemplate)
{
  std::ifstream in(GBE_PO_DIR "/guess-by-ear.pot");
  ASSERT_TRUE(in) << GBE_PO_DIR "/guess-by-ear.pot";
  std::stringstream pot;
  pot << in.rdbuf();
  std::set<std::string> seen;
  for (int r = 0; r < static_cast<int>(Reason::library); ++r) {
    const char* words = ReasonWords(static_cast<Reason>(r));
    ASSERT_NE(words, nullptr) << "reason " << r;
    EXPECT_NE(*words, '\0') << "reason " << r;
    EXPECT_TRUE(seen.insert(words).second) << words << " stands for two reasons";
    EXPECT_NE(pot.str().find("\nmsgid \"" + std::string(words) + "\"\n"), std::string::npos)
        << words;
  }
  // The library's own words are passed on as it said them.
  EXPECT_EQ(ReasonWords(Reason::library), nullptr);
}

// What the player is told for each reason, written out here rather than read from the table
// under test: two reasons' words swapped would otherwise tell a player a file is "empty" when it
// is missing, and every other test would still agree with the table.
TEST(Reasons, EachSaysWhatItStandsFor)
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
      {Reason::noMemory, "no memory"},
      {Reason::noServer, "no sound server found"},
      {Reason::noSuchDevice, "no such device"},
      {Reason::noAnswer, "no answer from the sound server"},
      {Reason::streamEnded, "the stream was ended"},
      {Reason::deviceWentAway, "the sound device went away"},
      {Reason::cardNoSettings, "the card says nothing of what it can play"},
      {Reason::cardAccess, "the card does not take samples as the game writes them"},
      {Reason::cardSampleFormat, "the card cannot play 16-bit samples"},
      {Reason::cardChannels, "the card cannot play mono"},
      {Reason::cardRate, "the card cannot play 22050 Hz"},
      {Reason::cardBufferSize, "the card refused the buffer size"},
      {Reason::cardPeriodSize, "the card refused the period size"},
      {Reason::cardSettings, "the card refused the settings"},
      {Reason::cardStartThreshold, "the card cannot start at the first sample"},
      {Reason::cardSilence, "the card cannot silence what it has played"},
      {Reason::cardPlaybackSettings, "the card refused the playback settings"},
  };
  for (int r = 0; r < static_cast<int>(Reason::library); ++r) {
    auto reason = static_cast<Reason>(r);
    auto expected = told.find(reason);
    ASSERT_NE(expected, told.end()) << "reason " << r << " has no words written out here";
    const char* words = ReasonWords(reason);
    ASSERT_NE(words, nullptr) << expected->second;
    EXPECT_EQ(std::string(words), expected->second) << "reason " << r;
  }
}

} // namespace
