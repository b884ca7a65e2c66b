// The game's sound files by the names it looks for, and a copy of them in a folder of a test's
// own, for it to damage or leave one out.
#pragma once

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string_view>

inline const char* const soundFiles[] = {"Intro.wav",           "TooLow.wav",  "TooHigh.wav",
                                         "Congratulations.wav", "YouLost.wav", "Numbers.fsb"};

// Copies the sound files of the game's folder `from` into `to`, all but those left out.
inline void CopySoundFiles(const std::filesystem::path& from, const std::filesystem::path& to,
                           std::initializer_list<std::string_view> leftOut = {})
{
  for (const char* f : soundFiles)
    if (std::find(leftOut.begin(), leftOut.end(), f) == leftOut.end())
      std::filesystem::copy_file(from / f, to / f);
}
