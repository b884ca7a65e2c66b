// The sound layer on SDL2_mixer: one mixing channel, the device opened with a small buffer so
// that a key is heard at once.
#include "audio/fsound.h"

#include "audio/bank.h"
#include "audio/file.h"
#include "audio/fsound_internal.h"
#include "audio/wav.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct FSOUND_SAMPLE {
  std::string name;
  Mix_Chunk* chunk;
};

struct FSOUND_STREAM {
  std::string name;
  std::vector<Mix_Chunk*> words;
  int first = -1;
  int second = -1;
};

namespace {

// Frames per device period: 256 at 22050 Hz is 11.6 ms.
constexpr int deviceFrames = 256;
constexpr std::size_t cueMaxBytes = 16u << 20;
// How long past a sound's own end the channel is still believed, should the device stall.
constexpr Uint64 stallMarginMs = 250;

bool deviceOpen = false;
bool closeRegistered = false;
int deviceRate = 0;
Uint16 deviceFormat = 0;
int deviceChannels = 0;
int deviceFrameBytes = 0;

// The cues and the bank are few and fixed, so each is kept once loaded. They are held by plain
// pointers and released only in FSOUND_Close, which also runs when the process ends, after
// the device — and with it the thread that reads them — has stopped. The list itself is never
// destroyed, so that it outlives the end of the process when a stalled device is left open.
std::vector<FSOUND_SAMPLE*>& samples = *new std::vector<FSOUND_SAMPLE*>;
FSOUND_STREAM* bank = nullptr;

// A two-word sentence joined into one buffer, so the second word follows the first without a
// gap. Only the latest is kept; the one before it is released when it is replaced.
Mix_Chunk* sentence = nullptr;

Uint64 channelEndsAt = 0;

// When the device last took a period of sound, set by the device's own thread.
std::atomic<Uint64> lastMixAt{0};

void NoteMix(void*, Uint8*, int)
{
  lastMixAt.store(SDL_GetTicks64(), std::memory_order_relaxed);
}

// A device that has taken no sound for a while is stuck in its driver, which may never return
// (a sound server gone, a pipe nobody reads).
bool DeviceStalled()
{
  return SDL_GetTicks64() - lastMixAt.load(std::memory_order_relaxed) > stallMarginMs;
}

} // namespace

Mix_Chunk* DecodeWav(std::span<const std::uint8_t> file)
{
  std::optional<WavSound> wav = ParseWav(file);
  if (!wav)
    return nullptr;
  SDL_AudioCVT cvt;
  if (SDL_BuildAudioCVT(&cvt, wav->bits == 8 ? AUDIO_U8 : AUDIO_S16LSB,
                        static_cast<Uint8>(wav->channels), wav->rate, deviceFormat,
                        static_cast<Uint8>(deviceChannels), deviceRate) < 0)
    return nullptr;
  // Sizes are bounded by the largest file we read, so the product fits in an int.
  auto len = static_cast<int>(wav->pcm.size());
  auto* data = static_cast<Uint8*>(
      SDL_malloc(static_cast<std::size_t>(len) * static_cast<std::size_t>(cvt.len_mult)));
  if (!data)
    return nullptr;
  std::memcpy(data, wav->pcm.data(), wav->pcm.size());
  cvt.buf = data;
  cvt.len = len;
  cvt.len_cvt = len;
  Mix_Chunk* chunk = nullptr;
  if ((cvt.needed == 0 || SDL_ConvertAudio(&cvt) == 0) && cvt.len_cvt > 0)
    chunk = Mix_QuickLoad_RAW(data, static_cast<Uint32>(cvt.len_cvt));
  if (!chunk)
    SDL_free(data);
  return chunk;
}

void FreeChunk(Mix_Chunk* chunk)
{
  if (!chunk)
    return;
  Uint8* data = chunk->abuf;
  Mix_FreeChunk(chunk); // halts any channel still playing it
  SDL_free(data);
}

namespace {

void FreeChunks(std::vector<Mix_Chunk*>& chunks)
{
  for (Mix_Chunk* c : chunks)
    FreeChunk(c);
  chunks.clear();
}

void Play(Mix_Chunk* chunk)
{
  if (Mix_PlayChannel(0, chunk, 0) != 0)
    return;
  Uint64 ms =
      static_cast<Uint64>(chunk->alen) * 1000 / static_cast<Uint64>(deviceRate * deviceFrameBytes);
  channelEndsAt = SDL_GetTicks64() + ms + stallMarginMs;
}

} // namespace

bool FSOUND_Init(int mixRate, int maxSoftwareChannels, unsigned)
{
  if (deviceOpen)
    return true;
  // Ctrl-C must keep its usual meaning; SDL would otherwise turn it into an event nobody reads.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "guess-by-ear: no sound (%s); playing on in text\n", SDL_GetError());
    return false;
  }
  if (Mix_OpenAudioDevice(mixRate, AUDIO_S16SYS, 1, deviceFrames, nullptr, 0) != 0) {
    std::fprintf(stderr, "guess-by-ear: no sound device (%s); playing on in text\n",
                 Mix_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  Mix_QuerySpec(&deviceRate, &deviceFormat, &deviceChannels);
  deviceFrameBytes = deviceChannels * SDL_AUDIO_BITSIZE(deviceFormat) / 8;
  Mix_AllocateChannels(maxSoftwareChannels);
  lastMixAt.store(SDL_GetTicks64(), std::memory_order_relaxed);
  Mix_SetPostMix(NoteMix, nullptr);
  deviceOpen = true;
  if (!closeRegistered) {
    // The win and quit endings leave through exit(): stop the audio thread before anything it
    // reads goes away.
    std::atexit(FSOUND_Close);
    closeRegistered = true;
  }
  return true;
}

void FSOUND_Close()
{
  if (!deviceOpen)
    return;
  // Closing joins the device's thread, which would then wait for the stuck driver forever.
  // The device, and everything its thread may still read, are left to the end of the process.
  if (DeviceStalled())
    return;
  Mix_HaltChannel(-1);
  // Closing the device joins its thread; only then is it safe to free what it was reading.
  Mix_CloseAudio();
  for (FSOUND_SAMPLE* s : samples) {
    FreeChunk(s->chunk);
    delete s;
  }
  samples.clear();
  if (bank) {
    FreeChunks(bank->words);
    delete bank;
    bank = nullptr;
  }
  FreeChunk(sentence);
  sentence = nullptr;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  deviceOpen = false;
}

FSOUND_SAMPLE* FSOUND_Sample_Load(int, const char* name, unsigned, int, int)
{
  if (!deviceOpen || !name)
    return nullptr;
  for (FSOUND_SAMPLE* s : samples)
    if (s->name == name)
      return s;
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(name, cueMaxBytes, bytes))
    return nullptr;
  Mix_Chunk* chunk = DecodeWav(bytes);
  if (!chunk)
    return nullptr;
  samples.push_back(new FSOUND_SAMPLE{name, chunk});
  return samples.back();
}

int FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample)
{
  if (!deviceOpen || channel != 0 || !sample)
    return -1;
  Play(sample->chunk);
  return 0;
}

bool FSOUND_IsPlaying(int channel)
{
  return deviceOpen && channel == 0 && Mix_Playing(0) != 0 && SDL_GetTicks64() < channelEndsAt;
}

FSOUND_STREAM* FSOUND_Stream_Open(const char* name, unsigned, int, int)
{
  if (!deviceOpen || !name)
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
  std::vector<Mix_Chunk*> words;
  for (auto entry : *entries) {
    Mix_Chunk* chunk = DecodeWav(entry);
    if (!chunk) {
      // One bad word means the bank cannot be trusted: stay silent for every number.
      FreeChunks(words);
      return nullptr;
    }
    words.push_back(chunk);
  }
  if (bank) {
    Mix_HaltChannel(0);
    FreeChunks(bank->words);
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
  if (!deviceOpen || channel != 0 || !stream)
    return -1;
  auto word = [stream](int index) -> Mix_Chunk* {
    if (index < 0 || static_cast<std::size_t>(index) >= stream->words.size())
      return nullptr;
    return stream->words[static_cast<std::size_t>(index)];
  };
  Mix_Chunk* a = word(stream->first);
  if (!a)
    return -1;
  if (stream->second == -1) {
    Play(a);
    return 0;
  }
  Mix_Chunk* b = word(stream->second);
  if (!b)
    return -1;
  Uint32 len = a->alen + b->alen;
  auto* data = static_cast<Uint8*>(SDL_malloc(len));
  if (!data)
    return -1;
  std::memcpy(data, a->abuf, a->alen);
  std::memcpy(data + a->alen, b->abuf, b->alen);
  Mix_Chunk* joined = Mix_QuickLoad_RAW(data, len);
  if (!joined) {
    SDL_free(data);
    return -1;
  }
  Play(joined);
  // The sentence before, if any, stopped playing when this one started on the same channel.
  FreeChunk(sentence);
  sentence = joined;
  return 0;
}
