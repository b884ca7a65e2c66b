// Runs the real game as a player would: in a pseudo-terminal of its own, or on a pipe.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <utility>
#include <vector>

using Env = std::vector<std::pair<std::string, std::string>>;
using Clock = std::chrono::steady_clock;

struct RunningGame {
  pid_t pid = -1;
  int master = -1;   // what the player types and reads; -1 when the game runs on a pipe
  int terminal = -1; // the game's terminal, kept open here so its settings can be read
  int input = -1;    // the write end of the pipe the game reads on a pipe
  termios before{};  // the terminal's settings before the game started
  termios after{};   // and after it ended
  std::string output;
  std::string errors;
  Clock::time_point lastKeyAt;
  int errorFd = -1;
  bool crlf = false; // line ends arrive as CR LF, from a terminal or from the program itself
};

// Another program than the Linux game to start, such as the Windows one under wine.
struct Launch {
  std::vector<std::string> command; // the program and its arguments; empty for the Linux game
  // Output on a pipe while the keys still come from the terminal, so that a console emulator
  // between the program and the terminal (wine's) cannot redraw what the program wrote.
  bool outputOnPipe = false;
  bool crlf = false; // the program writes its line ends as CR LF
};

// Starts the game in the given folder with SDL_AUDIODRIVER=dummy unless env says otherwise.
RunningGame StartGame(const Env& env = {}, bool onPipe = false, const std::string& dir = "",
                      const Launch& launch = {});

void SendKeys(RunningGame& game, const std::string& keys);

// Reads output until it contains `text` (counted from byte `from`); false on timeout or exit.
bool WaitForOutput(RunningGame& game, const std::string& text, std::size_t from = 0,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Closes the player's side of a pipe, as at the end of a script.
void CloseInput(RunningGame& game);

// Waits for the game to end and returns its wait status; reads all of its output on the way.
// Kills it and returns -1 if it has not ended in time.
int FinishGame(RunningGame& game, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The game's terminal settings now; only while the game runs, since after FinishGame the
// terminal is hung up.
termios TerminalSettings(const RunningGame& game);
bool SameSettings(const termios& a, const termios& b);

// What the game prints, with line ends as a terminal with output processing shows them.
std::string OnTerminal(const std::string& text);

// Plays to a win, searching on the feedback like a player, and adds to expectedOutput what the
// game should have printed on the way. The game must be waiting for its first key.
void PlayToWin(RunningGame& game, std::string& expectedOutput,
               std::chrono::milliseconds pauseAfterMove = std::chrono::milliseconds(0));

extern const std::string instructions;
