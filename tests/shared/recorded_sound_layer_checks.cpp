/*
 * Joins the samples of a sentence's words with nothing between them, then has the backend play
 * those words and compare its recording with the joined sound, heard whole.
 */
#include "tests/shared/recorded_sound_layer_checks.h"

std::string BackendName(const testing::TestParamInfo<SoundBackend>& info)
{
  return info.param.name;
}

void PrintTo(const SoundBackend& backend, std::ostream* os)
{
  *os << backend.name;
}

namespace {

TEST_P(RecordedSoundLayer, ASentencePlaysItsWordsBackToBack)
{
  const SoundBackend& backend = GetParam();
  if (std::string missing = backend.missing(); !missing.empty())
    GTEST_SKIP() << "not installed: " << missing;
  struct Sentence {
    const char* name;
    std::vector<int> words;
  };
  // Words are numbered from zero in the bank: 0 is one, 8 is nine, 19 is twenty, 22 is fifty.
  const Sentence sentences[] = {{"twenty one", {19, 0}}, {"fifty nine", {22, 8}}};
  for (const Sentence& s : sentences) {
    Samples joined;
    for (int word : s.words) {
      Samples samples = BankWord(backend.bankPath, word);
      joined.insert(joined.end(), samples.begin(), samples.end());
    }
    EXPECT_EQ(backend.playSentence(s.words, {s.name, joined, true}), "") << s.name;
  }
}

} // namespace
