#include "tests/shared/game_audio_checks.h"

#include "tests/shared/game_expectations.h"

#include "tests/support/matching.h"

#include <algorithm>
#include <thread>

std::string GameBackendName(const testing::TestParamInfo<GameBackend>& info)
{
  return info.param.name;
}

void PrintTo(const GameBackend& backend, std::ostream* os)
{
  *os << backend.name;
}

void GameAudio::SetUp()
{
  const GameBackend& backend = GetParam();
  if (std::string missing = backend.missing(); !missing.empty())
    GTEST_SKIP() << "not installed: " << missing;
  std::string why;
  game = backend.start(recording, why);
  ASSERT_EQ(why, "");
  ASSERT_TRUE(backend.readyForKeys(game)) << game.output << game.errors;
}

namespace {

using namespace std::chrono_literals;

// Waits, at most five seconds, until the recording holds the sound from `from` on: begun (its
// first period of sound, as CheckHeardInOrder recognises it), or heard to its end. Returns where
// it starts, or notFound. Bit for bit only, which every device here is at the game's own rate,
// past the fade of a sound it may have cut off.
std::size_t WaitUntilRecorded(const DeviceRecording& recording, const Samples& sound,
                              std::size_t from, bool whole)
{
  auto first = std::find_if(sound.begin() + static_cast<long>(std::min(sound.size(), fadeFrames)),
                            sound.end(), [](std::int16_t v) { return v != 0; });
  if (first == sound.end())
    return notFound;
  const auto skip = static_cast<std::size_t>(first - sound.begin());
  const std::size_t head = std::min(sound.size(), skip + periodFrames);
  for (auto deadline = Clock::now() + 5s; Clock::now() < deadline;) {
    Samples rec = recording.soFar();
    for (std::size_t at = from; at + head <= rec.size(); ++at)
      if (rec[at + skip] == *first && std::equal(first, sound.begin() + static_cast<long>(head),
                                                 rec.begin() + static_cast<long>(at + skip))) {
        if (!whole || at + sound.size() <= rec.size())
          return at;
        break;
      }
    std::this_thread::sleep_for(20ms);
  }
  return notFound;
}

TEST_P(GameAudio, TheIntroThenEachWordInKeyOrder)
{
  const std::string& gameDir = GetParam().gameDir;
  std::this_thread::sleep_for(300ms);
  // Each key pressed only once the sound before it has reached the device.
  std::size_t from = 0;
  auto untilHeard = [&](const Heard& sound) {
    if (std::size_t at = WaitUntilRecorded(recording, sound.samples, from, sound.wholly);
        at != notFound)
      from = at + periodFrames;
  };
  std::vector<Heard> expected = StepThroughTheNumbers(game, gameDir, untilHeard);
  // At the top the key repeats twenty: one word, heard whole, and nothing after it.
  Press(game, 'i', 1200ms);
  expected.push_back(WordHeard(gameDir, 20, true));
  untilHeard(expected.back());
  SendKeys(game, "q");
  ExpectCleanExit(FinishGame(game, GetParam().endTimeout), game);
  EXPECT_EQ(game.output, OnTerminal(instructions + CountLines(0, 23)));
  EXPECT_EQ(game.errors, "");
  EXPECT_EQ(recording.check(recording.stop(), expected), "");
}

TEST_P(GameAudio, TheWinCueIsHeardToItsEndBeforeItsText)
{
  const std::string& gameDir = GetParam().gameDir;
  std::string expectedText = OnTerminal(instructions);
  PlayToWin(game, expectedText);
  // Where the device was when the text came.
  std::size_t atText = recording.takenNow();
  auto textAfter = Clock::now() - game.lastKeyAt;
  ExpectCleanExit(FinishGame(game, GetParam().endTimeout), game);
  EXPECT_EQ(game.output, expectedText);

  // The recording ends with the whole win cue and then silence. The game closes the device as
  // it ends, which drops whatever has not been played: had the wait ended early, the cue would
  // be cut short.
  // It cut off the guess's cue: from the end of that one's fade on.
  constexpr std::size_t edgeFrames = 64;
  Heard win = CueHeard(gameDir, "Congratulations.wav", true);
  win.samples.erase(win.samples.begin(), win.samples.begin() + static_cast<long>(fadeFrames));
  Samples all = recording.stop();
  std::size_t near = FindLast(all, win.samples);
  ASSERT_NE(near, notFound) << "the win cue was not heard; the game said: " << game.errors;
  // Found by correlation, where a cut's fade hid its first sound: the exact place is close by.
  std::size_t at = near;
  for (std::size_t d = near > edgeFrames ? near - edgeFrames : 0;
       d < near + edgeFrames && d + periodFrames <= all.size(); ++d)
    if (std::equal(win.samples.begin(), win.samples.begin() + periodFrames,
                   all.begin() + static_cast<long>(d))) {
      at = d;
      break;
    }
  EXPECT_EQ(recording.check(Samples(all.begin() + static_cast<long>(at), all.end()), {win}), "")
      << "the game said: " << game.errors;
  // Give or take what the device and the recorder still buffered.
  constexpr std::size_t recorderLag = 22050 / 10;
  EXPECT_GE(atText + recorderLag, at + win.samples.size())
      << "the text came before the cue had been played";
  auto cueLength = std::chrono::milliseconds(win.samples.size() * 1000 / 22050);
  EXPECT_LE(textAfter, cueLength + 600ms) << "the wait went on past the cue";
}

} // namespace
