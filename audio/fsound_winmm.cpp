// The sound layer on the Windows waveOut interface: one device stream at the game's mix rate,
// 16-bit mono, holding one buffer at a time. What SDL2_mixer converts for the Linux build is
// converted here by pcm_convert.
#include "audio/fsound.h"

#include "audio/bank.h"
#include "audio/file.h"
#include "audio/pcm_convert.h"
#include "audio/wav.h"

#include <windows.h>
// mmsystem.h needs the types windows.h defines.
#include <mmsystem.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

using Pcm = std::vector<std::int16_t>;

struct FSOUND_SAMPLE {
  std::string name;
  Pcm pcm;
};

struct FSOUND_STREAM {
  std::string name;
  std::vector<Pcm> words;
  int first = -1;
  int second = -1;
};

namespace {

constexpr std::size_t cueMaxBytes = 16u << 20;
// How long past a sound's own end the channel is still believed, should the device stall.
constexpr ULONGLONG stallMarginMs = 250;

HWAVEOUT device = nullptr;
bool closeRegistered = false;
int deviceRate = 0;

// The one buffer the device holds. Its samples belong to a cue, a bank word or the sentence
// below, and stay where they are until the device has let go of them.
WAVEHDR header{};
bool headerQueued = false;
ULONGLONG channelEndsAt = 0;

// Kept once loaded, like the cues and the bank in the SDL layer, and released only in
// FSOUND_Close once the device has been reset and closed.
std::vector<FSOUND_SAMPLE*> samples;
FSOUND_STREAM* bank = nullptr;

// A two-word sentence joined into one buffer, so the second word follows the first without a
// gap. Only the latest is kept.
Pcm sentence;

std::optional<Pcm> DecodeWav(std::span<const std::uint8_t> file)
{
  std::optional<WavSound> wav = ParseWav(file);
  if (!wav)
    return std::nullopt;
  return ToDeviceSamples(*wav, deviceRate);
}

// Takes the buffer back from the device, silencing it at once if it still plays.
void Silence()
{
  if (!headerQueued)
    return;
  waveOutReset(device);
  waveOutUnprepareHeader(device, &header, sizeof header);
  headerQueued = false;
}

void Play(const Pcm& pcm)
{
  Silence();
  header = WAVEHDR{};
  // A const buffer: waveOut only reads the samples it is given.
  header.lpData = reinterpret_cast<LPSTR>(const_cast<std::int16_t*>(pcm.data()));
  // Sounds are bounded by the largest file we read, far below what a DWORD holds.
  header.dwBufferLength = static_cast<DWORD>(pcm.size() * sizeof(std::int16_t));
  if (waveOutPrepareHeader(device, &header, sizeof header) != MMSYSERR_NOERROR)
    return;
  if (waveOutWrite(device, &header, sizeof header) != MMSYSERR_NOERROR) {
    waveOutUnprepareHeader(device, &header, sizeof header);
    return;
  }
  headerQueued = true;
  channelEndsAt =
      GetTickCount64() + pcm.size() * 1000 / static_cast<ULONGLONG>(deviceRate) + stallMarginMs;
}

// Whether the device has played every sample of its buffer. The driver marks the buffer done
// when it hands it back; the position says how far playback has really got, which is what a
// wait for a cue's end is about.
bool BufferPlayed()
{
  // Written by the driver's own thread.
  if (!(static_cast<volatile DWORD&>(header.dwFlags) & WHDR_DONE))
    return false;
  MMTIME position{};
  position.wType = TIME_SAMPLES;
  if (waveOutGetPosition(device, &position, sizeof position) != MMSYSERR_NOERROR)
    return true;
  // A driver may answer in bytes instead of the samples asked for.
  if (position.wType == TIME_BYTES)
    return position.u.cb >= header.dwBufferLength;
  return position.wType != TIME_SAMPLES ||
         position.u.sample >= header.dwBufferLength / sizeof(std::int16_t);
}

void FreeLoaded()
{
  for (FSOUND_SAMPLE* s : samples)
    delete s;
  samples.clear();
  delete bank;
  bank = nullptr;
  sentence = Pcm();
}

} // namespace

bool FSOUND_Init(int mixRate, int, unsigned)
{
  if (device)
    return true;
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = static_cast<DWORD>(mixRate);
  format.wBitsPerSample = 16;
  format.nBlockAlign = 2;
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  // No callback: the game polls the buffer's flags, as it polls the channel on Linux.
  MMRESULT result = waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
  if (result != MMSYSERR_NOERROR) {
    char why[MAXERRORLENGTH] = "";
    waveOutGetErrorTextA(result, why, sizeof why);
    std::fprintf(stderr, "guess-by-ear: no sound device (%s); playing on in text\n", why);
    device = nullptr;
    return false;
  }
  deviceRate = mixRate;
  if (!closeRegistered) {
    // The win and quit endings leave through exit(): the device must let go of the buffer it
    // plays before the samples in it are freed with the rest of the process's values.
    std::atexit(FSOUND_Close);
    closeRegistered = true;
  }
  return true;
}

void FSOUND_Close()
{
  if (!device)
    return;
  Silence();
  waveOutClose(device);
  device = nullptr;
  FreeLoaded();
}

FSOUND_SAMPLE* FSOUND_Sample_Load(int, const char* name, unsigned, int, int)
{
  if (!device || !name)
    return nullptr;
  for (FSOUND_SAMPLE* s : samples)
    if (s->name == name)
      return s;
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(name, cueMaxBytes, bytes))
    return nullptr;
  std::optional<Pcm> pcm = DecodeWav(bytes);
  if (!pcm)
    return nullptr;
  samples.push_back(new FSOUND_SAMPLE{name, std::move(*pcm)});
  return samples.back();
}

int FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample)
{
  if (!device || channel != 0 || !sample)
    return -1;
  Play(sample->pcm);
  return 0;
}

bool FSOUND_IsPlaying(int channel)
{
  return device && channel == 0 && headerQueued && GetTickCount64() < channelEndsAt &&
         !BufferPlayed();
}

FSOUND_STREAM* FSOUND_Stream_Open(const char* name, unsigned, int, int)
{
  if (!device || !name)
    return nullptr;
  if (bank && bank->name == name) {
    bank->first = bank->second = -1;
    return bank;
  }
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(name, bankMaxBytes, bytes))
    return nullptr;
  auto entries = ParseBank(bytes);
  if (!entries)
    return nullptr;
  std::vector<Pcm> words;
  for (auto entry : *entries) {
    std::optional<Pcm> pcm = DecodeWav(entry);
    // One bad word means the bank cannot be trusted: stay silent for every number.
    if (!pcm)
      return nullptr;
    words.push_back(std::move(*pcm));
  }
  if (bank) {
    // The device may be playing one of the old bank's words.
    Silence();
    delete bank;
  }
  bank = new FSOUND_STREAM{name, std::move(words)};
  return bank;
}

bool FSOUND_Stream_SetSubStream(FSOUND_STREAM* stream, int index)
{
  if (!stream)
    return false;
  stream->first = index;
  stream->second = -1;
  return true;
}

bool FSOUND_Stream_SetSubStreamSentence(FSOUND_STREAM* stream, const int* list, int count)
{
  if (!stream || !list || count != 2)
    return false;
  stream->first = list[0];
  stream->second = list[1];
  return true;
}

int FSOUND_Stream_Play(int channel, FSOUND_STREAM* stream)
{
  if (!device || channel != 0 || !stream)
    return -1;
  auto word = [stream](int index) -> const Pcm* {
    if (index < 0 || static_cast<std::size_t>(index) >= stream->words.size())
      return nullptr;
    return &stream->words[static_cast<std::size_t>(index)];
  };
  const Pcm* a = word(stream->first);
  if (!a)
    return -1;
  if (stream->second == -1) {
    Play(*a);
    return 0;
  }
  const Pcm* b = word(stream->second);
  if (!b)
    return -1;
  // The sentence before may still be playing from the buffer about to be replaced.
  Silence();
  sentence.assign(a->begin(), a->end());
  sentence.insert(sentence.end(), b->begin(), b->end());
  Play(sentence);
  return 0;
}
