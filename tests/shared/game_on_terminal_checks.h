// What every build of the game does in a pseudo-terminal, whichever program it is: the Linux
// game itself, or the Windows one under wine. Each test program names its game as a
// GameProgram and instantiates these checks with it.
#pragma once

#include "tests/support/pty_game.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

struct GameProgram {
  std::string name; // the last part of each test's name
  // Starts it in a pseudo-terminal, on a device that takes everything and plays nothing.
  std::function<RunningGame()> start;
  // The same with no sound device to be found at all.
  std::function<RunningGame()> startWithoutADevice;
  // Waits until its first count line is out and a key typed now is read as a key.
  std::function<bool(RunningGame&)> readyForKeys;
  // What one arrow key is to it: three keys on Linux, the bytes of its escape sequence; two on
  // Windows, where _getch gives 224 and the key's own code.
  int keysPerArrow = 3;
  // How long it may take to end once its last key is in: a win or a loss waits for its cue.
  std::chrono::milliseconds endTimeout = std::chrono::seconds(10);
  // The terminal's modes are the game's own while it plays; under wine, its console sets them.
  bool setsTerminalModes = true;
  // Its standard error reaches the test in order with the terminal's output; under wine it
  // passes through wine's own console handling, and comes when that hands it on.
  bool errorsInStep = true;
  // What it prints, in the language it was started in.
  GameText text = english;
};

class GameOnTerminal : public testing::TestWithParam<GameProgram> {};

std::string ProgramName(const testing::TestParamInfo<GameProgram>& info);
void PrintTo(const GameProgram& program, std::ostream* os);
