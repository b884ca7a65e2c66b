// The real program on an ALSA device that plays in real time, as a card does: ALSA's pulse
// plug-in at a private PulseAudio, whose monitor records what was heard sample for sample. Here
// the game reaches ALSA alone (AUDIODEV), so what is tested is its own ALSA driver: each word
// cut off by the next at once, the win cue played out before its text.
#include "tests/support/alsa_devices.h"
#include "tests/support/last_sound_check.h"
#include "tests/support/pty_game.h"
#include "tests/support/recording.h"
#include "tests/support/sound_servers.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

const std::string gameDir = GBE_GAME_DIR;

class GameAudio : public testing::Test {
protected:
  void SetUp() override
  {
    if (std::string missing = MissingPrograms(ServerKind::PulseAudio); !missing.empty())
      GTEST_SKIP() << "not installed: " << missing;
    std::string why;
    server = StartServer(ServerKind::PulseAudio, why);
    ASSERT_TRUE(server) << why;
    WriteAlsaConfig(alsa, PulsePcm("card", server->socket));
    recording = StartRecording(*server, why);
    ASSERT_TRUE(recording) << why;
  }

  RunningGame Start()
  {
    Env env = server->clientEnv;
    for (const auto& setting : AlsaEnv(alsa, "card"))
      env.push_back(setting);
    return StartGame(env);
  }

  std::unique_ptr<SoundServer> server;
  AlsaFolder alsa;
  std::unique_ptr<MonitorRecording> recording;
};

TEST_F(GameAudio, IntroUntilTheFirstNumberThenEachWordInKeyOrder)
{
  RunningGame game = Start();
  ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
  std::this_thread::sleep_for(300ms);
  std::vector<Heard> expected = StepThroughTheNumbers(game, gameDir);
  // At the top the key repeats twenty: one word, heard whole, and nothing after it.
  Press(game, 'i', 1200ms);
  expected.push_back(WordHeard(gameDir, 20, true));
  SendKeys(game, "q");
  ExpectCleanExit(FinishGame(game));
  EXPECT_EQ(game.errors, "");
  EXPECT_EQ(CheckHeardOnServer(*server, StopRecording(*recording), expected), "");
}

TEST_F(GameAudio, TheWinCueIsHeardToItsEndBeforeItsText)
{
  RunningGame game = Start();
  ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
  std::string expectedText = OnTerminal(instructions);
  PlayToWin(game, expectedText);
  Samples atText = RecordedSoFar(*recording);
  auto textAfter = Clock::now() - game.lastKeyAt;
  ExpectCleanExit(FinishGame(game));
  EXPECT_EQ(game.output, expectedText);

  // The recording ends with the whole win cue and then silence.
  Heard win = CueHeard(gameDir, "Congratulations.wav", true);
  Samples all = StopRecording(*recording);
  std::size_t at = notFound;
  EXPECT_EQ(CheckEndsWith(*server, all, win, at), "");
  ASSERT_NE(at, notFound);
  // What the recorder had by the time the text came, give or take what it still buffered.
  constexpr std::size_t recorderLag = 22050 / 10;
  EXPECT_GE(atText.size() + recorderLag, at + win.samples.size())
      << "the text came before the cue had been played";
  auto cueLength = std::chrono::milliseconds(win.samples.size() * 1000 / 22050);
  EXPECT_LE(textAfter, cueLength + 600ms) << "the wait went on past the cue";
}

} // namespace
