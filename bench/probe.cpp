// Measurements taken inside one process that links the game's own sound layer, announcer and
// cues, so that the moment a word's first samples are mixed can be seen exactly. Each mode
// prints rows of a Markdown table; bench/run.sh gathers them.
//
//   probe latency KEYS   key byte read -> first samples of its word handed to the device
//   probe lastcue RUNS   CPU while the loss cue is waited for, and how late the wait ends
//   probe memory COUNT   resident memory and open files over COUNT announcements
//   probe cycles COUNT   resident memory and open files over COUNT closes and reopens
//   probe reopen RUNS    what opening the device afresh for a key would cost
//   probe reopen-keys    the same, one sound per byte on standard input, to time from outside
//   probe bare MODE      a program that opens the device as the game does and does nothing
#include "audio/announcer.h"
#include "audio/cues.h"
#include "audio/fsound.h"
#include "bench/stats.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int rate = 22050;

// Set by the game thread just before it starts a word; cleared by the mixer when the word's
// first samples have been mixed. The chunk that was on channel 0 before the key tells the new
// word apart even when both begin with silence.
std::atomic<bool> pending{false};
std::atomic<Mix_Chunk*> chunkBefore{nullptr};
std::atomic<std::int64_t> keyReadAt{0};
std::atomic<std::int64_t> heardAfter{-1};
std::atomic<int> periodFrames{0};
std::atomic<std::int64_t> lastMixedAt{0};

// A post-effect rather than the post-mix hook, which the sound layer keeps for itself.
void SDLCALL AfterMix(int, void*, int len, void*)
{
  periodFrames = len / 2;
  if (pending && Mix_Playing(0) && Mix_GetChunk(0) != chunkBefore) {
    heardAfter = NowNs() - keyReadAt;
    pending = false;
  }
}

void SDLCALL ChannelDone(int)
{
  lastMixedAt = NowNs();
}

void EnterGameDir()
{
  if (chdir(GBE_GAME_DIR) != 0) {
    std::perror(GBE_GAME_DIR);
    std::exit(1);
  }
  setenv("SDL_AUDIODRIVER", "dummy", 0);
}

std::int64_t CpuNs(int who)
{
  rusage u{};
  getrusage(who, &u);
  return (std::int64_t{u.ru_utime.tv_sec} + u.ru_stime.tv_sec) * 1000000000 +
         (std::int64_t{u.ru_utime.tv_usec} + u.ru_stime.tv_usec) * 1000;
}

int Latency(int keys)
{
  EnterGameDir();
  if (!FSOUND_Init(rate, 1, 0))
    return 1;
  Mix_RegisterEffect(MIX_CHANNEL_POST, AfterMix, nullptr, nullptr);
  // The key arrives as the game's does: one byte read from a file descriptor.
  int fds[2];
  if (pipe(fds) != 0)
    return 1;
  std::mt19937 random(5);
  std::vector<double> ms;
  std::uint16_t number = 1;
  for (int k = 0; k < keys + 1; ++k) {
    // A random pause puts each key at a different point of the device period.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    char key = 'i';
    if (write(fds[1], &key, 1) != 1 || read(fds[0], &key, 1) != 1)
      return 1;
    keyReadAt = NowNs();
    number = static_cast<std::uint16_t>(number % 20 + 1);
    chunkBefore = Mix_GetChunk(0);
    pending = true;
    SayNumber(number);
    auto deadline = NowNs() + 1000000000;
    while (pending && NowNs() < deadline)
      std::this_thread::sleep_for(100us);
    if (pending) {
      std::fprintf(stderr, "probe: a word was never mixed\n");
      return 1;
    }
    // The first key also reads the bank; it is reported apart.
    if (k == 0)
      std::printf("| in program | first key of a run (the bank is read for it) | %.2f ms |\n",
                  static_cast<double>(heardAfter) / 1e6);
    else
      ms.push_back(static_cast<double>(heardAfter) / 1e6);
  }
  double period = periodFrames * 1000.0 / rate;
  std::printf("| in program | key to first sample mixed, %d keys, period %d frames = %.1f ms | "
              "median %.2f, p99 %.2f, max %.2f ms (target p99 <= %.1f) |\n",
              keys, periodFrames.load(), period, Percentile(ms, 50), Percentile(ms, 99),
              Percentile(ms, 100), period + 2);
  // Keys after a pause, once the layer has closed its idle device: the word opens it again.
  std::vector<double> afterPause;
  for (int k = 0; k < 30; ++k) {
    auto deadline = NowNs() + 3000000000LL;
    while (Mix_QuerySpec(nullptr, nullptr, nullptr) != 0 && NowNs() < deadline)
      std::this_thread::sleep_for(1ms);
    if (Mix_QuerySpec(nullptr, nullptr, nullptr) != 0)
      break; // a layer that keeps its device open
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    char key = 'i';
    if (write(fds[1], &key, 1) != 1 || read(fds[0], &key, 1) != 1)
      return 1;
    keyReadAt = NowNs();
    number = static_cast<std::uint16_t>(number % 20 + 1);
    chunkBefore = nullptr;
    pending = true;
    SayNumber(number);
    // The layer opened the device afresh, and with it SDL_mixer's effects.
    Mix_RegisterEffect(MIX_CHANNEL_POST, AfterMix, nullptr, nullptr);
    deadline = NowNs() + 1000000000;
    while (pending && NowNs() < deadline)
      std::this_thread::sleep_for(100us);
    if (!pending)
      afterPause.push_back(static_cast<double>(heardAfter) / 1e6);
    pending = false;
  }
  if (!afterPause.empty())
    std::printf("| in program | key after a pause, device closed and opened again, %zu keys, "
                "period %d frames | median %.2f, p99 %.2f, max %.2f ms |\n",
                afterPause.size(), periodFrames.load(), Percentile(afterPause, 50),
                Percentile(afterPause, 99), Percentile(afterPause, 100));
  FSOUND_Close();
  return 0;
}

int LastCue(int runs)
{
  EnterGameDir();
  if (!FSOUND_Init(rate, 1, 0))
    return 1;
  Mix_ChannelFinished(ChannelDone);
  std::vector<double> lateMs, cpuPercent;
  for (int r = 0; r < runs; ++r) {
    lastMixedAt = 0;
    PlayCue(lossCue, -1);
    auto wall0 = NowNs();
    auto cpu0 = CpuNs(RUSAGE_SELF);
    WaitForSilence();
    auto cpu1 = CpuNs(RUSAGE_SELF);
    auto wall1 = NowNs();
    if (lastMixedAt == 0) {
      std::fprintf(stderr, "probe: the cue never ended\n");
      return 1;
    }
    lateMs.push_back(static_cast<double>(wall1 - lastMixedAt) / 1e6);
    cpuPercent.push_back(100.0 * static_cast<double>(cpu1 - cpu0) /
                         static_cast<double>(wall1 - wall0));
  }
  // The same cue slept through rather than polled for: what playing costs by itself.
  std::vector<double> sleptPercent;
  for (int r = 0; r < runs; ++r) {
    PlayCue(lossCue, -1);
    auto wall0 = NowNs();
    auto cpu0 = CpuNs(RUSAGE_SELF);
    while (Mix_Playing(0))
      std::this_thread::sleep_for(100ms);
    auto cpu1 = CpuNs(RUSAGE_SELF);
    auto wall1 = NowNs();
    sleptPercent.push_back(100.0 * static_cast<double>(cpu1 - cpu0) /
                           static_cast<double>(wall1 - wall0));
  }
  std::printf("| last cue | CPU while waiting for the loss cue, %d runs | median %.2f%% of a core "
              "for the whole process; %.2f%% when the cue is slept through instead (target < "
              "1%%) |\n",
              runs, Percentile(cpuPercent, 50), Percentile(sleptPercent, 50));
  std::printf("| last cue | wait ends after the cue's last sample is mixed | median %.2f, max "
              "%.2f ms (target <= 10) |\n",
              Percentile(lateMs, 50), Percentile(lateMs, 100));
  FSOUND_Close();
  return 0;
}

long ResidentKiB()
{
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::atol(line.c_str() + 6);
  return -1;
}

long OpenFiles()
{
  long n = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n - 1; // the iterator's own descriptor
}

int Memory(long count)
{
  EnterGameDir();
  if (!FSOUND_Init(rate, 1, 0))
    return 1;
  // Every number the announcer knows, so that two-word sentences are built and freed too, and
  // a cue now and then.
  auto announce = [](long i) {
    SayNumber(static_cast<std::uint16_t>(i % 59 + 1));
    if (i % 100 == 0)
      PlayCue(i % 200 == 0 ? tooLowCue : tooHighCue, -1);
  };
  for (long i = 0; i < 1000; ++i)
    announce(i);
  long rss0 = ResidentKiB(), fds0 = OpenFiles(), rssMax = rss0, fdsMax = fds0;
  for (long i = 1000; i < count; ++i) {
    announce(i);
    if (i % 1000 == 0) {
      rssMax = std::max(rssMax, ResidentKiB());
      fdsMax = std::max(fdsMax, OpenFiles());
    }
  }
  long rss1 = ResidentKiB(), fds1 = OpenFiles();
  std::printf("| memory | resident after 1,000 / after %ld announcements (max) | %ld / %ld (%ld) "
              "KiB |\n",
              count, rss0, rss1, rssMax);
  std::printf("| memory | open files after 1,000 / after %ld announcements (max) | %ld / %ld "
              "(%ld) |\n",
              count, fds0, fds1, fdsMax);
  FSOUND_Close();
  return 0;
}

int Cycles(int count)
{
  // The device closed and opened again, once per word heard to its end: nothing may pile up.
  EnterGameDir();
  if (!FSOUND_Init(rate, 1, 0))
    return 1;
  auto closedAgain = [] {
    auto deadline = NowNs() + 3000000000LL;
    while (Mix_QuerySpec(nullptr, nullptr, nullptr) != 0 && NowNs() < deadline)
      std::this_thread::sleep_for(5ms);
    return Mix_QuerySpec(nullptr, nullptr, nullptr) == 0;
  };
  SayNumber(1);
  if (!closedAgain()) {
    std::printf("| memory | the device is never closed while idle (%s) | - |\n",
                SDL_GetCurrentAudioDriver());
    return 0;
  }
  long rss0 = ResidentKiB(), fds0 = OpenFiles();
  int closed = 0;
  for (int i = 0; i < count; ++i) {
    SayNumber(static_cast<std::uint16_t>(i % 20 + 1));
    closed += closedAgain();
  }
  std::printf("| memory | resident / open files before and after %d closes and reopens of the "
              "device (%s) | %ld / %ld KiB, %ld / %ld files; closed %d times |\n",
              count, SDL_GetCurrentAudioDriver(), rss0, ResidentKiB(), fds0, OpenFiles(), closed);
  FSOUND_Close();
  return 0;
}

int Reopen(int runs)
{
  // What closing the device while nothing plays would cost a key: the device is opened afresh
  // and a word started on it, as a layer that closes when idle would have to.
  EnterGameDir();
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
    return 1;
  SDL_RWops* rw = SDL_RWFromFile("TooLow.wav", "rb");
  std::vector<double> openMs, firstMs;
  for (int r = 0; r < runs; ++r) {
    keyReadAt = NowNs();
    if (Mix_OpenAudioDevice(rate, AUDIO_S16SYS, 1, GBE_DEVICE_FRAMES, nullptr, 0) != 0)
      return 1;
    auto opened = NowNs();
    static Mix_Chunk* chunk = Mix_LoadWAV_RW(rw, 0);
    Mix_RegisterEffect(MIX_CHANNEL_POST, AfterMix, nullptr, nullptr);
    chunkBefore = nullptr;
    pending = true;
    Mix_PlayChannel(0, chunk, 0);
    while (pending)
      std::this_thread::sleep_for(100us);
    openMs.push_back(static_cast<double>(opened - keyReadAt) / 1e6);
    firstMs.push_back(static_cast<double>(heardAfter) / 1e6);
    std::this_thread::sleep_for(30ms);
    Mix_HaltChannel(-1);
    Mix_CloseAudio();
  }
  std::printf("| reopen | opening the device for a key, %d runs (%s) | open median %.2f ms, key "
              "to first sample mixed median %.2f, max %.2f ms |\n",
              runs, SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "?",
              Percentile(openMs, 50), Percentile(firstMs, 50), Percentile(firstMs, 100));
  return 0;
}

int ReopenOnKeys()
{
  // The same, driven by keys from outside so that the sound can be timed where it is heard:
  // each byte opens the device, plays a short cue to its end and closes the device again.
  EnterGameDir();
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
    return 1;
  Mix_Chunk* chunk = nullptr;
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  // The terminal is left as it is, in lines: a key comes with its line end, which is skipped.
  while (read(STDIN_FILENO, &c, 1) == 1 && c != 'q') {
    if (c == '\n')
      continue;
    if (Mix_OpenAudioDevice(rate, AUDIO_S16SYS, 1, GBE_DEVICE_FRAMES, nullptr, 0) != 0)
      return 1;
    if (!chunk)
      chunk = Mix_LoadWAV("TooLow.wav");
    Mix_PlayChannel(0, chunk, 0);
    while (Mix_Playing(0))
      std::this_thread::sleep_for(5ms);
    Mix_CloseAudio();
    std::printf("done\n");
    std::fflush(stdout);
  }
  return 0;
}

int Bare(const std::string& mode)
{
  // Opens the device the way the game does and then only waits for input, so its cost is the
  // floor any game with an open device pays.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
    return 1;
  if (mode == "mixer") {
    if (Mix_OpenAudioDevice(rate, AUDIO_S16SYS, 1, GBE_DEVICE_FRAMES, nullptr, 0) != 0)
      return 1;
    Mix_AllocateChannels(1);
  } else if (mode == "paused") {
    // SDL opens a device paused; in that state it still feeds the device silence.
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = GBE_DEVICE_FRAMES;
    want.callback = [](void*, Uint8* s, int n) { std::memset(s, 0, static_cast<size_t>(n)); };
    if (SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0) == 0)
      return 1;
  } // "closed": the audio subsystem only, as a layer that closes its device when idle
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (read(STDIN_FILENO, &c, 1) == 1 && c != 'q') {
  }
  return 0;
}

} // namespace

int main(int argc, char** argv)
{
  std::string mode = argc > 1 ? argv[1] : "";
  long n = argc > 2 ? std::atol(argv[2]) : 0;
  if (mode == "latency")
    return Latency(n > 0 ? static_cast<int>(n) : 500);
  if (mode == "lastcue")
    return LastCue(n > 0 ? static_cast<int>(n) : 10);
  if (mode == "memory")
    return Memory(n > 0 ? n : 100000);
  if (mode == "cycles")
    return Cycles(n > 0 ? static_cast<int>(n) : 20);
  if (mode == "reopen")
    return Reopen(n > 0 ? static_cast<int>(n) : 50);
  if (mode == "reopen-keys")
    return ReopenOnKeys();
  if (mode == "bare")
    return Bare(argc > 2 ? argv[2] : "mixer");
  std::fprintf(stderr, "usage: %s latency|lastcue|memory|reopen [N] | bare mixer|paused|closed\n",
               argv[0]);
  return 2;
}
