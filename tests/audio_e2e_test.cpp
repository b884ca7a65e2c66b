// The real program with SDL's disk driver: what it plays arrives in a file, sample for sample.
#include "tests/pty_game.h"
#include "tests/recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string gameDir = GBE_GAME_DIR;

std::string RecordingPath(const char* name)
{
  return (std::filesystem::temp_directory_path() /
          ("gbe-" + std::to_string(getpid()) + "-" + name + ".raw"))
      .string();
}

Env DiskDriver(const std::string& file)
{
  return {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", file}};
}

TEST(GameAudio, IntroUntilTheFirstNumberThenEachWordInKeyOrder)
{
  const std::string file = RecordingPath("words");
  RunningGame game = StartGame(DiskDriver(file));
  ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
  std::this_thread::sleep_for(300ms);
  std::vector<Heard> expected = StepThroughTheNumbers(game, gameDir);
  // At the top the key repeats twenty: one word, heard whole, and nothing after it.
  Press(game, 'i', 1200ms);
  expected.push_back(WordHeard(gameDir, 20, true));
  SendKeys(game, "q");
  ASSERT_EQ(FinishGame(game), 0);

  EXPECT_EQ(CheckHeardInOrder(RawFileSamples(file), expected), "");
  std::filesystem::remove(file);
}

TEST(GameAudio, TheWinCueIsHeardToItsEndBeforeItsText)
{
  const std::string file = RecordingPath("win");
  RunningGame game = StartGame(DiskDriver(file));
  ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
  std::string expectedText = OnTerminal(instructions);
  PlayToWin(game, expectedText);
  // How far the recording had got when the text appeared. The driver writes through a stdio
  // buffer, so the file may lag what was played by up to that buffer.
  auto recordedAtText = static_cast<std::size_t>(std::filesystem::file_size(file) / 2);
  constexpr std::size_t fileLag = 4096 / 2;
  auto textAfter = Clock::now() - game.lastKeyAt;
  ASSERT_EQ(FinishGame(game), 0);
  EXPECT_EQ(game.output, expectedText);

  // The recording ends with the whole win cue and then silence.
  Heard win = CueHeard(gameDir, "Congratulations.wav", true);
  Samples rec = RawFileSamples(file);
  std::size_t cueStart = rec.size();
  for (std::size_t start = 0; start + win.samples.size() <= rec.size(); start += periodFrames) {
    auto at = rec.begin() + static_cast<long>(start);
    if (std::equal(win.samples.begin(), win.samples.begin() + periodFrames, at) &&
        CheckHeardInOrder(Samples(at, rec.end()), {win}).empty()) {
      cueStart = start;
      break;
    }
  }
  ASSERT_LT(cueStart, rec.size()) << "the win cue was not heard to its end, last of all";
  EXPECT_GE(recordedAtText + fileLag, cueStart + win.samples.size())
      << "the text appeared before the cue had been played";
  auto cueLength = std::chrono::milliseconds(win.samples.size() * 1000 / 22050);
  EXPECT_LE(textAfter, cueLength + 600ms) << "the wait went on past the cue";
  std::filesystem::remove(file);
}

} // namespace
