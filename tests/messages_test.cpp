// Filling a message's words in: what a catalogue's translation may do with them, and what a
// damaged one cannot.
#include "messages/messages.h"

#include <gtest/gtest.h>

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

} // namespace
