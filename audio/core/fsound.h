// The sound operations the game calls. Every sound plays on channel 0, and whatever starts
// there cuts off what was playing. When no sound device can be opened every call is a silent
// no-op, so callers never examine a result: a handle may be null and is then ignored.
#pragma once

#include <initializer_list>

struct FSOUND_SAMPLE;
struct FSOUND_STREAM;

// Opens the device. Returns false, and leaves the game silent, when there is none.
bool FSOUND_Init(int mixRate, int maxSoftwareChannels, unsigned flags);

// Releases everything; safe to call more than once, and called again when the process ends.
void FSOUND_Close();

// The longest a cue may last: the game waits for the win and loss cues to their end, and a
// cue is decoded whole at the start.
inline constexpr double cueMaxSeconds = 15;

// Loads a cue from a WAV file. A file loaded again is reused, not read anew, and one refused is
// not read again either, so a slot number only names the call; mode, offset and length must be 0.
// A cue longer than cueMaxSeconds is refused as too long.
FSOUND_SAMPLE* FSOUND_Sample_Load(int index, const char* name, unsigned mode, int offset,
                                  int length);
int FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample);

// True while the channel still sounds, but never for longer than its sound's own length plus a
// small margin: a stalled device must not keep a waiting game from ending.
bool FSOUND_IsPlaying(int channel);

// Opens a number bank. The bank is read once and reused by later opens of the same file.
FSOUND_STREAM* FSOUND_Stream_Open(const char* name, unsigned mode, int offset, int length);
bool FSOUND_Stream_SetSubStream(FSOUND_STREAM* stream, int index);
// The listed words play back to back, with no gap between them.
bool FSOUND_Stream_SetSubStreamSentence(FSOUND_STREAM* stream, const int* list, int count);
int FSOUND_Stream_Play(int channel, FSOUND_STREAM* stream);

// A cue file and the longest it may last, at most cueMaxSeconds.
struct CueFile {
  const char* name;
  double maxSeconds;
};

// A file that is missing or cannot be used is named on standard error once, with why and what
// follows, and never read again. Loading the game's cues and bank together, at the start, names
// them all in one go, and a folder with none of them in one line. Silent without a device.
void LoadSoundFiles(std::initializer_list<CueFile> cues, const char* bank);
