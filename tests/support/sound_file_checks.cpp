/*
 * Checks which files a sound layer accepts as a bank or a cue. Good files copied from the game's
 * folder, and damaged or oversized ones made beside them, are gathered into one table of commands
 * and expected answers. The layer is asked only once the table is complete, so every file is in
 * place by then.
 */
#include "tests/support/sound_file_checks.h"

#include "tests/support/bank_bytes.h"
#include "tests/support/hostile_banks.h"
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
  const FileBytes bank = ReadFileBytes(layer.gameDir + "/Numbers.fsb");
  std::ofstream(dir / "good.fsb", std::ios::binary) << bank;
  fs::copy_file(layer.gameDir + "/Intro.wav", dir / "good.wav");

  struct Case {
    const char* command;
    const char* file;
    const char* expected;
  };
  // The two accepted rows guard the rest: a layer that refused everything would fail on them. The
  // last row hands an intact bank to the cue loader, which must refuse it for its format.
  std::vector<Case> cases = {
      {"open", "good.fsb", "accepted"},   {"load", "good.wav", "accepted"},
      {"open", "missing.fsb", "refused"}, {"load", "missing.wav", "refused"},
      {"load", "folder.wav", "refused"},  {"load", "good.fsb", "refused"},
  };
  for (const DamagedBank& damaged : DamagedBanks(bank)) {
    // An empty file would prove nothing about the damage it is named for.
    ASSERT_FALSE(damaged.bytes.empty()) << damaged.file;
    std::ofstream(dir / damaged.file, std::ios::binary) << damaged.bytes;
    cases.push_back({"open", damaged.file, "refused"});
  }
  // Good words, but more sound than the game could play: one word of over four seconds, and a
  // bank whose one word fills every entry of its table.
  for (auto [file, hostile] : {std::pair{"long-word.fsb", BankOf(23, EightBitWav(4000, 16100))},
                               std::pair{"overlapping.fsb", OverlappingBank(23, 8000)}}) {
    std::ofstream(dir / file, std::ios::binary) << FileBytes(hostile.begin(), hostile.end());
    cases.push_back({"open", file, "refused"});
  }
  // A wrong answer does not end the loop, so one run reports each file that was judged wrongly.
  for (const Case& c : cases)
    EXPECT_EQ(layer.answer(c.command, dir.string(), c.file), c.expected)
        << c.command << " " << c.file;
}

} // namespace
