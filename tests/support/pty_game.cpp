#include "tests/support/pty_game.h"

#include "tests/support/failures.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

std::string PlayersLocales()
{
  static const std::string made = [] {
    namespace fs = std::filesystem;
    const fs::path folder = GBE_TEST_LOCALES_DIR;
    const char* names[] = {"de_DE", "fr_FR", "es_ES", "en_US"};
    auto whole = [&](const fs::path& f) {
      return std::all_of(std::begin(names), std::end(names), [&](const char* name) {
        return fs::exists(f / (std::string(name) + ".UTF-8") / "LC_MESSAGES") &&
               fs::exists(f / (std::string(name) + ".UTF-8") / "LC_CTYPE");
      });
    };
    if (whole(folder))
      return folder.string();
    if (FindOnPath("localedef").empty() || !fs::exists("/usr/share/i18n/locales/de_DE"))
      return std::string();
    // Made beside the folder and renamed into place, so that test programs running at once
    // never see one half made; whichever comes second finds the first's.
    std::string part = folder.string() + ".XXXXXX";
    if (!mkdtemp(part.data()))
      return std::string();
    std::vector<pid_t> running;
    for (const char* name : names)
      running.push_back(
          StartProgram({.argv = {"localedef", "-i", name, "-f", "UTF-8",
                                 (fs::path(part) / (std::string(name) + ".UTF-8")).string()},
                        .inherit = true}));
    for (pid_t pid : running)
      FinishProgram(pid, std::chrono::seconds(60));
    std::error_code ignored;
    if (!whole(part) || std::rename(part.c_str(), folder.c_str()) != 0)
      fs::remove_all(part, ignored);
    return whole(folder) ? folder.string() : std::string();
  }();
  return made;
}

Env LanguageEnv(const GameText& text)
{
  if (*text.language == '\0')
    return {};
  // A player's own locale: Debian testing's glibc (2.43) takes the C.UTF-8 locale for C, where
  // LANGUAGE chooses nothing. Without a way to make one, C.UTF-8 and LANGUAGE, which still
  // choose on Debian 12's (2.36).
  std::string locales = PlayersLocales();
  if (locales.empty())
    return {{"LANG", "C.UTF-8"}, {"LANGUAGE", text.language}};
  return {{"LOCPATH", locales}, {"LANG", text.locale}};
}

const std::string instructions = english.instructions;

std::string CountLines(int count, int times, const GameText& text)
{
  std::string s;
  for (int i = 0; i < times; ++i)
    s += text.countBefore + std::to_string(count) + text.countAfter;
  return s;
}

const std::string losingKeys = std::string(19, 'i') + "     ";

std::string LossTranscript(const GameText& text)
{
  std::string s = text.instructions + CountLines(0, 20, text) + text.tooHigh;
  for (int n = 1; n <= 4; ++n)
    s += CountLines(n, 1, text) + text.tooHigh;
  return s + text.loss;
}

ProcessUse MeasureProcess(pid_t pid)
{
  ProcessUse use;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0)
      use.rssKb = std::stol(line.substr(6));
    else if (line.rfind("VmHWM:", 0) == 0)
      use.hwmKb = std::stol(line.substr(6));
  }
  std::error_code ignored;
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ignored))
    use.openFiles.push_back(fd.path().filename().string() + " -> " +
                            std::filesystem::read_symlink(fd.path(), ignored).string());
  std::sort(use.openFiles.begin(), use.openFiles.end());
  return use;
}

std::string LongSessionKeys(std::size_t count)
{
  const std::string round = std::string(19, 'i') + std::string(19, 'k') + "z";
  std::string keys;
  while (keys.size() < count)
    keys += round;
  keys.resize(count);
  return keys;
}

std::vector<ProcessUse> PlayLongSession(RunningGame& game, const std::string& keys,
                                        std::size_t batch)
{
  std::vector<ProcessUse> uses;
  const std::string countLine = "Tries: 0\n";
  for (std::size_t sent = 0; sent < keys.size();) {
    std::size_t n = std::min(batch, keys.size() - sent);
    SendKeys(game, keys.substr(sent, n));
    sent += n;
    // The count line for the last key sent, and so for every one before it.
    std::size_t lastAt = instructions.size() + countLine.size() * sent;
    if (!WaitForOutput(game, countLine, lastAt)) {
      ReportFailure("no count line for key " + std::to_string(sent));
      break;
    }
    uses.push_back(MeasureProcess(game.pid));
  }
  return uses;
}

namespace {

void Drain(int fd, std::string& into, int waitMs)
{
  if (fd >= 0)
    ReadWhatComes(fd, into, waitMs);
}

// Looks without reaping, so that FinishGame still gets the status.
bool HasEnded(const RunningGame& game)
{
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(game.waiter), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == game.waiter;
}

// A folder of this test program's own, empty: the runtime folder of every game it starts, so
// that no game finds the socket of a server of the machine's. Removed when the program ends.
const std::string& PrivateFolder()
{
  // Never destroyed: the removal at exit needs it after static destruction has begun.
  static const std::string& dir = *new std::string([] {
    std::string d =
        (std::filesystem::temp_directory_path() / ("gbe-private-" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(d + "/runtime");
    std::filesystem::permissions(d + "/runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(PrivateFolder(), ignored);
    });
    return d;
  }());
  return dir;
}

// In the child, on the way to exec: nothing here may report to the test but the exit status.
[[noreturn]] void ExecGame(const Env& env, const std::string& dir, const std::string& privateDir,
                           const StartOptions& options)
{
  if (chdir(dir.empty() ? GBE_GAME_DIR : dir.c_str()) != 0)
    _exit(126);
  // ALSA's silent device, in a configuration that holds nothing else, and no server to reach:
  // neither a card nor a server of the machine's is ever played.
  setenv("AUDIODEV", "null", 1);
  setenv("ALSA_CONFIG_PATH", GBE_TEST_ALSA_CONFIG, 1);
  setenv("XDG_RUNTIME_DIR", (privateDir + "/runtime").c_str(), 1);
  setenv("PIPEWIRE_RUNTIME_DIR", (privateDir + "/runtime").c_str(), 1);
  unsetenv("PIPEWIRE_REMOTE");
  setenv("PULSE_SERVER", ("unix:" + privateDir + "/runtime/pulse/native").c_str(), 1);
  setenv("PULSE_COOKIE", (privateDir + "/cookie").c_str(), 1);
  for (const char* language : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANG"})
    unsetenv(language);
  // An empty value takes the variable away, as for AUDIODEV when the game is to choose its
  // device itself.
  for (const auto& [name, value] : env)
    if (value.empty())
      unsetenv(name.c_str());
    else
      setenv(name.c_str(), value.c_str(), 1);
  std::signal(SIGHUP, SIG_DFL);
  if (options.nonBlockingInput)
    fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
  rlimit core{0, 0};
  if (options.keepCore && getrlimit(RLIMIT_CORE, &core) == 0) {
    core.rlim_cur = core.rlim_max;
    setrlimit(RLIMIT_CORE, &core);
  }
  if (options.user != 0 &&
      (setgroups(0, nullptr) != 0 || setgid(options.user) != 0 || setuid(options.user) != 0))
    _exit(125);
  if (options.command.empty()) {
    execl(GBE_GAME_DIR "/guess-by-ear", "guess-by-ear", static_cast<char*>(nullptr));
  } else {
    std::vector<char*> argv;
    argv.reserve(options.command.size() + 1);
    for (const std::string& arg : options.command)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
  }
  _exit(127);
}

// What a shell does for a job in the foreground: its own process group, given the terminal.
// Stays until the game ends and then ends the same way, so the test sees the game's status.
[[noreturn]] void RunAsJob(const Env& env, const std::string& dir, const std::string& privateDir,
                           const StartOptions& options, int reportFd)
{
  int go[2];
  if (pipe(go) != 0)
    _exit(124);
  pid_t player = fork();
  if (player == 0) {
    close(go[1]);
    close(reportFd);
    setpgid(0, 0);
    char c;
    if (read(go[0], &c, 1) != 1) // until the terminal is ours
      _exit(124);
    close(go[0]);
    ExecGame(env, dir, privateDir, options);
  }
  close(go[0]);
  setpgid(player, player);
  tcsetpgrp(isatty(STDIN_FILENO) ? STDIN_FILENO : STDOUT_FILENO, player);
  // As the session's leader we would be sent SIGHUP when the terminal hangs up; the game must
  // be the one to answer it.
  std::signal(SIGHUP, SIG_IGN);
  if (write(go[1], "g", 1) != 1 ||
      write(reportFd, &player, sizeof player) != static_cast<ssize_t>(sizeof player))
    _exit(124);
  close(go[1]);
  close(reportFd);
  int status = 0;
  while (waitpid(player, &status, 0) == -1)
    if (errno != EINTR)
      _exit(124);
  if (WIFSIGNALED(status)) {
    std::signal(WTERMSIG(status), SIG_DFL);
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    kill(getpid(), WTERMSIG(status));
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 124);
}

} // namespace

RunningGame StartGame(const Env& env, bool onPipe, const std::string& dir,
                      const StartOptions& options)
{
  // Made before the fork: the child may only exec.
  const std::string& privateDir = PrivateFolder();
  RunningGame game;
  game.crlf = !onPipe || options.crlf;
  game.winEndsLine = !onPipe && !options.outputOnPipe && !options.crlf;
  const bool asJob = !onPipe && options.controllingTerminal;
  int toGame[2] = {-1, -1}, fromGame[2] = {-1, -1}, errPipe[2], report[2] = {-1, -1};
  winsize size{options.rows, options.columns, 0, 0};
  if (onPipe) {
    if (pipe(toGame) != 0 || pipe(fromGame) != 0)
      ReportFailure("pipe");
  } else if ((options.outputOnPipe && pipe(fromGame) != 0) ||
             (options.keysOnPipe && pipe(toGame) != 0)) {
    ReportFailure("pipe");
  } else if (openpty(&game.master, &game.terminal, nullptr, nullptr,
                     options.rows > 0 ? &size : nullptr) != 0 ||
             pipe(report) != 0) {
    ReportFailure("openpty");
  } else {
    tcgetattr(game.terminal, &game.before);
  }
  if (pipe(errPipe) != 0)
    ReportFailure("pipe");
  game.pid = fork();
  if (game.pid == 0) {
    setsid();
    // SIGQUIT would otherwise leave a core file in the game's folder. Lowered only, so that
    // a game that is to keep its core can raise it again.
    rlimit noCore{};
    getrlimit(RLIMIT_CORE, &noCore);
    noCore.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &noCore);
    if (onPipe) {
      dup2(toGame[0], 0);
      dup2(fromGame[1], 1);
    } else {
      if (options.controllingTerminal)
        ioctl(game.terminal, TIOCSCTTY, 0);
      dup2(options.keysOnPipe ? toGame[0] : game.terminal, 0);
      dup2(options.outputOnPipe ? fromGame[1] : game.terminal, 1);
    }
    dup2(options.errorsOnTerminal && !onPipe ? game.terminal : errPipe[1], 2);
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != report[1])
        close(fd);
    if (!asJob)
      ExecGame(env, dir, privateDir, options);
    RunAsJob(env, dir, privateDir, options, report[1]);
  }
  // Its own fork, for the terminal and the job it runs in; ended at exit like any other.
  game.waiter = game.pid;
  if (game.pid > 0)
    Register(game.waiter);
  if (onPipe) {
    close(toGame[0]);
    close(fromGame[1]);
    game.input = toGame[1];
    game.master = fromGame[0];
  } else if (!asJob) {
    close(report[0]);
    close(report[1]);
  } else {
    close(report[1]);
    pid_t player = -1;
    if (read(report[0], &player, sizeof player) == static_cast<ssize_t>(sizeof player))
      game.pid = player;
    else
      ReportFailure("the game did not start as a job");
    close(report[0]);
    if (options.outputOnPipe) {
      // Keys go to the terminal, output is read from the pipe.
      close(fromGame[1]);
      game.input = game.master;
      game.master = fromGame[0];
    }
  }
  if (!onPipe && options.keysOnPipe) {
    close(toGame[0]);
    game.input = toGame[1];
  }
  close(errPipe[1]);
  game.errorFd = errPipe[0];
  return game;
}

void SendKeys(RunningGame& game, const std::string& keys)
{
  int fd = game.input >= 0 ? game.input : game.master;
  game.lastKeyAt = Clock::now();
  if (write(fd, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
    ReportFailure(std::to_string(keys.size()) + " keys sent, not all of them reached the game");
}

bool WaitForOutput(RunningGame& game, const std::string& text, std::size_t from,
                   std::chrono::milliseconds timeout)
{
  auto deadline = Clock::now() + timeout;
  while (game.output.find(text, from) == std::string::npos) {
    if (Clock::now() > deadline)
      return false;
    std::size_t before = game.output.size();
    Drain(game.master, game.output, 10);
    Drain(game.errorFd, game.errors, 0);
    if (game.output.size() == before && HasEnded(game)) {
      Drain(game.master, game.output, 0);
      return game.output.find(text, from) != std::string::npos;
    }
  }
  return true;
}

void Press(RunningGame& game, char key, std::chrono::milliseconds thenWait)
{
  std::size_t from = game.output.size();
  SendKeys(game, std::string(1, key));
  if (!WaitForOutput(game, "Tries: ", from)) {
    ReportFailure(std::string("no count line after the key ") + key);
    return;
  }
  std::this_thread::sleep_for(thenWait);
}

std::vector<Heard> StepThroughTheNumbers(RunningGame& game, const std::string& gameDir,
                                         const std::function<void(const Heard&)>& untilHeard)
{
  using namespace std::chrono_literals;
  std::vector<Heard> heard = {CueHeard(gameDir, "Intro.wav")};
  auto step = [&](char key, Heard word, std::chrono::milliseconds pause) {
    Press(game, key, pause);
    heard.push_back(std::move(word));
    if (untilHeard)
      untilHeard(heard.back());
  };
  if (untilHeard)
    untilHeard(heard.back());
  // Quick presses cut each other off; a pause lets a word be heard whole.
  step('i', WordHeard(gameDir, 2), 100ms);
  step('i', WordHeard(gameDir, 3), 100ms);
  step('k', WordHeard(gameDir, 2, true), 1200ms);
  for (int n = 3; n <= 20; ++n)
    step('i', WordHeard(gameDir, n, n == 20), n == 20 ? 1200ms : 100ms);
  return heard;
}

void CloseInput(RunningGame& game)
{
  if (game.input >= 0)
    close(game.input);
  game.input = -1;
}

int FinishGame(RunningGame& game, std::chrono::milliseconds timeout)
{
  auto deadline = Clock::now() + timeout;
  int status = 0;
  for (;;) {
    Drain(game.master, game.output, 10);
    Drain(game.errorFd, game.errors, 0);
    status = WaitUntil(game.waiter, Clock::now());
    if (status != -1)
      break;
    if (Clock::now() > deadline) {
      if (game.pid > 0)
        kill(game.pid, SIGKILL);
      pid_t waiter = game.waiter;
      EndProgram(waiter);
      break;
    }
  }
  Drain(game.master, game.output, 0);
  Drain(game.errorFd, game.errors, 0);
  if (game.terminal >= 0 && tcgetattr(game.terminal, &game.after) == 0) {
    // Whatever the shell would read next, line or not.
    termios peek = game.after;
    peek.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    peek.c_cc[VMIN] = 0;
    peek.c_cc[VTIME] = 0;
    tcsetattr(game.terminal, TCSANOW, &peek);
    char buf[256];
    for (ssize_t n; (n = read(game.terminal, buf, sizeof buf)) > 0;)
      game.typedAhead.append(buf, static_cast<std::size_t>(n));
  }
  for (int* fd : {&game.master, &game.input, &game.errorFd, &game.terminal}) {
    if (*fd >= 0)
      close(*fd);
    *fd = -1;
  }
  return status;
}

termios TerminalSettings(const RunningGame& game)
{
  termios t{};
  if (tcgetattr(game.terminal, &t) != 0)
    ReportFailure("the game's terminal settings cannot be read");
  return t;
}

bool SameSettings(const termios& a, const termios& b)
{
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME] &&
         a.c_cc[VINTR] == b.c_cc[VINTR];
}

std::string OnTerminal(const std::string& text)
{
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += '\r';
    out += c;
  }
  return out;
}

void PlayToWin(RunningGame& game, std::string& expected, std::chrono::milliseconds pauseAfterMove,
               const GameText& text)
{
  const bool terminal = game.crlf;
  auto shown = [terminal](const std::string& s) { return terminal ? OnTerminal(s) : s; };
  unsigned low = 1, high = 20, at = 1;
  for (int guess = 0; guess < 5; ++guess) {
    unsigned pick = (low + high) / 2;
    std::string keys(pick > at ? pick - at : at - pick, pick > at ? 'i' : 'k');
    for (char key : keys) {
      expected += shown(CountLines(guess, 1, text));
      std::size_t from = game.output.size();
      SendKeys(game, std::string(1, key));
      if (!WaitForOutput(game, shown(text.countBefore), from))
        return ReportFailure("no count line after a move: " + game.output);
    }
    if (pauseAfterMove.count() > 0)
      std::this_thread::sleep_for(pauseAfterMove);
    at = pick;
    expected += shown(CountLines(guess, 1, text));
    std::size_t from = game.output.size();
    SendKeys(game, " ");
    if (!WaitForOutput(game, "!", from))
      return ReportFailure("no feedback for a guess: " + game.output);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Drain(game.master, game.output, 0);
    if (game.output.find(text.win, from) != std::string::npos) {
      expected += text.win;
      if (game.winEndsLine)
        expected += "\r\n";
      return;
    }
    // The feedback's words, without the line ends around them.
    const std::string tooLow = text.tooLow;
    if (game.output.find(tooLow.substr(1, tooLow.size() - 2), from) != std::string::npos) {
      expected += shown(text.tooLow);
      low = pick + 1;
    } else {
      expected += shown(text.tooHigh);
      high = pick - 1;
    }
    if (!WaitForOutput(game, shown(text.countBefore), from))
      return ReportFailure("no count line after a guess: " + game.output);
  }
  ReportFailure("no win in five guesses: " + game.output);
}
