// What one announcement and one cue cost the game thread, beside the straightforward form that
// opens and reads the bank (or loads the cue) afresh every time. Runs on SDL's dummy driver,
// with the device open and mixing, as in play.
#include "audio/announcer.h"
#include "audio/bank.h"
#include "audio/cues.h"
#include "audio/file.h"
#include "audio/fsound.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

Mix_Chunk* freshChunk = nullptr;

// Plays a WAV held in memory the plain way, freeing the chunk played before it.
void PlayFresh(const std::uint8_t* data, std::size_t size)
{
  Mix_Chunk* chunk = Mix_LoadWAV_RW(SDL_RWFromConstMem(data, static_cast<int>(size)), 1);
  Mix_PlayChannel(0, chunk, 0);
  Mix_FreeChunk(freshChunk);
  freshChunk = chunk;
}

void SayNumberOurs(benchmark::State& state)
{
  std::uint16_t n = 0;
  for (auto _ : state) {
    n = static_cast<std::uint16_t>(n % 20 + 1);
    SayNumber(n);
  }
}
BENCHMARK(SayNumberOurs);

void SayNumberBankReadEachTime(benchmark::State& state)
{
  std::uint16_t n = 0;
  for (auto _ : state) {
    n = static_cast<std::uint16_t>(n % 20 + 1);
    std::vector<std::uint8_t> bytes;
    ReadWholeFile(bankFile, bankMaxBytes, bytes);
    auto entries = ParseBank(bytes);
    if (!entries)
      state.SkipWithError("no bank");
    auto word = (*entries)[n - 1u];
    PlayFresh(word.data(), word.size());
  }
}
BENCHMARK(SayNumberBankReadEachTime);

void SayTwoWordsOurs(benchmark::State& state)
{
  std::uint16_t n = 20;
  for (auto _ : state) {
    n = static_cast<std::uint16_t>(n % 10 == 9 ? n + 2 : n + 1);
    if (n > 59)
      n = 21;
    SayNumber(n);
  }
}
BENCHMARK(SayTwoWordsOurs);

void PlayCueOurs(benchmark::State& state)
{
  bool low = false;
  for (auto _ : state) {
    low = !low;
    PlayCue(low ? tooLowCue : tooHighCue, -1);
  }
}
BENCHMARK(PlayCueOurs);

void PlayCueLoadedEachTime(benchmark::State& state)
{
  bool low = false;
  for (auto _ : state) {
    low = !low;
    std::vector<std::uint8_t> bytes;
    ReadWholeFile(low ? tooLowCue : tooHighCue, 16u << 20, bytes);
    PlayFresh(bytes.data(), bytes.size());
  }
}
BENCHMARK(PlayCueLoadedEachTime);

} // namespace

int main(int argc, char** argv)
{
  if (chdir(GBE_GAME_DIR) != 0) {
    std::perror(GBE_GAME_DIR);
    return 1;
  }
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  if (!FSOUND_Init(22050, 1, 0))
    return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Mix_HaltChannel(-1);
  Mix_FreeChunk(freshChunk);
  FSOUND_Close();
  return 0;
}
