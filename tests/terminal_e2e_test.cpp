// What a real terminal does to a game: signals, Ctrl-Z and fg, a hang-up, keys typed while the
// last cue plays. After each, the terminal is as it was before the game started.
#include "tests/shared/game_expectations.h"
#include "tests/support/pty_game.h"
#include "tests/support/sound_servers.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

void ExpectEndedBy(int status, int sig)
{
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), sig);
}

TEST(LinuxGameOnTerminal, EndingSignalsRestoreTheTerminalThenEndTheGameAsUsual)
{
  struct Case {
    const char* what;
    int sig;
    std::string typed; // the signal key, or nothing to send the signal with kill
  };
  // Every signal whose default action ends a process, as kill sends it or a key makes it.
  const Case cases[] = {
      {"Ctrl-C", SIGINT, "\x03"},      {"Ctrl-\\", SIGQUIT, "\x1c"},  {"kill -INT", SIGINT, ""},
      {"kill -TERM", SIGTERM, ""},     {"kill -HUP", SIGHUP, ""},     {"kill -QUIT", SIGQUIT, ""},
      {"kill -PIPE", SIGPIPE, ""},     {"kill -ALRM", SIGALRM, ""},   {"kill -USR1", SIGUSR1, ""},
      {"kill -USR2", SIGUSR2, ""},     {"kill -XCPU", SIGXCPU, ""},   {"kill -XFSZ", SIGXFSZ, ""},
      {"kill -VTALRM", SIGVTALRM, ""}, {"kill -PROF", SIGPROF, ""},   {"kill -POLL", SIGPOLL, ""},
      {"kill -PWR", SIGPWR, ""},       {"kill -SYS", SIGSYS, ""},     {"kill -TRAP", SIGTRAP, ""},
      {"kill -RTMIN", SIGRTMIN, ""},   {"kill -RTMAX", SIGRTMAX, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunningGame game = StartGame();
    ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
    SendKeys(game, "ii");
    ASSERT_TRUE(WaitForOutput(game, OnTerminal(instructions + CountLines(0, 3))));
    ExpectKeyModeWhilePlaying(game);
    if (c.typed.empty())
      kill(game.pid, c.sig);
    else
      SendKeys(game, c.typed);
    ExpectEndedBy(FinishGame(game), c.sig);
    EXPECT_TRUE(SameSettings(game.after, game.before));
    EXPECT_EQ(game.output, OnTerminal(instructions + CountLines(0, 3)));
  }
}

// For the length of each message's write the game turns its terminal's translation of line ends
// off; a signal that comes then finds the terminal so. Ending, the game gives the translation
// back, also to a terminal it only writes to (its keys on a pipe); stopped, it gives it back
// while stopped and takes it away again to finish the write, whose bytes stay as they were.
TEST(LinuxGameOnTerminal, ASignalInTheMiddleOfAWriteLeavesTheTerminalAsItWas)
{
  struct Case {
    const char* what;
    int sig;
    bool keysOnPipe;
  };
  const Case cases[] = {{"kill -TERM, the keys on a terminal", SIGTERM, false},
                        {"kill -TERM, the keys on a pipe", SIGTERM, true},
                        {"kill -HUP, the keys on a pipe", SIGHUP, true},
                        {"Ctrl-Z, then fg", SIGTSTP, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartOptions options;
    options.keysOnPipe = c.keysOnPipe;
    RunningGame game = StartGame(
        {{"LD_PRELOAD", GBE_TERMINAL_WRITES}, {"GBE_SIGNAL_IN_WRITE", std::to_string(c.sig)}},
        false, "", options);
    if (c.sig != SIGTSTP) {
      ExpectEndedBy(FinishGame(game), c.sig);
      EXPECT_TRUE(SameSettings(game.after, game.before));
      continue;
    }
    ASSERT_TRUE(WaitFor([&] { return StateOf(game.pid).state == 'T'; })) << "not stopped";
    EXPECT_TRUE(SameSettings(TerminalSettings(game), game.before)) << "kept while stopped";
    kill(game.pid, SIGCONT);
    ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
    SendKeys(game, losingKeys);
    ExpectCleanExit(FinishGame(game), game);
    EXPECT_EQ(game.output, OnTerminal(LossTranscript()));
    EXPECT_TRUE(SameSettings(game.after, game.before));
  }
}

// `./guess-by-ear | head -c 20`: the reader of the game's output goes away, and the next line
// the game writes raises SIGPIPE, which ends it with the terminal it reads its keys on restored.
TEST(LinuxGameOnTerminal, ABrokenOutputPipeRestoresTheTerminal)
{
  StartOptions options;
  options.outputOnPipe = true;
  RunningGame game = StartGame({}, false, "", options);
  ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
  ExpectKeyModeWhilePlaying(game);
  close(game.master);
  game.master = -1;
  SendKeys(game, "i");
  ExpectEndedBy(FinishGame(game), SIGPIPE);
  EXPECT_TRUE(SameSettings(game.after, game.before));
}

// `setsid -w ./guess-by-ear`: the terminal the game reads is not its controlling terminal, so
// no job control can stop it there; what it changed is put back however it ends.
TEST(LinuxGameOnTerminal, ATerminalTheGameDoesNotControlIsRestoredToo)
{
  struct Case {
    const char* what;
    int sig; // sent with kill; 0 for the quit key
  };
  const Case cases[] = {{"q", 0}, {"kill -TERM", SIGTERM}, {"kill -SEGV", SIGSEGV}};
  const char* asan = std::getenv("ASAN_OPTIONS");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartOptions options;
    options.controllingTerminal = false;
    RunningGame game = StartGame(
        {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":handle_segv=0"}}, false, "", options);
    ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
    ExpectKeyModeWhilePlaying(game);
    if (c.sig == 0) {
      SendKeys(game, "q");
      ExpectCleanExit(FinishGame(game), game);
    } else {
      kill(game.pid, c.sig);
      ExpectEndedBy(FinishGame(game), c.sig);
    }
    EXPECT_TRUE(SameSettings(game.after, game.before));
    EXPECT_EQ(game.output, OnTerminal(instructions + CountLines(0, 1)));
  }
}

// A launcher may leave the terminal O_NONBLOCK: a key not typed yet is not the end of input,
// and every message still reaches the terminal whole.
TEST(LinuxGameOnTerminal, ANonBlockingTerminalIsPlayedAsAnyOther)
{
  StartOptions options;
  options.nonBlockingInput = true;
  RunningGame game = StartGame({}, false, "", options);
  ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
  std::this_thread::sleep_for(100ms); // long enough for a read that gives up to end the game
  SendKeys(game, losingKeys);
  ExpectCleanExit(FinishGame(game), game);
  EXPECT_EQ(game.output, OnTerminal(LossTranscript()));
  EXPECT_TRUE(SameSettings(game.after, game.before));
}

// A fault on the device thread gives the terminal back as one on the game's own thread does,
// also when it is the thread's stack that ran out; and a small stack limit (`ulimit -s`, which
// sizes every new thread's stack) does not make the device thread's stack too small.
TEST(LinuxGameOnTerminal, TheDeviceThreadsFaultsRestoreTheTerminal)
{
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string ownHandlers = std::string(asan ? asan : "") + ":handle_segv=0";
  {
    SCOPED_TRACE("the device thread's stack runs out");
    RunningGame game = StartGame({{"LD_PRELOAD", GBE_FAULT_ON_KEY},
                                  {"GBE_FAULT", "device-stack"},
                                  {"ASAN_OPTIONS", ownHandlers}});
    ExpectEndedBy(FinishGame(game), SIGSEGV);
    EXPECT_TRUE(SameSettings(game.after, game.before));
  }
  if (FindOnPath("prlimit").empty())
    return;
  // What `ulimit -s` gives the main thread would be every new thread's stack: 16 KiB left too
  // little for libpulse's reading of its configuration on the device thread, which died there
  // silently. The device thread's own size does not follow it.
  auto deviceStack = [&](const std::string& limit) {
    StartOptions options;
    options.command = {"prlimit", "--stack=" + limit, GBE_GAME_DIR "/guess-by-ear"};
    RunningGame game = StartGame(
        {{"LD_PRELOAD", GBE_FAULT_ON_KEY}, {"GBE_FAULT", "device-stack-size"}}, false, "", options);
    EXPECT_TRUE(WaitForOutput(game, "Tries: 0")) << game.errors;
    SendKeys(game, "q");
    ExpectCleanExit(FinishGame(game), game);
    EXPECT_TRUE(SameSettings(game.after, game.before));
    // The first open's word: the device may be opened again, once let go.
    return game.errors.substr(0, game.errors.find('\n'));
  };
  std::string underSmallLimit = deviceStack("65536");
  EXPECT_NE(underSmallLimit.find("device thread stack: "), std::string::npos) << underSmallLimit;
  EXPECT_EQ(underSmallLimit, deviceStack("unlimited"));
}

// Whether a process here that raises its core limit leaves its core as a file named core in its
// folder: not where cores go to a program (systemd-coredump) or elsewhere, nor in the sanitizers'
// build, which dumps none.
bool CoresLandInTheFolder()
{
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#endif
#endif
  std::ifstream in("/proc/sys/kernel/core_pattern");
  std::string pattern;
  std::getline(in, pattern);
  rlimit core{};
  return pattern == "core" && getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_max != 0;
}

// A fault on the game's own thread, in the middle of its key read, as a bug of the game's would
// make it: the terminal is given back, and the signal still ends the game with its own action,
// a core where cores are kept.
TEST(LinuxGameOnTerminal, CrashesRestoreTheTerminalAndStillEndTheGameByTheirSignal)
{
  struct Case {
    const char* fault;
    int sig;
    bool keepCore = false; // one is enough: the others take the same way out
  };
  const Case cases[] = {{"terminate", SIGABRT}, {"abort", SIGABRT}, {"segv", SIGSEGV, true},
                        {"bus", SIGBUS},        {"fpe", SIGFPE},    {"ill", SIGILL}};
  // In the sanitizers' build their own handlers would answer the faults first, and abort.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string ownHandlers = std::string(asan ? asan : "") +
                                  ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    TempFolder dir("crash");
    ASSERT_FALSE(dir.path.empty());
    StartOptions options;
    options.keepCore = c.keepCore;
    RunningGame game = StartGame(
        {{"LD_PRELOAD", GBE_FAULT_ON_KEY}, {"GBE_FAULT", c.fault}, {"ASAN_OPTIONS", ownHandlers}},
        false, dir.path.string(), options);
    ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
    SendKeys(game, "i");
    ASSERT_TRUE(WaitForOutput(game, OnTerminal(instructions + CountLines(0, 2))));
    ExpectKeyModeWhilePlaying(game);
    SendKeys(game, "!");
    ExpectEndedBy(FinishGame(game), c.sig);
    EXPECT_TRUE(SameSettings(game.after, game.before));
    EXPECT_EQ(game.output, OnTerminal(instructions + CountLines(0, 2)));
    if (c.keepCore && CoresLandInTheFolder()) {
      bool cored = false;
      for (const auto& file : std::filesystem::directory_iterator(dir.path))
        cored = cored || file.path().filename().string().starts_with("core");
      EXPECT_TRUE(cored) << "no core in " << dir.path;
    }
  }
}

// Suspended twice, once with two wrong guesses made and once with four: each time the shell
// gets its terminal back, and after fg the game goes on with its selection (still twenty) and
// its count, losing exactly on the fifth wrong guess.
TEST(LinuxGameOnTerminal, CtrlZHandsTheTerminalBackAndFgCarriesOn)
{
  RunningGame game = StartGame();
  ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
  SendKeys(game, std::string(19, 'i') + "  ");
  ASSERT_TRUE(WaitForOutput(game, "Tries: 2"));
  for (const std::string& thenKeys : {std::string("  "), std::string(" ")}) {
    SendKeys(game, "\x1a");
    ASSERT_TRUE(WaitFor([&] { return StateOf(game.pid).state == 'T'; })) << "not stopped";
    EXPECT_TRUE(SameSettings(TerminalSettings(game), game.before)) << "kept while stopped";
    kill(game.pid, SIGCONT);
    ASSERT_TRUE(WaitFor([&] { return !(TerminalSettings(game).c_lflag & ECHO); }))
        << "echo stayed on after fg";
    ExpectKeyModeWhilePlaying(game);
    std::size_t from = game.output.size();
    SendKeys(game, thenKeys);
    ASSERT_TRUE(WaitForOutput(game, thenKeys.size() == 2 ? "Tries: 4" : "Sorry!", from));
  }
  ExpectCleanExit(FinishGame(game));
  EXPECT_EQ(game.output, OnTerminal(LossTranscript()));
  EXPECT_TRUE(SameSettings(game.after, game.before));
}

// The terminal goes away (the window closed): the kernel sends SIGHUP only to the session's
// leader, the shell, and the game's next read fails. That ends it quietly, with status 0, both
// in a key read and after the loss cue, whose restore then finds no terminal to wait for.
// A private PulseAudio, which plays in real time as a card does: there the loss cue lasts as
// long as it sounds, where ALSA's null device takes it at once and lets the game end. Null
// when PulseAudio is not installed; a failure when it is but does not start.
std::unique_ptr<SoundServer> PacedServer()
{
  if (!MissingPrograms(ServerKind::PulseAudio).empty())
    return nullptr;
  std::string why;
  auto server = StartServer(ServerKind::PulseAudio, why);
  EXPECT_TRUE(server) << why;
  return server;
}

RunningGame StartPacedGame(const SoundServer& server)
{
  Env env = server.clientEnv;
  env.push_back({"AUDIODEV", ""});
  return StartGame(env);
}

TEST(LinuxGameOnTerminal, AHangUpEndsTheGameQuietly)
{
  std::unique_ptr<SoundServer> server = PacedServer();
  if (!server) {
    if (!HasFailure())
      GTEST_SKIP() << "PulseAudio is not installed (tools/install-deps.sh test installs it)";
    return;
  }
  struct Case {
    const char* what;
    std::string keys;
    std::string waitFor;
  };
  const Case cases[] = {{"waiting for a key", "i", OnTerminal(instructions + CountLines(0, 2))},
                        {"during the loss cue", losingKeys, "Sorry! You lost."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunningGame game = StartPacedGame(*server);
    ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
    SendKeys(game, c.keys);
    ASSERT_TRUE(WaitForOutput(game, c.waitFor));
    close(game.master);
    game.master = -1;
    ExpectCleanExit(FinishGame(game));
    EXPECT_EQ(game.errors, "");
  }
}

TEST(LinuxGameOnTerminal, KeysTypedDuringTheLossCueAreNotLeftForTheShell)
{
  std::unique_ptr<SoundServer> server = PacedServer();
  if (!server) {
    if (!HasFailure())
      GTEST_SKIP() << "PulseAudio is not installed (tools/install-deps.sh test installs it)";
    return;
  }
  RunningGame game = StartPacedGame(*server);
  ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
  SendKeys(game, losingKeys);
  ASSERT_TRUE(WaitForOutput(game, "Sorry! You lost."));
  // The loss cue lasts over a second: plenty of time for these to reach the terminal.
  SendKeys(game, "ls\n");
  ExpectCleanExit(FinishGame(game));
  EXPECT_EQ(game.output, OnTerminal(LossTranscript()));
  EXPECT_EQ(game.typedAhead, "");
  EXPECT_TRUE(SameSettings(game.after, game.before));
}

} // namespace
