// The game on a machine without a sound server: its own ALSA driver. An ALSA configuration of
// the test's own stands in for the sound card, so that the machine's own cards, or its lack of
// them, play no part: its default device writes what it is given to a file, or cannot be opened
// at all. No server is reachable, as on a console without one.
#include "tests/shared/game_audio_checks.h"
#include "tests/shared/game_expectations.h"
#include "tests/support/alsa_devices.h"
#include "tests/support/matching.h"
#include "tests/support/pty_game.h"
#include "tests/support/recording.h"
#include "tests/support/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

const std::string gameDir = GBE_GAME_DIR;

// ALSA's file device as the card: every clip the game handed to its ALSA driver, sample for
// sample. It takes each clip whole at once, so a word cut off by a key is recorded whole, and so
// is a win cue whose wait ended early (the paced devices of the server tests show that): what
// shows here is the order, each sound from its first sample, nothing between them, and a wait
// that went on past the cue.
GameBackend OnAFileDevice()
{
  return {.name = "FileDevice",
          .gameDir = gameDir,
          .start =
              [](DeviceRecording& recording, std::string& why) {
                auto alsa = std::make_shared<AlsaFolder>();
                if (alsa->dir.empty()) {
                  why = "no folder under /tmp";
                  return RunningGame();
                }
                const std::string file = alsa->Path("played.raw");
                WriteAlsaConfig(*alsa, FilePcm("recorded", file));
                recording.device = alsa;
                recording.soFar = [file] { return FileDeviceRecording(file); };
                recording.takenNow = [file] { return FileDeviceRecording(file).size(); };
                recording.stop = recording.soFar;
                recording.check = [](const Samples& rec, const std::vector<Heard>& sounds) {
                  return CheckHeardInOrder(rec, sounds);
                };
                return StartGame(AlsaEnv(*alsa, "recorded"));
              },
          .readyForKeys = [](RunningGame& game) { return WaitForOutput(game, "Tries: 0"); }};
}

INSTANTIATE_TEST_SUITE_P(, GameAudio, testing::Values(OnAFileDevice()), GameBackendName);

bool HoldsFile(pid_t pid, const std::string& file)
{
  return std::ranges::any_of(MeasureProcess(pid).openFiles, [&](const std::string& fd) {
    return fd.find(file) != std::string::npos;
  });
}

TEST(WithoutASoundServer, ADeviceBusyAtStartIsTriedAgainAndHeardOnceFree)
{
  AlsaFolder alsa;
  const std::string file = alsa.Path("played.raw");
  WriteAlsaConfig(alsa, MissingPcm("!default"));
  RunningGame game = StartGame(AlsaEnv(alsa, ""));
  ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
  Press(game, 'i', 300ms);
  // The device comes free; the game finds it by itself, and the next key is heard.
  WriteAlsaConfig(alsa, FilePcm("!default", file));
  std::this_thread::sleep_for(2500ms);
  Press(game, 'i', 1000ms);
  SendKeys(game, "q");
  ExpectCleanExit(FinishGame(game));
  EXPECT_EQ(game.output, OnTerminal(instructions + CountLines(0, 3)));

  std::vector<std::string> errors = Lines(game.errors);
  ASSERT_EQ(errors.size(), 2u) << game.errors;
  EXPECT_EQ(errors[0].rfind("guess-by-ear: no sound: ", 0), 0u) << errors[0];
  EXPECT_EQ(errors[1], "guess-by-ear: sound is back");
  EXPECT_TRUE(Contains(FileDeviceRecording(file), WordHeard(gameDir, 3).samples));
}

// This device takes a clip faster than real time, so how soon after a cut-off sound the device
// goes is checked on the sound layer alone, at a device paced in real time; here, that the game
// lets go of an ALSA device at all.
TEST(WithoutASoundServer, TheDeviceIsLetGoOnceNothingPlays)
{
  AlsaFolder alsa;
  const std::string file = alsa.Path("played.raw");
  WriteAlsaConfig(alsa, FilePcm("!default", file));
  RunningGame game = StartGame(AlsaEnv(alsa, ""));
  ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
  std::this_thread::sleep_for(300ms);
  Press(game, 'i', 0ms);
  auto WaitUntilHeld = [&](bool wanted) {
    auto deadline = Clock::now() + 1s;
    while (HoldsFile(game.pid, file) != wanted && Clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    return HoldsFile(game.pid, file) == wanted;
  };
  EXPECT_TRUE(WaitUntilHeld(true)) << "the word was not played";
  EXPECT_TRUE(WaitUntilHeld(false)) << "the device is still held";
  SendKeys(game, "q");
  ExpectCleanExit(FinishGame(game));
  EXPECT_TRUE(Contains(FileDeviceRecording(file), WordHeard(gameDir, 2).samples));
  EXPECT_EQ(game.errors, "");
}

// ALSA's library has a line of its own for each failure on the way (eight on a machine without
// a card); the player hears the game's one line only, whether the game chose ALSA's default
// device itself or was given one by name.
TEST(WithoutASoundServer, NoDeviceAtAllIsSaidInOneLine)
{
  AlsaFolder alsa;
  WriteAlsaConfig(alsa, MissingPcm("!default"));
  // What was tried, why it failed, and what the player can do.
  struct Case {
    const char* device;
    const char* line;
  };
  const Case cases[] = {
      {"", "guess-by-ear: no sound: no sound server was found, and ALSA's default device cannot be "
           "used (Invalid argument); playing on in text (start PulseAudio or PipeWire, or name a "
           "device in AUDIODEV)"},
      // The device is there in the configuration, its card is not: alsa-lib's own reason.
      {"default", "guess-by-ear: no sound: the device default, which AUDIODEV names, cannot be "
                  "used (Invalid argument); playing on in text"},
  };
  for (const auto& [device, line] : cases) {
    SCOPED_TRACE(*device ? device : "the game's own choice");
    RunningGame game = StartGame(AlsaEnv(alsa, device), true);
    SendKeys(game, losingKeys);
    ExpectCleanExit(FinishGame(game));
    EXPECT_EQ(game.output, LossTranscript());
    std::vector<std::string> errors = Lines(game.errors);
    ASSERT_EQ(errors.size(), 1u) << game.errors;
    EXPECT_EQ(errors[0], line);
  }
}

} // namespace
