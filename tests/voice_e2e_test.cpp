// The real game in a folder that guess-by-ear-voice filled: it speaks the new voice, recorded by
// ALSA's file device, from the intro through every number.
#include "tests/support/alsa_devices.h"
#include "tests/support/matching.h"
#include "tests/support/processes.h"
#include "tests/support/pty_game.h"
#include "tests/support/recording.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class VoiceInTheGame : public testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_FALSE(top.empty()) << "no folder under /tmp";
  }
  TempFolder temp{"voice"};
  const fs::path& top = temp.path;
};

TEST_F(VoiceInTheGame, AGermanVoiceFromEspeakNgIsWhatTheGameSays)
{
  if (FindOnPath("espeak-ng").empty() || FindOnPath("sox").empty())
    GTEST_SKIP() << "espeak-ng or sox is not installed";
  const std::string voice = (top / "Deutsch").string();
  Program make{{GBE_VOICE_COMMAND, "--out", voice, "espeak-ng:de"}};
  make.inherit = true;
  make.out = STDOUT_FILENO;
  make.err = STDERR_FILENO;
  ASSERT_EQ(RunProgram(make, 5min), 0);
  // Not the shipped words: the game must be heard reading the new bank.
  ASSERT_NE(BankWord(voice + "/Numbers.fsb", 0), BankWord(GBE_GAME_DIR "/Numbers.fsb", 0));
  ASSERT_NE(WavFileSamples(voice + "/Intro.wav"), WavFileSamples(GBE_GAME_DIR "/Intro.wav"));

  AlsaFolder alsa;
  const std::string file = alsa.Path("played.raw");
  WriteAlsaConfig(alsa, FilePcm("recorded", file));
  RunningGame game = StartGame(AlsaEnv(alsa, "recorded"), false, voice);
  ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
  std::this_thread::sleep_for(300ms);
  std::vector<Heard> expected = StepThroughTheNumbers(game, voice);
  SendKeys(game, "q");
  ASSERT_EQ(FinishGame(game), 0);
  EXPECT_EQ(CheckHeardInOrder(FileDeviceRecording(file), expected), "");
}

} // namespace
