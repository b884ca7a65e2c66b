#include "game/cues.h"

#include "audio/core/fsound.h"
#include "game/announcer.h"

#include <chrono>
#include <thread>

void PlayCue(const char* file, int slot)
{
  FSOUND_PlaySound(0, FSOUND_Sample_Load(slot, file, 0, 0, 0));
}

void LoadSounds()
{
  LoadSoundFiles({{introCue, cueMaxSeconds},
                  {tooLowCue, feedbackCueMaxSeconds},
                  {tooHighCue, feedbackCueMaxSeconds},
                  {winCue, cueMaxSeconds},
                  {lossCue, cueMaxSeconds}},
                 bankFile);
}

void WaitForSilence()
{
  // Short enough that the ending follows the cue without a noticeable pause, long enough that
  // waiting costs next to nothing.
  constexpr auto pollInterval = std::chrono::milliseconds(5);
  while (FSOUND_IsPlaying(0))
    std::this_thread::sleep_for(pollInterval);
}
