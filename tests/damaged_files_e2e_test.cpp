// Each of the six sound files missing or damaged in a copy of the game's folder: the game plays
// the same scripted loss, prints exactly the same bytes and ends with status 0, and names the
// file on standard error in one line, once, with why and what follows. The fixtures are made
// here from the real files.
#include "audio/formats/reasons.h"
#include "tests/shared/game_expectations.h"
#include "tests/support/alsa_devices.h"
#include "tests/support/bytes.h"
#include "tests/support/damage.h"
#include "tests/support/matching.h"
#include "tests/support/pty_game.h"
#include "tests/support/recording.h"
#include "tests/support/sound_bytes.h"
#include "tests/support/sound_files.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t nobody = 65534;

bool IsBank(const fs::path& file)
{
  return file.extension() == ".fsb";
}

// Makes the header promise more than the file holds: the WAV's data chunk, or the bank's last
// word, grows past the end of the file.
void ClaimMore(Bytes& b, bool bank)
{
  if (bank) {
    std::size_t lastSize = TableEntry(U32At(b, 8) - 1) + 4;
    PutAt(b, lastSize, U32At(b, lastSize) + 1000);
    return;
  }
  std::size_t data = FindTag(b, "data", 12);
  ASSERT_LT(data, b.size());
  PutAt(b, data + 4, static_cast<std::uint32_t>(b.size()));
}

// Gives the WAV, or the bank's eighth word, a sample format the game does not play (ADPCM).
void Unplayable(Bytes& b, bool bank)
{
  std::size_t wav = bank ? WordAt(b, 7) : 0;
  ASSERT_TRUE(TagAt(b, wav + 12, "fmt "));
  b[wav + 20] = 2;
}

// A damage to the file's bytes, or the file replaced by what is no sound file at all.
struct Fault {
  Damage bytes; // nothing to damage where the file is replaced
  std::function<void(const fs::path&)> replace = nullptr;
  bool unreadable = false;
  bool inAWord = false; // in the bank, the fault is in its eighth word
};

// The faults made to the file, a cue or the bank.
std::vector<Fault> FaultsOf(bool bank)
{
  const auto replaced = [](const char* what, std::function<void(const fs::path&)> replace,
                           Reason why, bool unreadable = false) {
    return Fault{{what, nullptr, why}, std::move(replace), unreadable};
  };
  return {
      {{"intact", [](Bytes&) {}, std::nullopt}},
      replaced(
          "missing", [](const fs::path& f) { fs::remove(f); }, Reason::missing),
      {{"empty", [](Bytes& b) { b.clear(); }, Reason::empty}},
      // Inside the WAV's format chunk, or the bank's table.
      {{"cut_in_header", [](Bytes& b) { b.resize(30); }, Reason::cutShort}},
      {{"cut_in_data", [](Bytes& b) { b.resize(b.size() / 2); }, Reason::cutShort}},
      {{"claims_more_than_it_holds", [bank](Bytes& b) { ClaimMore(b, bank); }, Reason::cutShort}},
      {{"unplayable_format", [bank](Bytes& b) { Unplayable(b, bank); }, Reason::sampleFormat},
       nullptr,
       false,
       true},
      replaced(
          "directory",
          [](const fs::path& f) {
            fs::remove(f);
            fs::create_directory(f);
          },
          Reason::notOrdinaryFile),
      replaced(
          "fifo",
          [](const fs::path& f) {
            fs::remove(f);
            ASSERT_EQ(mkfifo(f.c_str(), 0644), 0);
          },
          Reason::notOrdinaryFile),
      replaced(
          "symlink_loop",
          [](const fs::path& f) {
            fs::remove(f);
            fs::create_symlink(f.filename(), f);
          },
          Reason::unreadable),
      replaced(
          "unreadable", [](const fs::path& f) { fs::permissions(f, fs::perms::none); },
          Reason::unreadable, true),
  };
}

// The one line the game writes on standard error for this file and damage: its sentence written
// out here rather than built the way the game builds it, the reason's words from the game's one
// table of them.
std::string ExpectedErrors(const char* file, const Fault& fault)
{
  const std::optional<Reason>& why = fault.bytes.why;
  if (!why)
    return "";
  bool bank = IsBank(file);
  std::string line = "guess-by-ear: " + std::string(file);
  if (*why == Reason::missing)
    line += " is missing";
  else
    line += std::string(" cannot be used (") + (bank && fault.inAWord ? "its word 8" : "it") +
            " is " + ReasonWords(*why) + ")";
  line += bank ? "; numbers will not be spoken" : "; that sound will not be played";
  return line + "\n";
}

struct Fixture {
  const char* file;
  Fault fault;
};

void PrintTo(const Fixture& fixture, std::ostream* os)
{
  *os << fixture.file << ", " << fixture.fault.bytes.what;
}

std::vector<Fixture> AllFixtures()
{
  std::vector<Fixture> all;
  for (const char* file : soundFiles)
    for (const Fault& f : FaultsOf(IsBank(file)))
      all.push_back({file, f});
  return all;
}

std::string FixtureName(const testing::TestParamInfo<Fixture>& info)
{
  std::string file = info.param.file;
  file = file.substr(0, file.find('.'));
  return file + "_" + info.param.fault.bytes.what;
}

class DamagedFile : public testing::TestWithParam<Fixture> {
protected:
  void SetUp() override
  {
    ASSERT_FALSE(top.empty()) << "no folder under /tmp";
    folder = top / "game";
    fs::create_directory(folder);
    CopySoundFiles(GBE_GAME_DIR, folder);
    const Fixture& fixture = GetParam();
    fs::path target = folder / fixture.file;
    if (fixture.fault.replace) {
      fixture.fault.replace(target);
    } else {
      Bytes bytes = ReadBytes(target);
      fixture.fault.bytes.damage(bytes);
      ASSERT_TRUE(WriteBytes(target, bytes)) << target;
    }
    // Permissions do not stop root from reading, so as root the game runs as nobody, who may
    // read the other files and write its recording here. The program is copied here too: the
    // checkout may lie in a folder nobody cannot enter, such as root's home.
    if (fixture.fault.unreadable && geteuid() == 0) {
      options.user = nobody;
      fs::copy_file(fs::path(GBE_GAME_DIR) / "guess-by-ear", top / "guess-by-ear");
      options.command = {(top / "guess-by-ear").string()};
      fs::permissions(top, fs::perms::all);
      fs::permissions(folder, fs::perms::all);
    }
  }

  TempFolder temp{"damaged"};
  const fs::path& top = temp.path;
  fs::path folder;
  StartOptions options;
};

// Nineteen steps up, a pause in which the word for twenty begins to sound, then five wrong
// guesses: the loss, whatever the target.
TEST_P(DamagedFile, TheGamePlaysOnWithTheSameTextAndStatusAndNamesTheFileOnce)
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
  // Asked for at every guess or every number, the file is still named only once.
  EXPECT_EQ(game.errors, ExpectedErrors(GetParam().file, GetParam().fault));

  // A bank that cannot be read leaves every number silent; the intact one says twenty.
  if (IsBank(GetParam().file)) {
    Samples played = FileDeviceRecording(recording);
    const std::string bank = GBE_GAME_DIR "/Numbers.fsb";
    bool intact = !GetParam().fault.bytes.why;
    EXPECT_EQ(Contains(played, BankWord(bank, 19)), intact) << "the word for twenty";
    for (int word = 0; word < 23 && !intact; ++word)
      EXPECT_FALSE(Contains(played, BankWord(bank, word))) << "word " << word << " was heard";
  }
}

INSTANTIATE_TEST_SUITE_P(EachSoundFile, DamagedFile, testing::ValuesIn(AllFixtures()), FixtureName);

// More than one file at fault at once: an empty folder, and a few faults among good files.
class SoundFolder : public testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_FALSE(folder.empty()) << "no folder under /tmp";
  }

  // The scripted loss, with its text and status as ever; what it said on standard error.
  std::string PlayLoss()
  {
    RunningGame game = StartGame({}, true, folder.string());
    SendKeys(game, losingKeys);
    CloseInput(game);
    ExpectCleanExit(FinishGame(game));
    EXPECT_EQ(game.output, LossTranscript());
    return game.errors;
  }

  TempFolder temp{"folder"};
  const fs::path& folder = temp.path;
};

// Started in the wrong folder: one line, not six, and the player still hears which files the
// game looked for.
TEST_F(SoundFolder, WithNoSoundFileAtAllOneLineNamesThemAll)
{
  EXPECT_EQ(PlayLoss(), "guess-by-ear: no sound files here (Intro.wav, TooLow.wav, TooHigh.wav, "
                        "Congratulations.wav, YouLost.wav, Numbers.fsb); playing on in text\n");
}

TEST_F(SoundFolder, FaultsAmongGoodFilesAreToldOneLineEach)
{
  CopySoundFiles(GBE_GAME_DIR, folder, {"Intro.wav", "TooHigh.wav"});
  std::ofstream(folder / "YouLost.wav", std::ios::trunc).flush();
  fs::resize_file(folder / "Numbers.fsb", 100);
  EXPECT_EQ(
      PlayLoss(),
      "guess-by-ear: Intro.wav is missing; that sound will not be played\n"
      "guess-by-ear: TooHigh.wav is missing; that sound will not be played\n"
      "guess-by-ear: YouLost.wav cannot be used (it is empty); that sound will not be played\n"
      "guess-by-ear: Numbers.fsb cannot be used (it is cut short); numbers will not be "
      "spoken\n");
}

// Each cue within its own bound or past it: a few seconds for the feedback, fifteen for the
// intro and the endings, and at a rate above 48 kHz as many frames as those seconds hold there.
// One past its bound is refused from its header as too long, the rest play.
TEST_F(SoundFolder, ACueLongerThanItsBoundIsRefusedAsTooLong)
{
  std::filesystem::copy_file(GBE_GAME_DIR "/Numbers.fsb", folder / "Numbers.fsb");
  struct Cue {
    const char* name;
    std::uint32_t rate;
    double seconds;
  };
  const Cue cues[] = {
      {"Intro.wav", 22050, 15.5},           {"TooLow.wav", 22050, 3.9}, {"TooHigh.wav", 8000, 4.2},
      {"Congratulations.wav", 44100, 14.5}, {"YouLost.wav", 192000, 4},
  };
  for (const Cue& c : cues) {
    ASSERT_TRUE(WriteBytes(folder / c.name,
                           EightBitWav(c.rate, static_cast<std::size_t>(c.rate * c.seconds))));
  }
  EXPECT_EQ(PlayLoss(),
            "guess-by-ear: Intro.wav cannot be used (it is too long); that sound will not be "
            "played\n"
            "guess-by-ear: TooHigh.wav cannot be used (it is too long); that sound will not be "
            "played\n"
            "guess-by-ear: YouLost.wav cannot be used (it is too long); that sound will not be "
            "played\n");
}

} // namespace
