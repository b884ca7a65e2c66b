// The Windows build of the game, run under wine: keys from a pseudo-terminal, output and exit
// status as on Windows, and what it played recorded through ALSA, which wine's sound goes to.
#include "tests/shared/game_audio_checks.h"
#include "tests/shared/game_expectations.h"
#include "tests/shared/game_on_terminal_checks.h"
#include "tests/shared/recorded_sound_layer_checks.h"
#include "tests/shared/sound_file_checks.h"
#include "tests/support/matching.h"
#include "tests/support/pty_game.h"
#include "tests/support/recording.h"
#include "tests/support/sound_files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string gameDir = GBE_WINDOWS_GAME_DIR;

// Wine's first start in a prefix sets it up, which takes many seconds; the test fixture has
// done that already, so each start here costs about a second.
constexpr auto startTimeout = 30s;

// An ALSA configuration of our own, so the machine's sound cards, or its lack of them, play no
// part: wine opens ALSA's default device, which is what `pcm` says. Kept beside wine's home in
// the build tree.
std::string AlsaConfig(const std::string& name, const std::string& pcm)
{
  std::string path =
      std::string(GBE_WINE_HOME) + "/alsa-" + std::to_string(getpid()) + "-" + name + ".conf";
  std::ofstream(path) << pcm;
  return path;
}

Env Wine(const std::string& alsaConfig)
{
  return {{"WINEPREFIX", GBE_WINE_PREFIX},
          {"HOME", GBE_WINE_HOME},
          {"WINEDEBUG", "-all"},
          // No .NET or HTML engine: the game needs neither, and wine would offer to install
          // them. No menu entries either.
          {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"},
          {"ALSA_CONFIG_PATH", alsaConfig}};
}

// A device that takes everything and plays nothing, as for the Linux game's tests.
Env SilentDevice()
{
  return Wine(AlsaConfig("null", "pcm.!default { type null }\n"));
}

StartOptions UnderWine(const std::string& program)
{
  StartOptions options;
  options.command = {"wine", program};
  options.outputOnPipe = true;
  options.crlf = true;
  return options;
}

RunningGame StartWindowsGame(const Env& env, bool onPipe = false)
{
  return StartGame(env, onPipe, gameDir, UnderWine("guess-by-ear.exe"));
}

// Waits for the first count line and for wine's console to have taken the terminal. The
// console is a process of its own, so the game may print before the terminal stops waiting
// for Enter, and a key typed in between would wait with it.
bool WaitUntilReadyForKeys(RunningGame& game)
{
  return WaitForOutput(game, "Tries: 0", 0, startTimeout) &&
         WaitFor([&] { return !(TerminalSettings(game).c_lflag & ICANON); }, startTimeout);
}

const GameProgram windowsGame{
    .name = "UnderWine",
    .start = [] { return StartWindowsGame(SilentDevice()); },
    // No default device at all: waveOut has nothing to open.
    .startWithoutADevice = [] { return StartWindowsGame(Wine(AlsaConfig("none", ""))); },
    .readyForKeys = WaitUntilReadyForKeys,
    .keysPerArrow = 2,
    // Wine's own start and end take about a second on top of the cue's wait.
    .endTimeout = 20s,
    .setsTerminalModes = false,
    .errorsInStep = false};

INSTANTIATE_TEST_SUITE_P(, GameOnTerminal, testing::Values(windowsGame), ProgramName);

// The sound core is the same on Windows: a file it cannot use is named once on standard error,
// in one line, and the game's own text stays as it is.
TEST(WindowsGameOnTerminal, AMissingOrDamagedSoundFileIsNamedOnceOnStandardError)
{
  TempFolder temp{"wine-damaged"};
  ASSERT_FALSE(temp.path.empty()) << "no folder under /tmp";
  CopySoundFiles(gameDir, temp.path, {"Numbers.fsb"});
  std::filesystem::resize_file(temp.path / "TooLow.wav", 30);
  RunningGame game = StartGame(SilentDevice(), false, temp.path.string(),
                               UnderWine(gameDir + "/guess-by-ear.exe"));
  ASSERT_TRUE(WaitUntilReadyForKeys(game)) << game.output << game.errors;
  SendKeys(game, losingKeys);
  ExpectCleanExit(FinishGame(game, 20s), game);
  EXPECT_EQ(game.output, OnTerminal(LossTranscript()));
  EXPECT_EQ(game.errors, "guess-by-ear: TooLow.wav cannot be used (it is cut short); that sound "
                         "will not be played\r\n"
                         "guess-by-ear: Numbers.fsb is missing; numbers will not be spoken\r\n");
}

TEST(WindowsGameOnTerminal, AHungUpTerminalEndsTheGame)
{
  // The kernel tells only the session's leader of a hang-up, and the stand-in shell that leads
  // it here does not pass the signal on to its job, so what the game does itself shows: _getch
  // reports the end of the console's input, and the game ends as at a quit instead of waiting
  // or spinning.
  RunningGame game = StartWindowsGame(SilentDevice());
  ASSERT_TRUE(WaitUntilReadyForKeys(game)) << game.output << game.errors;
  SendKeys(game, "i");
  ASSERT_TRUE(WaitForOutput(game, "Tries: 0\r\nTries: 0")) << game.output;
  // The player's side of the terminal goes away, as when its window is closed.
  CloseInput(game);
  ExpectCleanExit(FinishGame(game), game);
  EXPECT_EQ(game.output, OnTerminal(instructions + CountLines(0, 2)));
}

TEST(WindowsGameOnPipe, KeysOnAPipeAreNeverReadAndTheGameEnds)
{
  // _getch reads the console, not standard input: on a pipe it reports the end of input at
  // once, however many keys wait there, and the game ends as at the end of a script.
  RunningGame game = StartWindowsGame(SilentDevice(), true);
  SendKeys(game, losingKeys);
  ExpectCleanExit(FinishGame(game, startTimeout), game);
  EXPECT_EQ(game.output, OnTerminal(instructions + CountLines(0, 1)));
}

// What wine played, as ALSA's file plugin wrote it: the raw samples, at the rate and format the
// game opened waveOut with.
Env RecordingDevice(const std::string& file)
{
  return Wine(AlsaConfig("file", "pcm.!default {\n"
                                 "  type file\n"
                                 "  slave.pcm { type null }\n"
                                 "  file \"" +
                                     file +
                                     "\"\n"
                                     "  format \"raw\"\n"
                                     "}\n"));
}

// The null device behind the file takes whatever it is given at once, so wine runs ahead of the
// clock and a sound may reach the file whole although a key cut it off: what is checked is the
// order, each sound from its first sample, the silence between them, and the win cue whole at
// the end. Wine passes the samples on unchanged, but not in whole periods of ours.
GameBackend UnderWineOnAFileDevice()
{
  return {.name = "UnderWine",
          .gameDir = gameDir,
          .start =
              [](DeviceRecording& recording, std::string& why) {
                auto temp = std::make_shared<TempFolder>("wine-recording");
                if (temp->path.empty()) {
                  why = "no folder under /tmp";
                  return RunningGame();
                }
                const std::string file = (temp->path / "played.raw").string();
                recording.device = temp;
                recording.soFar = [file] { return RawFileSamples(file); };
                recording.takenNow = [file] { return RawFileSamples(file).size(); };
                recording.stop = recording.soFar;
                recording.check = [](const Samples& rec, const std::vector<Heard>& sounds) {
                  return CheckHeardInOrder(rec, sounds, 1);
                };
                return StartWindowsGame(RecordingDevice(file));
              },
          .readyForKeys = WaitUntilReadyForKeys,
          // Wine's own start and end take about a second on top of the cue's wait.
          .endTimeout = 20s};
}

INSTANTIATE_TEST_SUITE_P(, GameAudio, testing::Values(UnderWineOnAFileDevice()), GameBackendName);

// The sound layer alone, through a small program of the Windows build.
const std::string soundProbe = gameDir + "/../test-programs/sound-probe.exe";

// Runs the probe in the given folder and returns what it printed, without its line end.
std::string Probe(const std::vector<std::string>& args, const std::string& dir, const Env& env)
{
  StartOptions options = UnderWine(soundProbe);
  options.outputOnPipe = false;
  options.command.insert(options.command.end(), args.begin(), args.end());
  RunningGame probe = StartGame(env, true, dir, options);
  CloseInput(probe);
  int status = FinishGame(probe, startTimeout);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << probe.errors;
  std::string out = probe.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

// What wine handed to ALSA, whole, as its file device wrote it.
std::string PlaySentenceUnderWine(const std::vector<int>& words, const Heard& expected)
{
  TempFolder temp{"wine-recording"};
  if (temp.path.empty())
    return "no folder under /tmp";
  const std::string file = (temp.path / "sentence.raw").string();
  std::vector<std::string> args = {"sentence", "Numbers.fsb"};
  for (int word : words)
    args.push_back(std::to_string(word));
  std::string said = Probe(args, gameDir, RecordingDevice(file));
  std::string heard = CheckHeardInOrder(RawFileSamples(file), {expected}, 1);
  if (said != "playing")
    return "the probe said \"" + said + "\" as the sentence began";
  return heard;
}

INSTANTIATE_TEST_SUITE_P(, RecordedSoundLayer,
                         testing::Values(SoundBackend{.name = "UnderWine",
                                                      .bankPath = gameDir + "/Numbers.fsb",
                                                      .missing = [] { return std::string(); },
                                                      .playSentence = PlaySentenceUnderWine}),
                         BackendName);

// What the probe printed: the Windows layer's own answer.
std::string AnswerUnderWine(const std::string& command, const std::string& dir,
                            const std::string& file)
{
  return Probe({command, file}, dir, SilentDevice());
}

INSTANTIATE_TEST_SUITE_P(, SoundLayerFiles,
                         testing::Values(SoundLayer{
                             .name = "UnderWine", .gameDir = gameDir, .answer = AnswerUnderWine}),
                         LayerName);

} // namespace
