/*
 * Runs the game as a child process on a pseudo-terminal, on pipes, or with keys from a terminal
 * and output on a pipe, and plays it while collecting what it prints. StartGame forks the child
 * and keeps the parent's descriptors in a RunningGame, which the other calls share; FinishGame
 * reaps the child and closes them, so it comes last. Output is read only while a call here drains
 * it, and piles up in game.output. Callers therefore note its size before a key and search from
 * there, so that older text cannot match.
 */
#include "tests/pty_game.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

const std::string instructions = "Please press the keys i and k to navigate among the numbers.\n"
                                 "You have 5 tries to guess the number.\n";

namespace {

void Drain(int fd, std::string& into, int waitMs)
{
  if (fd < 0)
    return;
  pollfd p{fd, POLLIN, 0};
  // Only the first poll waits; after that it takes what is ready. A hangup also wakes poll, so a
  // read of nothing or an error has to end the loop.
  while (poll(&p, 1, waitMs) > 0) {
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
      return;
    into.append(buf, static_cast<std::size_t>(n));
    waitMs = 0;
  }
}

// Looks without reaping, so that FinishGame still gets the status.
bool HasEnded(const RunningGame& game)
{
  // With WNOHANG, waitid also returns 0 when the child still runs, leaving si_pid at the zero set
  // here; hence the comparison with the pid.
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(game.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == game.pid;
}

} // namespace

RunningGame StartGame(const Env& env, bool onPipe, const std::string& dir, const Launch& launch)
{
  RunningGame game;
  game.crlf = !onPipe || launch.crlf;
  int toGame[2] = {-1, -1}, fromGame[2] = {-1, -1}, errPipe[2];
  // With outputOnPipe, a pipe that opens well falls through to openpty, as that mode needs both.
  if (onPipe) {
    if (pipe(toGame) != 0 || pipe(fromGame) != 0)
      ADD_FAILURE() << "pipe";
  } else if (launch.outputOnPipe && pipe(fromGame) != 0) {
    ADD_FAILURE() << "pipe";
  } else if (openpty(&game.master, &game.terminal, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty";
  } else {
    // Taken before the fork, so the game cannot have changed the settings yet.
    tcgetattr(game.terminal, &game.before);
  }
  if (pipe(errPipe) != 0)
    ADD_FAILURE() << "pipe";
  game.pid = fork();
  if (game.pid == 0) {
    // A new session has no controlling terminal, which TIOCSCTTY below needs in order to give it
    // this one.
    setsid();
    if (onPipe) {
      dup2(toGame[0], 0);
      dup2(fromGame[1], 1);
    } else {
      ioctl(game.terminal, TIOCSCTTY, 0);
      dup2(game.terminal, 0);
      dup2(launch.outputOnPipe ? fromGame[1] : game.terminal, 1);
    }
    dup2(errPipe[1], 2);
    // Drops the inherited copies, among them the write end of the game's own input pipe: holding
    // that, it would never see its input end.
    for (int fd = 3; fd < 1024; ++fd)
      close(fd);
    if (chdir(dir.empty() ? GBE_GAME_DIR : dir.c_str()) != 0)
      _exit(126);
    // Set before `env`, so a test can still choose another driver.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (const auto& [name, value] : env)
      setenv(name.c_str(), value.c_str(), 1);
    if (launch.command.empty()) {
      execl(GBE_GAME_DIR "/guess-by-ear", "guess-by-ear", static_cast<char*>(nullptr));
    } else {
      std::vector<char*> argv;
      for (const std::string& arg : launch.command)
        argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
    }
    // Reached only if exec failed. _exit keeps the forked copy from running the test program's
    // exit handlers.
    _exit(127);
  }
  if (onPipe) {
    // While the parent held the write end of the output pipe, reading it could never reach end of
    // file.
    close(toGame[0]);
    close(fromGame[1]);
    game.input = toGame[1];
    game.master = fromGame[0];
  } else if (launch.outputOnPipe) {
    // Keys go to the terminal, output is read from the pipe.
    close(fromGame[1]);
    // The terminal's master has to move to `input` before the pipe takes its place in `master`.
    game.input = game.master;
    game.master = fromGame[0];
  }
  close(errPipe[1]);
  game.errorFd = errPipe[0];
  return game;
}

void SendKeys(RunningGame& game, const std::string& keys)
{
  int fd = game.input >= 0 ? game.input : game.master;
  // Taken before the write, so a delay measured from it includes the key's delivery.
  game.lastKeyAt = Clock::now();
  ASSERT_EQ(write(fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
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
    // Standard error is emptied too, or a full pipe could block the game.
    Drain(game.errorFd, game.errors, 0);
    // The game may have written between the last read and its end, so one more drain comes before
    // giving up.
    if (game.output.size() == before && HasEnded(game)) {
      Drain(game.master, game.output, 0);
      return game.output.find(text, from) != std::string::npos;
    }
  }
  return true;
}

void CloseInput(RunningGame& game)
{
  if (game.input >= 0)
    close(game.input);
  game.input = -1;
}

// Returns the raw wait status, to be read with WIFEXITED and the like, or -1 if the game outlived
// the timeout and was killed. Draining inside the loop keeps a game with much to print from
// blocking before it can exit.
int FinishGame(RunningGame& game, std::chrono::milliseconds timeout)
{
  auto deadline = Clock::now() + timeout;
  int status = 0;
  for (;;) {
    Drain(game.master, game.output, 10);
    Drain(game.errorFd, game.errors, 0);
    pid_t done = waitpid(game.pid, &status, WNOHANG);
    if (done == game.pid)
      break;
    if (Clock::now() > deadline) {
      kill(game.pid, SIGKILL);
      waitpid(game.pid, &status, 0);
      status = -1;
      break;
    }
  }
  Drain(game.master, game.output, 0);
  Drain(game.errorFd, game.errors, 0);
  // Has to come before the loop below closes the terminal.
  if (game.terminal >= 0)
    tcgetattr(game.terminal, &game.after);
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
  EXPECT_EQ(tcgetattr(game.terminal, &t), 0);
  return t;
}

// Compares only these fields; other control characters and the line speeds may differ.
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

// Halves the range 1 to 20 from a start at 1: the first pick is 10, nine presses of i; after "Too
// Low!" the next is 15, five more. Five guesses are enough for twenty numbers. What the game
// should print is appended to `expected`.
void PlayToWin(RunningGame& game, std::string& expected, std::chrono::milliseconds pauseAfterMove)
{
  const bool terminal = game.crlf;
  auto shown = [terminal](const std::string& s) { return terminal ? OnTerminal(s) : s; };
  unsigned low = 1, high = 20, at = 1;
  for (int guess = 0; guess < 5; ++guess) {
    unsigned pick = (low + high) / 2;
    std::string keys(pick > at ? pick - at : at - pick, pick > at ? 'i' : 'k');
    for (char key : keys) {
      // Accounts for the count line already shown before this key; the one left after the last
      // move is added before the guess. Nine moves thus make ten lines.
      expected += shown("Tries: " + std::to_string(guess) + "\n");
      std::size_t from = game.output.size();
      SendKeys(game, std::string(1, key));
      ASSERT_TRUE(WaitForOutput(game, shown("Tries: "), from)) << game.output;
    }
    if (pauseAfterMove.count() > 0)
      std::this_thread::sleep_for(pauseAfterMove);
    at = pick;
    expected += shown("Tries: " + std::to_string(guess) + "\n");
    std::size_t from = game.output.size();
    SendKeys(game, " ");
    ASSERT_TRUE(WaitForOutput(game, "!", from)) << game.output;
    // The "!" waited for may be the one after "Congratulations", with the rest of the message
    // still on its way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Drain(game.master, game.output, 0);
    if (game.output.find("Congratulations! You guessed it!", from) != std::string::npos) {
      expected += "Congratulations! You guessed it!";
      return;
    }
    if (game.output.find("Too Low!", from) != std::string::npos) {
      expected += shown("\nToo Low!\n");
      low = pick + 1;
    } else {
      expected += shown("\nToo High!\n");
      high = pick - 1;
    }
    ASSERT_TRUE(WaitForOutput(game, shown("Tries: "), from)) << game.output;
  }
  FAIL() << "no win in five guesses: " << game.output;
}
