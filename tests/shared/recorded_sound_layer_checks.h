// What the sound layer plays, the same on every device the tests record from: ALSA's file
// device, each private sound server, the Windows build's layer under wine. Each test program
// names the backends it can reach and instantiates these checks with them.
#pragma once

#include "tests/support/recording.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

struct SoundBackend {
  std::string name;     // the last part of each test's name
  std::string bankPath; // the bank its sound layer reads
  // The programs it needs that are not installed, separated by spaces; empty when all are there.
  std::function<std::string()> missing;
  // Plays the bank's words as one sentence, to its end, and checks what its device recorded
  // against `expected`: an empty string, or what went wrong.
  std::function<std::string(const std::vector<int>& words, const Heard& expected)> playSentence;
};

class RecordedSoundLayer : public testing::TestWithParam<SoundBackend> {};

std::string BackendName(const testing::TestParamInfo<SoundBackend>& info);
void PrintTo(const SoundBackend& backend, std::ostream* os);
