// Each of the six sound files missing or damaged in a copy of the game's folder: the game plays
// the same scripted loss, prints exactly the same bytes and ends with status 0. The fixtures are
// made here from the real files.
#include "tests/alsa_devices.h"
#include "tests/pty_game.h"
#include "tests/recording.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::string;

const char* const soundFiles[] = {"Intro.wav",           "TooLow.wav",  "TooHigh.wav",
                                  "Congratulations.wav", "YouLost.wav", "Numbers.fsb"};
constexpr uid_t nobody = 65534;

std::uint32_t U32At(const Bytes& b, std::size_t at)
{
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

void PutU32At(Bytes& b, std::size_t at, std::uint32_t v)
{
  for (std::size_t i = 0; i < 4; ++i)
    b[at + i] = static_cast<char>(v >> (8 * i));
}

bool IsBank(const fs::path& file)
{
  return file.extension() == ".fsb";
}

// Makes the header promise more than the file holds: the WAV's data chunk, or the bank's last
// word, grows past the end of the file.
void ClaimMore(Bytes& b, bool bank)
{
  if (bank) {
    std::size_t lastSize = 12 + 8 * (U32At(b, 8) - 1) + 4;
    PutU32At(b, lastSize, U32At(b, lastSize) + 1000);
    return;
  }
  std::size_t data = b.find("data", 12);
  ASSERT_NE(data, Bytes::npos);
  PutU32At(b, data + 4, static_cast<std::uint32_t>(b.size()));
}

struct Damage {
  const char* name;
  // Rewrites the file's bytes; ignored by the damages that replace the file itself.
  std::function<void(Bytes&, bool bank)> rewrite;
  std::function<void(const fs::path&)> replace;
  bool unreadable = false;
};

const Damage damages[] = {
    {"intact", [](Bytes&, bool) {}, nullptr},
    {"missing", nullptr, [](const fs::path& f) { fs::remove(f); }},
    {"empty", [](Bytes& b, bool) { b.clear(); }, nullptr},
    // Inside the WAV's format chunk, or the bank's table.
    {"cut_in_header", [](Bytes& b, bool) { b.resize(30); }, nullptr},
    {"cut_in_data", [](Bytes& b, bool) { b.resize(b.size() / 2); }, nullptr},
    {"claims_more_than_it_holds", ClaimMore, nullptr},
    {"directory", nullptr,
     [](const fs::path& f) {
       fs::remove(f);
       fs::create_directory(f);
     }},
    {"fifo", nullptr,
     [](const fs::path& f) {
       fs::remove(f);
       ASSERT_EQ(mkfifo(f.c_str(), 0644), 0);
     }},
    {"symlink_loop", nullptr,
     [](const fs::path& f) {
       fs::remove(f);
       fs::create_symlink(f.filename(), f);
     }},
    {"unreadable", nullptr, [](const fs::path& f) { fs::permissions(f, fs::perms::none); }, true},
};

struct Fixture {
  const char* file;
  const Damage* damage;
};

void PrintTo(const Fixture& fixture, std::ostream* os)
{
  *os << fixture.file << ", " << fixture.damage->name;
}

std::vector<Fixture> AllFixtures()
{
  std::vector<Fixture> all;
  for (const char* file : soundFiles)
    for (const Damage& d : damages)
      all.push_back({file, &d});
  return all;
}

std::string FixtureName(const testing::TestParamInfo<Fixture>& info)
{
  std::string file = info.param.file;
  file = file.substr(0, file.find('.'));
  return file + "_" + info.param.damage->name;
}

class DamagedFile : public testing::TestWithParam<Fixture> {
protected:
  void SetUp() override
  {
    char dirTemplate[] = "/tmp/gbe-damaged-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    top = dirTemplate;
    folder = top / "game";
    fs::create_directory(folder);
    for (const char* f : soundFiles)
      fs::copy_file(fs::path(GBE_GAME_DIR) / f, folder / f);
    const Fixture& fixture = GetParam();
    fs::path target = folder / fixture.file;
    if (fixture.damage->rewrite) {
      Bytes bytes;
      {
        std::ifstream in(target, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      fixture.damage->rewrite(bytes, IsBank(target));
      std::ofstream(target, std::ios::binary | std::ios::trunc) << bytes;
    } else {
      fixture.damage->replace(target);
    }
    // Permissions do not stop root from reading, so as root the game runs as nobody, who may
    // read the other files and write its recording here. The program is copied here too: the
    // checkout may lie in a folder nobody cannot enter, such as root's home.
    if (fixture.damage->unreadable && geteuid() == 0) {
      options.user = nobody;
      fs::copy_file(fs::path(GBE_GAME_DIR) / "guess-by-ear", top / "guess-by-ear");
      options.command = {(top / "guess-by-ear").string()};
      fs::permissions(top, fs::perms::all);
      fs::permissions(folder, fs::perms::all);
    }
  }

  void TearDown() override
  {
    std::error_code ignored;
    fs::remove_all(top, ignored);
  }

  fs::path top, folder;
  StartOptions options;
};

// Nineteen steps up, a pause in which the word for twenty begins to sound, then five wrong
// guesses: the loss, whatever the target.
TEST_P(DamagedFile, TheGamePlaysOnSilentlyWithTheSameTextAndStatus)
{
  AlsaFolder alsa;
  const std::string recording = alsa.Path("played.raw");
  WriteAlsaConfig(alsa, FilePcm("recorded", recording));
  RunningGame game = StartGame(AlsaEnv(alsa, "recorded"), true, folder.string(), options);
  SendKeys(game, std::string(19, 'i'));
  ASSERT_TRUE(WaitForOutput(game, instructions + CountLines(0, 20)));
  std::this_thread::sleep_for(300ms);
  SendKeys(game, "     ");
  CloseInput(game);
  int status = FinishGame(game);
  if (options.user != 0 && WIFEXITED(status) && WEXITSTATUS(status) >= 125)
    GTEST_SKIP() << "cannot run the game as nobody from here, and as root every file is readable";
  ExpectCleanExit(status);
  EXPECT_EQ(game.output, LossTranscript());

  // A bank that cannot be read leaves every number silent; the intact one says twenty.
  if (IsBank(GetParam().file)) {
    Samples played = FileDeviceRecording(recording);
    const std::string bank = GBE_GAME_DIR "/Numbers.fsb";
    bool intact = std::string(GetParam().damage->name) == "intact";
    EXPECT_EQ(Contains(played, BankWord(bank, 19)), intact) << "the word for twenty";
    for (int word = 0; word < 23 && !intact; ++word)
      EXPECT_FALSE(Contains(played, BankWord(bank, word))) << "word " << word << " was heard";
  }
}

INSTANTIATE_TEST_SUITE_P(EachSoundFile, DamagedFile, testing::ValuesIn(AllFixtures()), FixtureName);

} // namespace
