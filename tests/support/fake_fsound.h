// A stand-in for the sound layer that remembers what it was asked to play.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct FakeSound {
  std::vector<std::string> streamsOpened;
  std::vector<std::vector<int>> wordsPlayed; // each play: its sub-stream indexes, in order
  std::vector<std::string> cuesPlayed;
  // Asked at each look at channel 0, for as long as it answers that a sound still plays; when
  // unset, nothing ever does.
  std::function<bool()> isPlaying;
};

extern FakeSound fakeSound;
