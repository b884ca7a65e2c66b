// This process's own sound layer playing a sentence of the bank's words to its end, on whatever
// device the environment names.
#pragma once

#include "audio/core/fsound.h"
#include "tests/support/wait_until_silent.h"

#include <chrono>
#include <string>
#include <vector>

// An empty string, or why nothing could be played.
inline std::string PlaySentenceHere(const std::string& bankPath, const std::vector<int>& words,
                                    std::chrono::milliseconds limit)
{
  if (!FSOUND_Init(22050, 1, 0))
    return "the sound layer did not start";
  FSOUND_STREAM* stream = FSOUND_Stream_Open(bankPath.c_str(), 0, 0, 0);
  if (stream) {
    FSOUND_Stream_SetSubStreamSentence(stream, words.data(), static_cast<int>(words.size()));
    FSOUND_Stream_Play(0, stream);
    bool fellSilent = WaitUntilSilent(limit);
    FSOUND_Close();
    return fellSilent ? ""
                      : "the sentence still played after " + std::to_string(limit.count()) + " ms";
  }
  FSOUND_Close();
  return "the bank was refused";
}
