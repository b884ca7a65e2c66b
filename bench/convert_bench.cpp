// How well the game's own converter resamples, beside the resamplers it could have used instead
// (libsamplerate, libsoxr, speexdsp, each at its best), with sox's best (`rate -v`) as the
// yardstick: the shipped cues taken from their 22050 Hz to 44.1 and 48 kHz, and back again,
// each result in 16 bits as the game plays it (sox's reference in float). Also what each adds
// to the installed game. Prints rows of the benchmarks' table.
#include "audio/core/pcm_convert.h"
#include "audio/formats/wav.h"
#include "bench/stats.h"
#include "tests/support/bytes.h"
#include "tests/support/processes.h"
#include "tests/support/recording.h"
#include "tests/support/temp_folder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#ifdef GBE_HAVE_SAMPLERATE
#include <samplerate.h>
#endif
#ifdef GBE_HAVE_SOXR
#include <soxr.h>
#endif
#ifdef GBE_HAVE_SPEEXDSP
#include <speex/speex_resampler.h>
#endif

namespace {

using namespace std::chrono_literals;
using Signal = std::vector<float>; // on the scale of 16-bit samples
using Convert = std::function<Signal(const Signal&, int from, int to)>;

const char* const cues[] = {"Intro.wav", "TooLow.wav", "TooHigh.wav", "Congratulations.wav",
                            "YouLost.wav"};

Signal FromInt16(const std::vector<std::int16_t>& s)
{
  return {s.begin(), s.end()};
}

// The game's own: what it does to a cue at another rate, its 16-bit rounding included.
Signal Ours(const Signal& in, int from, int to)
{
  Samples samples;
  for (float v : in)
    samples.push_back(static_cast<std::int16_t>(std::clamp(std::lround(v), -32768l, 32767l)));
  const Bytes bytes = SampleBytes(samples);
  return FromInt16(ToDeviceSamples({from, 1, 16, bytes}, to));
}

// sox, its very-high-quality rate, in 32-bit float so that its own rounding plays no part.
Signal Sox(const Signal& in, int from, int to)
{
  TempFolder dir("convert-bench");
  if (dir.path.empty())
    return {};
  const std::string raw = dir.path / "in.f32", out = dir.path / "out.f32";
  {
    std::ofstream f(raw, std::ios::binary);
    for (float v : in) {
      float x = v / 32768.0f;
      f.write(reinterpret_cast<const char*>(&x), sizeof x);
    }
  }
  Signal result;
  if (RunProgram({{"sox", "-t", "f32", "-r", std::to_string(from), "-c", "1", raw, "-t", "f32", out,
                   "rate", "-v", std::to_string(to)},
                  {},
                  true}) == 0) {
    std::ifstream f(out, std::ios::binary);
    for (float x; f.read(reinterpret_cast<char*>(&x), sizeof x);)
      result.push_back(x * 32768.0f);
  }
  return result;
}

#ifdef GBE_HAVE_SAMPLERATE
Signal Samplerate(const Signal& in, int from, int to)
{
  Signal scaled(in),
      out(in.size() * static_cast<std::size_t>(to) / static_cast<std::size_t>(from) + 64);
  for (float& v : scaled)
    v /= 32768.0f;
  SRC_DATA d{};
  d.data_in = scaled.data();
  d.input_frames = static_cast<long>(scaled.size());
  d.data_out = out.data();
  d.output_frames = static_cast<long>(out.size());
  d.src_ratio = static_cast<double>(to) / from;
  if (src_simple(&d, SRC_SINC_BEST_QUALITY, 1) != 0)
    return {};
  out.resize(static_cast<std::size_t>(d.output_frames_gen));
  for (float& v : out)
    v *= 32768.0f;
  return out;
}
#endif

#ifdef GBE_HAVE_SOXR
Signal Soxr(const Signal& in, int from, int to)
{
  Signal out(in.size() * static_cast<std::size_t>(to) / static_cast<std::size_t>(from) + 64);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  std::size_t done = 0;
  soxr_error_t err = soxr_oneshot(from, to, 1, in.data(), in.size(), nullptr, out.data(),
                                  out.size(), &done, nullptr, &quality, nullptr);
  if (err)
    return {};
  out.resize(done);
  return out;
}
#endif

#ifdef GBE_HAVE_SPEEXDSP
Signal Speex(const Signal& in, int from, int to)
{
  int err = 0;
  SpeexResamplerState* st = speex_resampler_init(1, static_cast<spx_uint32_t>(from),
                                                 static_cast<spx_uint32_t>(to), 10, &err);
  if (!st)
    return {};
  // Its own way to start with the sound's first sample rather than its filter's delay; fed
  // that much silence after the sound to give it all back.
  speex_resampler_skip_zeros(st);
  auto latency = static_cast<std::size_t>(speex_resampler_get_input_latency(st));
  Signal padded(in);
  padded.resize(in.size() + latency);
  std::size_t want = in.size() * static_cast<std::size_t>(to) / static_cast<std::size_t>(from);
  Signal out(want + 64);
  spx_uint32_t inLen = static_cast<spx_uint32_t>(padded.size());
  spx_uint32_t outLen = static_cast<spx_uint32_t>(out.size());
  speex_resampler_process_float(st, 0, padded.data(), &inLen, out.data(), &outLen);
  speex_resampler_destroy(st);
  out.resize(std::min<std::size_t>(outLen, want));
  return out;
}
#endif

// Each converter's sound as the game would play it: in 16 bits.
Signal Rounded(Signal s)
{
  for (float& v : s)
    v = std::clamp(std::nearbyint(v), -32768.0f, 32767.0f);
  return s;
}

double SquaredError(const Signal& got, const Signal& reference, long lag, std::size_t from,
                    std::size_t to)
{
  double error = 0;
  for (std::size_t i = from; i < to; ++i) {
    long j = static_cast<long>(i) + lag;
    double g = j >= 0 && j < static_cast<long>(got.size()) ? got[static_cast<std::size_t>(j)] : 0;
    error += (g - reference[i]) * (g - reference[i]);
  }
  return error;
}

// The error of `got` against `reference`, in dB below the reference's own level, over their
// common length; the first and last 5 ms are left out, where each converter meets the silence
// around the sound in its own way. Each converter delays the sound by its own count of samples
// (or none): the one that fits best is taken, found on the first half second.
double ErrorDb(const Signal& got, const Signal& reference, int rate)
{
  std::size_t n = std::min(got.size(), reference.size());
  std::size_t edge = static_cast<std::size_t>(rate / 200);
  if (n <= 2 * edge)
    return 0;
  long lag = 0;
  double best = -1;
  std::size_t probe = std::min(n - edge, edge + static_cast<std::size_t>(rate / 2));
  for (long l = -64; l <= 64; ++l)
    if (double e = SquaredError(got, reference, l, edge, probe); best < 0 || e < best) {
      best = e;
      lag = l;
    }
  double error = SquaredError(got, reference, lag, edge, n - edge), level = 0;
  for (std::size_t i = edge; i + edge < n; ++i)
    level += static_cast<double>(reference[i]) * reference[i];
  if (level == 0)
    return 0;
  return error == 0 ? -200.0 : 10 * std::log10(error / level);
}

// What the package of a library and whatever it alone brings take installed, in KiB.
[[maybe_unused]] long InstalledKiB(const std::string& package)
{
  std::string text;
  if (RunProgram({{"dpkg-query", "-W", "-f=${Installed-Size}", package}, {}, true}, 10s, &text) !=
      0)
    return -1;
  long kib = -1;
  return std::sscanf(text.c_str(), "%ld", &kib) == 1 ? kib : -1;
}

// The code and tables the game's own converter adds: its object file's loaded sections.
long OwnBytes()
{
  std::string text;
  if (RunProgram({{"size", "-A", GBE_CONVERT_OBJECT}, {}, true}, 10s, &text) != 0)
    return -1;
  long total = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    char name[256];
    long bytes = 0;
    if (std::sscanf(line.c_str(), "%255s %ld", name, &bytes) == 2 &&
        (std::strncmp(name, ".text", 5) == 0 || std::strncmp(name, ".rodata", 7) == 0 ||
         std::strncmp(name, ".data", 5) == 0 || std::strncmp(name, ".bss", 4) == 0))
      total += bytes;
  }
  return total;
}

struct Candidate {
  const char* name;
  Convert convert;
  std::string size;
};

} // namespace

int main()
{
  std::vector<Signal> sounds;
  for (const char* cue : cues) {
    auto bytes = ReadBytes(std::string(GBE_ASSETS_DIR) + "/" + cue);
    auto wav = ParseWav(bytes);
    if (!wav || wav->rate != 22050) {
      std::fprintf(stderr, "convert_bench: %s is not a 22050 Hz cue\n", cue);
      return 1;
    }
    sounds.push_back(FromInt16(ToDeviceSamples(*wav, wav->rate)));
  }

  std::vector<Candidate> candidates;
  candidates.push_back(
      {"the game's own", Ours,
       std::to_string((OwnBytes() + 1023) / 1024) + " KiB of code in the program, nothing else"});
#ifdef GBE_HAVE_SAMPLERATE
  candidates.push_back(
      {"libsamplerate (best sinc)", Samplerate,
       "libsamplerate0, " + std::to_string(InstalledKiB("libsamplerate0")) + " KiB installed"});
#endif
#ifdef GBE_HAVE_SOXR
  candidates.push_back({"libsoxr (very high)", Soxr,
                        "libsoxr0 " + std::to_string(InstalledKiB("libsoxr0")) +
                            " KiB and libgomp1 " + std::to_string(InstalledKiB("libgomp1")) +
                            " KiB installed"});
#endif
#ifdef GBE_HAVE_SPEEXDSP
  candidates.push_back(
      {"speexdsp (quality 10)", Speex,
       "libspeexdsp1, " + std::to_string(InstalledKiB("libspeexdsp1")) + " KiB installed"});
#endif

  for (int to : {44100, 48000}) {
    // sox's own, once: the reference out, and sox's own way back for its own round trip.
    std::vector<Signal> reference;
    reference.reserve(sounds.size());
    for (const Signal& s : sounds)
      reference.push_back(Sox(s, 22050, to));
    if (std::any_of(reference.begin(), reference.end(),
                    [](const Signal& r) { return r.empty(); })) {
      std::fprintf(stderr, "convert_bench: sox did not resample (is it installed?)\n");
      return 1;
    }
    std::vector<double> soxBack;
    soxBack.reserve(sounds.size());
    for (std::size_t i = 0; i < sounds.size(); ++i)
      soxBack.push_back(ErrorDb(Rounded(Sox(Rounded(reference[i]), to, 22050)), sounds[i], 22050));
    for (const Candidate& c : candidates) {
      std::vector<double> out, back, ms;
      for (std::size_t i = 0; i < sounds.size(); ++i) {
        auto start = std::chrono::steady_clock::now();
        Signal up = Rounded(c.convert(sounds[i], 22050, to));
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        out.push_back(ErrorDb(up, reference[i], to));
        back.push_back(ErrorDb(Rounded(c.convert(up, to, 22050)), sounds[i], 22050));
      }
      std::printf("| converter, 22050 to %d Hz and back | %s: the five cues against sox's best "
                  "(`rate -v`) | out: median %.1f dB (worst %.1f); back to 22050 Hz against "
                  "the cue itself: median %.1f dB (worst %.1f; sox's own %.1f); median %.1f ms a "
                  "cue out; %s |\n",
                  to, c.name, Percentile(out, 50), Percentile(out, 100), Percentile(back, 50),
                  Percentile(back, 100), Percentile(soxBack, 50), Percentile(ms, 50),
                  c.size.c_str());
    }
  }
  return 0;
}
