// What one announcement and one cue cost the game thread, beside the straightforward form that
// reads the bank (or the cue) afresh every time, decodes the word and hands it to the same device.
// Runs on ALSA's null device, which takes each clip at once, in the tests' own ALSA
// configuration.
#include "audio/core/device.h"
#include "audio/core/fsound.h"
#include "audio/core/fsound_internal.h"
#include "audio/formats/bank.h"
#include "audio/formats/file.h"
#include "game/announcer.h"
#include "game/cues.h"
#include "tests/support/alsa_devices.h"
#include "tests/support/bytes.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

constexpr int rate = 22050;
// Far above the ids the sound core gives its own sounds.
std::uint64_t freshId = std::uint64_t{1} << 40;

// Decodes a WAV held in memory and starts it on the device, as a layer without a cache would.
bool PlayFresh(std::span<const std::uint8_t> wav)
{
  std::optional<Pcm> pcm = DecodeWav(wav, rate);
  if (!pcm)
    return false;
  DeviceStart(std::make_shared<const Pcm>(std::move(*pcm)), ++freshId);
  return true;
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
    Bytes bytes;
    ReadWholeFile(bankFile, bankMaxBytes, bytes);
    auto entries = ParseBank(bytes);
    if (!entries || entries->size() < n || !PlayFresh((*entries)[n - 1u])) {
      state.SkipWithError("no bank");
      break;
    }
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
    Bytes bytes;
    if (!ReadWholeFile(low ? tooLowCue : tooHighCue, 16u << 20, bytes) || !PlayFresh(bytes)) {
      state.SkipWithError("no cue");
      break;
    }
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
  setenv("AUDIODEV", "null", 0);
  setenv("ALSA_CONFIG_PATH", nullAlsaConfig.c_str(), 0);
  if (!FSOUND_Init(rate, 1, 0))
    return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  FSOUND_Close();
  return 0;
}
