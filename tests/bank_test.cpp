#include "audio/formats/bank.h"
#include "tests/shared/refusal_table.h"
#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Three table entries of 8 bytes, offset then size, start at 12, 20 and 28. The words lie at 36,
// 39 and 40 with lengths 3, 1 and 2, all different, so a mixed-up entry shows.
Bytes ThreeWordBank()
{
  return BuildBank({Bytes{1, 2, 3}, Bytes{4}, Bytes{5, 6}});
}

TEST(Bank, ReadsBackWhatWasPacked)
{
  Bytes bank = ThreeWordBank();
  auto words = ParseBank(bank);
  ASSERT_TRUE(words);
  ASSERT_EQ(words->size(), 3u);
  EXPECT_EQ(Bytes((*words)[0].begin(), (*words)[0].end()), (Bytes{1, 2, 3}));
  EXPECT_EQ(Bytes((*words)[1].begin(), (*words)[1].end()), (Bytes{4}));
  EXPECT_EQ(Bytes((*words)[2].begin(), (*words)[2].end()), (Bytes{5, 6}));
}

// Each refusal says what is wrong, in the words the player is told after "it is".
TEST(Bank, RefusesEveryMalformedLayoutSayingWhy)
{
  // Offsets within the three-word bank: header 12 bytes, table at 12, data at 36, 42 bytes long.
  // Named here: in a row of the table, clang-format 14 and 19 would lay it out differently.
  const auto text = [](Bytes& b) { b = {'h', 'i'}; };
  const Damage damages[] = {
      {"empty", [](Bytes& b) { b.clear(); }, Reason::empty},
      {"only the first bytes of the magic", [](Bytes& b) { b.resize(2); }, Reason::cutShort},
      {"shorter than a header", [](Bytes& b) { b.resize(11); }, Reason::cutShort},
      {"a WAV file in its place", [](Bytes& b) { std::memcpy(b.data(), "RIFF", 4); },
       Reason::notBank},
      {"a few bytes of text", text, Reason::notBank},
      {"unknown version", [](Bytes& b) { PutAt(b, 4, 2); }, Reason::otherVersion},
      {"no words", [](Bytes& b) { PutAt(b, 8, 0); }, Reason::damaged},
      {"count past the table", [](Bytes& b) { PutAt(b, 8, 4); }, Reason::cutShort},
      {"huge count", [](Bytes& b) { PutAt(b, 8, 0xffffffff); }, Reason::damaged},
      {"table cut short", [](Bytes& b) { b.resize(30); }, Reason::cutShort},
      {"word cut short", [](Bytes& b) { b.pop_back(); }, Reason::cutShort},
      {"word inside the table", [](Bytes& b) { PutAt(b, 12, 20); }, Reason::damaged},
      {"word past the end", [](Bytes& b) { PutAt(b, 28, 43); }, Reason::cutShort},
      {"size past the end", [](Bytes& b) { PutAt(b, 32, 3); }, Reason::cutShort},
      {"offset plus size wraps",
       [](Bytes& b) {
         PutAt(b, 28, 0xfffffff0);
         PutAt(b, 32, 0x20);
       },
       Reason::cutShort},
      {"empty word", [](Bytes& b) { PutAt(b, 20, 0); }, Reason::damaged},
      {"words sharing bytes",
       [](Bytes& b) {
         PutAt(b, 28, 36);
         PutAt(b, 32, 6);
       },
       Reason::damaged},
      {"one word listed twice",
       [](Bytes& b) {
         PutAt(b, 28, U32At(b, 12));
         PutAt(b, 32, U32At(b, 16));
       },
       Reason::damaged},
      {"the last word's first byte in the one before",
       [](Bytes& b) {
         PutAt(b, 28, U32At(b, 28) - 1);
         PutAt(b, 32, U32At(b, 32) + 1);
       },
       Reason::damaged},
      {"larger than any bank", [](Bytes& b) { b.resize(bankMaxBytes + 1); }, Reason::tooLarge},
  };
  const Bytes bank = ThreeWordBank();
  ASSERT_EQ(bank.size(), 42u);
  ExpectEachRefusedSayingWhy(
      bank, damages, [](const Bytes& b, Reason* why) { return ParseBank(b, why).has_value(); });
}

TEST(Bank, AcceptsAWordEndingExactlyAtTheEnd)
{
  Bytes bank = ThreeWordBank();
  PutAt(bank, 32, 2); // the last word already ends at byte 42; say so again explicitly
  EXPECT_TRUE(ParseBank(bank));
  // Only the table says where a word lies: the first and the last word swapped, side by side.
  PutAt(bank, 12, 40);
  // Each size moves with its offset: 40 plus 2 ends at 42, and 36 plus 3 ends at 39, where the
  // untouched middle word begins.
  PutAt(bank, 16, 2);
  PutAt(bank, 28, 36);
  PutAt(bank, 32, 3);
  auto words = ParseBank(bank);
  ASSERT_TRUE(words);
  EXPECT_EQ(Bytes((*words)[0].begin(), (*words)[0].end()), (Bytes{5, 6}));
  EXPECT_EQ(Bytes((*words)[2].begin(), (*words)[2].end()), (Bytes{1, 2, 3}));
}

} // namespace
