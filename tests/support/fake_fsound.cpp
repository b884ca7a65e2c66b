/*
 * Answers the FSOUND calls without making a sound, and logs in fakeSound what is asked for. All
 * opens share one stream object: opening empties its selection, choosing a sub-stream or sentence
 * replaces it, and playing on channel 0 copies it to the log.
 */
#include "tests/support/fake_fsound.h"

#include "audio/core/fsound.h"

FakeSound fakeSound;

struct FSOUND_SAMPLE {
  std::string name;
};

struct FSOUND_STREAM {
  std::vector<int> selected;
};

namespace {

FSOUND_STREAM stream;
std::vector<FSOUND_SAMPLE> samples(8);
std::size_t nextSample = 0;

} // namespace

bool FSOUND_Init(int, int, unsigned)
{
  return true;
}

void FSOUND_Close() {}

FSOUND_SAMPLE* FSOUND_Sample_Load(int, const char* name, unsigned, int, int)
{
  // The slots are taken in turn: the ninth load gets index 8 % 8 = 0, so the first load's handle
  // then carries the newer name.
  FSOUND_SAMPLE* s = &samples[nextSample++ % samples.size()];
  s->name = name;
  return s;
}

int FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample)
{
  if (channel == 0 && sample)
    fakeSound.cuesPlayed.push_back(sample->name);
  return 0;
}

bool FSOUND_IsPlaying(int channel)
{
  // Calling an unset std::function throws, so it is tested first.
  return channel == 0 && fakeSound.isPlaying && fakeSound.isPlaying();
}

FSOUND_STREAM* FSOUND_Stream_Open(const char* name, unsigned, int, int)
{
  fakeSound.streamsOpened.push_back(name);
  stream.selected.clear();
  return &stream;
}

bool FSOUND_Stream_SetSubStream(FSOUND_STREAM* s, int index)
{
  s->selected = {index};
  return true;
}

bool FSOUND_Stream_SetSubStreamSentence(FSOUND_STREAM* s, const int* list, int count)
{
  s->selected.assign(list, list + count);
  return true;
}

int FSOUND_Stream_Play(int channel, FSOUND_STREAM* s)
{
  // A stream played with nothing selected leaves no entry.
  if (channel == 0 && s && !s->selected.empty())
    fakeSound.wordsPlayed.push_back(s->selected);
  return 0;
}

// Reading files ahead changes nothing that is played.
void LoadSoundFiles(std::initializer_list<CueFile>, const char*) {}
