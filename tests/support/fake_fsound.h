// A stand-in for the sound layer that remembers what it was asked to play.
#pragma once

#include <string>
#include <vector>

struct FakeSound {
  std::vector<std::string> streamsOpened;
  std::vector<std::vector<int>> wordsPlayed; // each play: its sub-stream indexes, in order
  std::vector<std::string> cuesPlayed;
};

extern FakeSound fakeSound;
