// What the real game plays, heard the same on every device the tests record from: ALSA's file
// device, ALSA's pulse plug-in at a private PulseAudio, each private server itself, and the
// Windows build under wine on ALSA's file device. Each test program names the devices it can
// reach and instantiates these checks with them.
#pragma once

#include "tests/support/pty_game.h"
#include "tests/support/recording.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// A device being recorded while a game plays on it.
struct DeviceRecording {
  // What the device needs while it records (a server, a folder): released last.
  std::shared_ptr<void> device;
  // What it has recorded so far, while the game plays.
  std::function<Samples()> soFar;
  // How many samples it had surely taken by now, recorded or not yet (a server's recorder can
  // fall behind its sink on a busy machine).
  std::function<std::size_t()> takenNow;
  // Waits until what was played has been recorded, ends the recording and returns all of it.
  std::function<Samples()> stop;
  // Whether a recording is these sounds one after another, as the device gives sounds back:
  // an empty string, or what went wrong.
  std::function<std::string(const Samples&, const std::vector<Heard>&)> check;
};

struct GameBackend {
  std::string name;    // the last part of each test's name
  std::string gameDir; // the game's folder, whose sounds are the ones to hear
  // The programs it needs that are not installed, separated by spaces; empty when all are there.
  std::function<std::string()> missing = [] { return std::string(); };
  // Starts recording the device and the game on it; `why` says what failed when it could not.
  std::function<RunningGame(DeviceRecording& recording, std::string& why)> start;
  // Waits until its first count line is out and a key typed now is read as a key.
  std::function<bool(RunningGame&)> readyForKeys;
  // How long it may take to end once its last key is in: a win waits for its cue.
  std::chrono::milliseconds endTimeout = std::chrono::seconds(10);
};

class GameAudio : public testing::TestWithParam<GameBackend> {
protected:
  void SetUp() override;

  DeviceRecording recording;
  RunningGame game;
};

std::string GameBackendName(const testing::TestParamInfo<GameBackend>& info);
void PrintTo(const GameBackend& backend, std::ostream* os);
