/*
 * Fills a temporary folder with good, damaged and oversized files made from the game's own, lists
 * each with the command and the answer expected, and only then puts the whole list to the layer.
 * The two good files must be accepted, so a layer that refuses everything fails too.
 */
#include "tests/shared/sound_file_checks.h"

#include "tests/support/bytes.h"
#include "tests/support/sound_bytes.h"
#include "tests/support/temp_folder.h"

#include <filesystem>
#include <fstream>
#include <vector>

std::string LayerName(const testing::TestParamInfo<SoundLayer>& info)
{
  return info.param.name;
}

void PrintTo(const SoundLayer& layer, std::ostream* os)
{
  *os << layer.name;
}

namespace {

namespace fs = std::filesystem;

TEST_P(SoundLayerFiles, ADamagedBankOrCueOrAFolderIsRefused)
{
  const SoundLayer& layer = GetParam();
  TempFolder temp{"files"};
  ASSERT_FALSE(temp.path.empty()) << "no folder under /tmp";
  const fs::path& dir = temp.path;
  fs::create_directory(dir / "folder.wav");
  const Bytes bank = ReadBytes(layer.gameDir + "/Numbers.fsb");
  ASSERT_TRUE(WriteBytes(dir / "good.fsb", bank));
  fs::copy_file(layer.gameDir + "/Intro.wav", dir / "good.wav");

  struct Case {
    const char* command;
    const char* file;
    const char* expected;
  };
  // The last entry loads the intact bank as a cue: a file good for one command must still be
  // refused by the other.
  std::vector<Case> cases = {
      {"open", "good.fsb", "accepted"},   {"load", "good.wav", "accepted"},
      {"open", "missing.fsb", "refused"}, {"load", "missing.wav", "refused"},
      {"load", "folder.wav", "refused"},  {"load", "good.fsb", "refused"},
  };
  for (const Damage& d : BankDamages()) {
    Bytes damaged = bank;
    d.damage(damaged);
    ASSERT_NE(damaged, bank) << d.what << ": the game's bank is not as the damage expects";
    // The damage's description is also its file name, so it must be unique and hold no slash; a
    // repeated one would overwrite the earlier file.
    ASSERT_TRUE(WriteBytes(dir / d.what, damaged));
    cases.push_back({"open", d.what, "refused"});
  }
  // Good words, but more sound than the game could play: one word of over four seconds, and a
  // bank whose one word fills every entry of its table.
  for (auto [file, hostile] : {std::pair{"long-word.fsb", BankOf(23, EightBitWav(4000, 16100))},
                               std::pair{"overlapping.fsb", OverlappingBank(23, 8000)}}) {
    ASSERT_TRUE(WriteBytes(dir / file, hostile));
    cases.push_back({"open", file, "refused"});
  }
  for (const Case& c : cases)
    EXPECT_EQ(layer.answer(c.command, dir.string(), c.file), c.expected)
        << c.command << " " << c.file;
}

} // namespace
