// Drives the Windows sound layer on its own, for the tests that run it under wine and look at
// what it printed and what it played:
//   sound-probe sentence BANK FIRST SECOND   plays two words as one sentence, to their end
//   sound-probe open BANK                    says whether the bank is accepted
//   sound-probe load WAV                     says whether the cue is accepted
#include "audio/core/fsound.h"
#include "tests/support/wait_until_silent.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv)
{
  if (argc < 3) {
    std::fprintf(stderr, "usage: sound-probe sentence|open|load FILE [FIRST SECOND]\n");
    return 2;
  }
  if (!FSOUND_Init(22050, 1, 0))
    return 3;
  const char* command = argv[1];
  const char* file = argv[2];
  if (std::strcmp(command, "sentence") == 0 && argc == 5) {
    FSOUND_STREAM* stream = FSOUND_Stream_Open(file, 0, 0, 0);
    const int words[2] = {std::atoi(argv[3]), std::atoi(argv[4])};
    FSOUND_Stream_SetSubStreamSentence(stream, words, 2);
    FSOUND_Stream_Play(0, stream);
    std::printf("%s\n", FSOUND_IsPlaying(0) ? "playing" : "silent");
    if (!WaitUntilSilent()) {
      std::fprintf(stderr, "the sentence still played after 10 s\n");
      FSOUND_Close();
      return 4;
    }
  } else if (std::strcmp(command, "open") == 0) {
    std::printf("%s\n", FSOUND_Stream_Open(file, 0, 0, 0) ? "accepted" : "refused");
  } else if (std::strcmp(command, "load") == 0) {
    std::printf("%s\n", FSOUND_Sample_Load(0, file, 0, 0, 0) ? "accepted" : "refused");
  } else {
    return 2;
  }
  FSOUND_Close();
  return 0;
}
