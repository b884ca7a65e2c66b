// What the sound layer accepts as a bank or a cue, the same in every build: the Linux layer in
// this process, the Windows one through its probe under wine. Each test program names its layer
// and instantiates these checks with it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

struct SoundLayer {
  std::string name;    // the last part of each test's name
  std::string gameDir; // the game's folder, whose real files the fixtures are made from
  // What the layer says of `file` in `dir` when asked to `open` it as a bank or to `load` it as
  // a cue: "accepted", "refused", or what went wrong.
  std::function<std::string(const std::string& command, const std::string& dir,
                            const std::string& file)>
      answer;
};

class SoundLayerFiles : public testing::TestWithParam<SoundLayer> {};

std::string LayerName(const testing::TestParamInfo<SoundLayer>& info);
void PrintTo(const SoundLayer& layer, std::ostream* os);
