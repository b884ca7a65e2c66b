// The real game at real sound servers of the test's own: a private PulseAudio, and a headless
// PipeWire with its PulseAudio service, each with a null sink whose monitor is recorded; and at
// ALSA's pulse plug-in into the private PulseAudio, a device that plays in real time as a card
// does. Faults are made for real: the server frozen, killed and started again, the game's stream
// killed.
#include "tests/shared/game_audio_checks.h"
#include "tests/shared/game_expectations.h"
#include "tests/support/alsa_devices.h"
#include "tests/support/pty_game.h"
#include "tests/support/recording.h"
#include "tests/support/sound_servers.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

namespace {

using namespace std::chrono_literals;

const std::string gameDir = GBE_GAME_DIR;

class AtAServer : public testing::TestWithParam<ServerKind> {
protected:
  void SetUp() override
  {
    std::string missing = MissingPrograms(GetParam());
    if (!missing.empty())
      GTEST_SKIP() << "not installed: " << missing;
    std::string why;
    server = StartServer(GetParam(), why);
    ASSERT_TRUE(server) << why;
  }

  RunningGame Start()
  {
    Env env = server->clientEnv;
    // The game chooses its device itself, as it does for a player.
    env.push_back({"AUDIODEV", ""});
    return StartGame(env);
  }

  // Starts the game and lets its first count line out and its intro begin.
  void StartIntoTheIntro(RunningGame& game)
  {
    game = Start();
    ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
    // The count line waits at most half a second for the device: on a busy machine the game
    // may still be connecting then, and a server ended during that is one it never had.
    ASSERT_TRUE(WaitFor([this] { return HasClientStream(*server); }, 10s))
        << "the game's stream never reached the server";
    std::this_thread::sleep_for(300ms);
  }

  std::unique_ptr<MonitorRecording> Record()
  {
    std::string why;
    auto recording = StartRecording(*server, why);
    EXPECT_TRUE(recording) << why;
    return recording;
  }

  std::unique_ptr<SoundServer> server;
};

std::string Name(const testing::TestParamInfo<ServerKind>& info)
{
  return ServerName(info.param);
}

INSTANTIATE_TEST_SUITE_P(, AtAServer, testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         Name);

// The server and what the game is given to reach it: nothing but the server for the game's own
// choice (libpulse), or ALSA's pulse plug-in at the server as its device (AUDIODEV), where the
// game reaches ALSA alone and what is tested is its own ALSA driver at a device paced as a card
// is. The sink's monitor is recorded from before the game starts.
struct ServerDevice {
  std::unique_ptr<SoundServer> server;
  AlsaFolder alsa;
};

GameBackend AtServer(ServerKind kind, bool throughAlsa)
{
  return {.name = (throughAlsa ? "AlsaAt" : "") + ServerName(kind),
          .gameDir = gameDir,
          .missing = [kind] { return MissingPrograms(kind); },
          .start =
              [kind, throughAlsa](DeviceRecording& recording, std::string& why) {
                auto device = std::make_shared<ServerDevice>();
                device->server = StartServer(kind, why);
                if (!device->server)
                  return RunningGame();
                std::shared_ptr<MonitorRecording> monitor = StartRecording(*device->server, why);
                if (!monitor)
                  return RunningGame();
                const SoundServer* server = device->server.get();
                recording.device = device;
                recording.soFar = [monitor] { return RecordedSoFar(*monitor); };
                recording.takenNow = [monitor] { return RenderedBy(*monitor, Clock::now()); };
                recording.stop = [monitor] { return StopRecording(*monitor); };
                recording.check = [server](const Samples& rec, const std::vector<Heard>& sounds) {
                  return CheckHeardOnServer(*server, rec, sounds);
                };
                Env env = server->clientEnv;
                if (throughAlsa) {
                  WriteAlsaConfig(device->alsa, PulsePcm("card", server->socket));
                  for (const auto& setting : AlsaEnv(device->alsa, "card"))
                    env.push_back(setting);
                } else {
                  env.push_back({"AUDIODEV", ""});
                }
                return StartGame(env);
              },
          .readyForKeys = [](RunningGame& game) { return WaitForOutput(game, "Tries: 0"); }};
}

INSTANTIATE_TEST_SUITE_P(, GameAudio,
                         testing::Values(AtServer(ServerKind::PulseAudio, false),
                                         AtServer(ServerKind::PipeWire, false),
                                         AtServer(ServerKind::PulseAudio, true)),
                         GameBackendName);

// A frozen server answers nothing, and a blocking call would wait for libpulse's thirty-second
// timeout; every key must still be answered at once. The bound here only tells an answer from
// that wait; how soon the answer comes is measured by the benchmarks.
TEST_P(AtAServer, AFrozenServerHoldsUpNoKeyAndNoEnding)
{
  constexpr auto answered = 1s;
  for (bool whilePlaying : {false, true}) {
    SCOPED_TRACE(whilePlaying ? "frozen while a word plays" : "frozen while idle");
    RunningGame game = Start();
    ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
    std::this_thread::sleep_for(200ms);
    if (whilePlaying)
      SendKeys(game, "i");
    else
      std::this_thread::sleep_for(300ms);
    FreezeServer(*server);
    std::string expected = OnTerminal(instructions + CountLines(0, whilePlaying ? 2 : 1));
    ASSERT_TRUE(WaitForOutput(game, expected));
    // No guess: a right one would end in the win, which waits for its cue.
    for (char key : std::string("ikkiiki")) {
      SendKeys(game, std::string(1, key));
      expected += OnTerminal(CountLines(0, 1));
      EXPECT_TRUE(WaitForOutput(game, expected, 0, answered)) << "key " << key;
    }
    SendKeys(game, "q");
    auto quitAt = Clock::now();
    int status = FinishGame(game, 3s);
    EXPECT_LT(Clock::now() - quitAt, answered) << "q did not end the game at once";
    ExpectCleanExit(status);
    EXPECT_TRUE(SameSettings(game.after, game.before)) << "the terminal was not restored";
    ThawServer(*server);
    std::this_thread::sleep_for(200ms);
  }
}

// A server frozen before the game starts is given as long as any server to answer, and named as
// the reason there is no sound. ALSA's default device is not tried after it: on a desktop that
// leads to the same server, and would only add its own wait and its own reason.
TEST_P(AtAServer, AServerFrozenAtTheStartIsNamedAsNotAnswering)
{
  FreezeServer(*server);
  RunningGame game = Start();
  bool counted = WaitForOutput(game, "Tries: 0");
  // libpulse's open gives up after a second and a half.
  std::this_thread::sleep_for(2500ms);
  SendKeys(game, "q");
  int status = FinishGame(game, 3s);
  ThawServer(*server);
  EXPECT_TRUE(counted) << "the game waited on the frozen server";
  ExpectCleanExit(status);
  EXPECT_EQ(game.errors,
            "guess-by-ear: no sound (no answer from the sound server); playing on in text\n");
}

// The win and the loss wait for their cue, which a frozen server never plays: the wait ends
// all the same, at its bound past the cue's length. The bound here only tells that from a
// hang.
TEST_P(AtAServer, AFrozenServerLetsTheWinAndTheLossEnd)
{
  for (bool win : {false, true}) {
    SCOPED_TRACE(win ? "win" : "loss");
    RunningGame game = Start();
    ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
    std::this_thread::sleep_for(200ms);
    FreezeServer(*server);
    std::string expected = OnTerminal(instructions);
    if (win) {
      PlayToWin(game, expected);
    } else {
      SendKeys(game, losingKeys);
      expected = OnTerminal(LossTranscript());
    }
    ExpectCleanExit(FinishGame(game, 10s));
    EXPECT_EQ(game.output, expected);
    ThawServer(*server);
    std::this_thread::sleep_for(200ms);
  }
}

TEST_P(AtAServer, SoundComesBackAfterTheServerIsRestarted)
{
  RunningGame game;
  ASSERT_NO_FATAL_FAILURE(StartIntoTheIntro(game));
  KillServer(*server);
  // Text goes on without the server.
  Press(game, 'i', 300ms);
  Press(game, 'i', 300ms);
  std::string why;
  ASSERT_TRUE(RestartServer(*server, why)) << why;
  auto recording = Record();
  ASSERT_TRUE(recording);
  // The game finds the server again by itself within about a second.
  std::this_thread::sleep_for(2s);
  Press(game, 'i', 1000ms);
  SendKeys(game, "q");
  ExpectCleanExit(FinishGame(game));
  EXPECT_EQ(game.output, OnTerminal(instructions + CountLines(0, 4)));
  EXPECT_NE(FindSound(StopRecording(*recording), WordHeard(gameDir, 4).samples), notFound)
      << "the key after the restart was not heard";
  EXPECT_NE(game.errors.find("guess-by-ear: sound lost ("), std::string::npos) << game.errors;
  EXPECT_NE(game.errors.find("guess-by-ear: sound is back\n"), std::string::npos) << game.errors;
}

TEST_P(AtAServer, AStreamKilledByTheServerIsOpenedAgain)
{
  auto recording = Record();
  ASSERT_TRUE(recording);
  RunningGame game;
  ASSERT_NO_FATAL_FAILURE(StartIntoTheIntro(game));
  ASSERT_TRUE(KillClientStreams(*server));
  // The device opens again at once, and after a failure once a second: the key is pressed once
  // the game's stream is back, however long a busy machine took to make it.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(WaitFor([this] { return HasClientStream(*server); }, 10s))
      << "the game's stream never came back";
  Press(game, 'i', 1000ms);
  SendKeys(game, "q");
  ExpectCleanExit(FinishGame(game));
  EXPECT_NE(FindSound(StopRecording(*recording), WordHeard(gameDir, 2).samples), notFound)
      << "the key after the stream was killed was not heard";
}

// Started without one of its standard descriptors, the game holds /dev/null there before a
// sound library opens anything (that library's file would get the number otherwise: the
// server's wake-up pipe, its shared memory). Seen from outside with strace: every key read, and
// every write to the descriptor it was started without, is on /dev/null.
TEST_P(AtAServer, AClosedStandardDescriptorIsNullNotALibrarysFile)
{
  std::string strace = FindOnPath("strace");
  if (strace.empty())
    GTEST_SKIP() << "strace is not installed (tools/install-deps.sh test installs it)";
  TempFolder temp("closed-fd");
  ASSERT_FALSE(temp.path.empty());
  const std::string keys = (temp.path / "keys").string();
  std::ofstream(keys) << "iikq";
  std::filesystem::create_directory(temp.path / "empty");
  struct Case {
    const char* what;
    int fd;
    std::string redirections;
    std::string dir;     // the empty folder makes the sound layer speak on stderr
    std::string printed; // what reaches the test on the game's standard output
  };
  const Case cases[] = {
      {"stdin", 0, "<&-", gameDir, instructions + CountLines(0, 1)},
      {"stdout", 1, ">&- <\"$1\"", gameDir, ""},
      {"stderr", 2, "2>&- <\"$1\"", (temp.path / "empty").string(),
       instructions + CountLines(0, 4)},
  };
  // A line of strace -y: the call, its descriptor and what that descriptor is (nothing when it
  // is closed).
  const std::regex call(R"(^(read|write)\((\d+)(?:<([^>]*)>)?, (.*)\) += )");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A log for each thread, so that no call is split by another thread's.
    const std::string log = (temp.path / c.what).string();
    Program program{{strace, "-ff", "-qq", "-y", "-e", "trace=read,write", "-o", log, "--",
                     "/bin/sh", "-c", "exec \"$0\" " + c.redirections, gameDir + "/guess-by-ear",
                     keys}};
    program.env = server->clientEnv;
    program.env.push_back({"PATH", "/usr/bin:/bin"});
    // LeakSanitizer cannot work under a tracer, and ends the game with status 1 when it tries.
    const char* asan = std::getenv("ASAN_OPTIONS");
    program.env.push_back({"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"});
    program.dir = c.dir;
    std::string output;
    EXPECT_EQ(RunProgram(program, 20s, &output), 0);
    EXPECT_EQ(output, c.printed);
    int seen = 0;
    for (const auto& file : std::filesystem::directory_iterator(temp.path)) {
      if (!file.path().filename().string().starts_with(std::string(c.what) + "."))
        continue;
      std::ifstream in(file.path());
      for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, call) || m[2] != std::to_string(c.fd))
          continue;
        // The key read takes one byte; the dynamic loader's reads before main take more.
        if (c.fd == 0 ? m[1] == "read" && m[4].str().ends_with(", 1") : m[1] == "write") {
          ++seen;
          EXPECT_EQ(m[3], "/dev/null") << line;
        }
      }
    }
    EXPECT_GT(seen, 0) << "strace saw nothing of the game's in " << log << ".*";
  }
}

} // namespace
