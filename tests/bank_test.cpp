#include "audio/bank.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using Bytes = std::vector<std::uint8_t>;

void PutU32(Bytes& b, std::size_t at, std::uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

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

TEST(Bank, RefusesEveryMalformedLayout)
{
  // Offsets within the three-word bank: header 12 bytes, table at 12, data at 36, 42 bytes long.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  };
  const Case cases[] = {
      {"empty", [](Bytes& b) { b.clear(); }},
      {"shorter than a header", [](Bytes& b) { b.resize(11); }},
      {"wrong magic", [](Bytes& b) { b[0] = 'X'; }},
      {"unknown version", [](Bytes& b) { PutU32(b, 4, 2); }},
      {"no words", [](Bytes& b) { PutU32(b, 8, 0); }},
      {"count past the table", [](Bytes& b) { PutU32(b, 8, 4); }},
      {"huge count", [](Bytes& b) { PutU32(b, 8, 0xffffffff); }},
      {"table cut short", [](Bytes& b) { b.resize(30); }},
      {"word cut short", [](Bytes& b) { b.pop_back(); }},
      {"word inside the table", [](Bytes& b) { PutU32(b, 12, 20); }},
      {"word past the end", [](Bytes& b) { PutU32(b, 28, 43); }},
      {"size past the end", [](Bytes& b) { PutU32(b, 32, 3); }},
      {"offset plus size wraps",
       [](Bytes& b) {
         PutU32(b, 28, 0xfffffff0);
         PutU32(b, 32, 0x20);
       }},
      {"empty word", [](Bytes& b) { PutU32(b, 20, 0); }},
      {"larger than any bank", [](Bytes& b) { b.resize(bankMaxBytes + 1); }},
  };
  for (const Case& c : cases) {
    Bytes bank = ThreeWordBank();
    ASSERT_EQ(bank.size(), 42u);
    c.damage(bank);
    EXPECT_FALSE(ParseBank(bank)) << c.what;
  }
}

TEST(Bank, AcceptsAWordEndingExactlyAtTheEnd)
{
  Bytes bank = ThreeWordBank();
  PutU32(bank, 32, 2); // the last word already ends at byte 42; say so again explicitly
  EXPECT_TRUE(ParseBank(bank));
  PutU32(bank, 28, 36); // and words may share bytes
  PutU32(bank, 32, 6);
  EXPECT_TRUE(ParseBank(bank));
}

} // namespace
