// The device through SDL, for machines without a sound server (ALSA alone), and for SDL's own
// drivers when SDL_AUDIODRIVER names one (the tests record through its disk driver). SDL mixes
// period by period, so here the clip is fed from SDL's callback; between sounds the device and
// SDL's audio subsystem are closed altogether, so that an idle game neither holds a device that
// only one program can open nor wakes up (SDL's ALSA device watcher runs while it is open).
#include "audio/driver.h"

#include <SDL.h>
#include <alsa/asoundlib.h>

#include <atomic>
#include <cstring>

namespace {

// 256 frames at 22050 Hz is 11.6 ms: smaller periods are heard sooner but run dry on a busy
// machine, stretching words.
constexpr Uint16 periodFrames = 256;

SDL_AudioDeviceID device = 0;
bool audioUp = false;
bool keepOpen = false;
int deviceRate = 0;

// SDL's audio thread reads these under SDL's device lock. The clip is never destroyed: that
// thread, stuck in a driver, may still read it while the process ends.
Clip& clip = *new Clip;
std::size_t position = 0;
std::atomic<bool> done{true};
// The position, for the device thread to read without SDL's lock: SDL's audio thread holds
// that lock while it feeds, and a device stuck in its driver would hold up whoever waits on it.
std::atomic<std::uint64_t> fed{0};

void Feed(void*, Uint8* out, int len)
{
  auto* samples = reinterpret_cast<std::int16_t*>(out);
  std::size_t want = static_cast<std::size_t>(len) / sizeof(std::int16_t);
  std::size_t n = 0;
  if (clip) {
    n = std::min(want, clip->size() - position);
    std::memcpy(samples, clip->data() + position, n * sizeof(std::int16_t));
    position += n;
    fed.store(position, std::memory_order_relaxed);
    if (position == clip->size() && !done.exchange(true))
      DriverNoteChange();
  }
  std::memset(samples + n, 0, (want - n) * sizeof(std::int16_t));
}

// ALSA's library reports every failure on standard error itself, eight lines for a machine
// without a card; the game says once, in its own words, that there is no sound.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// SDL's drivers log their own troubles the same way; ours are said once, by the device thread.
void QuietSdl(void*, int, SDL_LogPriority, const char*) {}

void CloseDevice()
{
  if (device)
    SDL_CloseAudioDevice(device);
  device = 0;
  clip = nullptr;
}

void Close()
{
  CloseDevice();
  if (audioUp)
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  audioUp = false;
  // SDL keeps its error text per thread, and frees it by itself only for threads of its own.
  SDL_TLSCleanup();
}

bool OpenDevice(std::string& why)
{
  snd_lib_error_set_handler(QuietAlsa);
  SDL_LogSetOutputFunction(QuietSdl, nullptr);
  // Ctrl-C must keep its usual meaning; SDL would otherwise turn it into an event nobody reads.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (!audioUp && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    why = SDL_GetError();
    Close();
    return false;
  }
  audioUp = true;
  SDL_AudioSpec want{};
  want.freq = deviceRate;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = periodFrames;
  want.callback = Feed;
  // No changes allowed: SDL converts to whatever the hardware takes.
  device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (!device) {
    why = SDL_GetError();
    Close();
    return false;
  }
  const char* driver = SDL_GetCurrentAudioDriver();
  // Each open of the disk driver starts its recording afresh.
  keepOpen = driver && std::strcmp(driver, "disk") == 0;
  SDL_PauseAudioDevice(device, 0);
  return true;
}

bool Open(int rate, std::string& why)
{
  // SDL's audio may be left up by the end of an earlier run in this process, perhaps on
  // another driver.
  Close();
  deviceRate = rate;
  done = true;
  return OpenDevice(why);
}

bool Start(const Clip& next, std::string& why)
{
  if (!device && !OpenDevice(why))
    return false;
  SDL_LockAudioDevice(device);
  Clip before = std::move(clip);
  clip = next;
  position = 0;
  fed = 0;
  done = false;
  SDL_UnlockAudioDevice(device);
  // `before` goes here, outside SDL's lock.
  return true;
}

bool Finished()
{
  return done;
}

std::uint64_t Played()
{
  return fed.load(std::memory_order_relaxed);
}

bool Lost(std::string& why)
{
  if (device && SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED) {
    why = "the sound device went away";
    return true;
  }
  return false;
}

bool Idle()
{
  if (keepOpen)
    return false;
  Close();
  return true;
}

bool Held()
{
  return device != 0;
}

// Closing SDL's audio altogether would wait for its device watcher to wake, up to a tenth of a
// second at every ending; the process's end stops it anyway.
void End()
{
  CloseDevice();
  SDL_TLSCleanup();
}

} // namespace

const Driver sdlDriver = {"sdl", Open, Start, Finished, Lost, Idle, Held, Close, End, Played};
