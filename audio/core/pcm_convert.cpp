#include "audio/core/pcm_convert.h"

#include "audio/formats/little_endian.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// The resampler: a windowed sinc, the ideal low-pass filter cut to a finite length. Its
// half-length in zero crossings sets how steeply it cuts, the Kaiser window's beta how deep;
// together they keep what is left of the sound's own images and aliases below 16-bit noise
// across the band a voice needs. Measured against sox's best in bench/convert_bench.cpp.
constexpr int halfWidth = 32;
constexpr double kaiserBeta = 10.0;
// The filter begins to cut this far below the lower of the two Nyquist frequencies, so that
// nothing above it folds back.
constexpr double cutoff = 0.94;
// Points of the filter tabulated per zero crossing; between them it is interpolated, which
// costs less than 0.01 dB of the filter's depth.
constexpr int tableSteps = 512;

double BesselI0(double x)
{
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 64 && term > 1e-12 * sum; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
  }
  return sum;
}

std::vector<double> FilterTable()
{
  std::vector<double> table(halfWidth * tableSteps + 2, 0.0);
  double norm = BesselI0(kaiserBeta);
  for (std::size_t i = 0; i + 1 < table.size(); ++i) {
    double u = static_cast<double>(i) / tableSteps;
    double r = u / halfWidth;
    double window = r < 1.0 ? BesselI0(kaiserBeta * std::sqrt(1.0 - r * r)) / norm : 0.0;
    double x = std::numbers::pi * u;
    table[i] = (i == 0 ? 1.0 : std::sin(x) / x) * window;
  }
  return table;
}

double Filter(const std::vector<double>& table, double u)
{
  double at = std::abs(u) * tableSteps;
  auto i = static_cast<std::size_t>(at);
  if (i + 1 >= table.size())
    return 0.0;
  double f = at - static_cast<double>(i);
  return table[i] + (table[i + 1] - table[i]) * f;
}

// One sample of one channel, on the scale of a 16-bit sample.
double SampleAt(const WavSound& wav, std::size_t index)
{
  const std::uint8_t* p = wav.pcm.data() + index * static_cast<std::size_t>(wav.bits / 8);
  if (wav.floating) {
    std::uint32_t bits = ReadU32(p);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    // A float file may hold anything: what is no number is silence, and nothing is louder
    // than full scale.
    if (std::isnan(v))
      return 0.0;
    return static_cast<double>(std::clamp(v, -1.0f, 1.0f)) * 32768.0;
  }
  switch (wav.bits) {
  case 8:
    return (p[0] - 128) * 256.0;
  case 16:
    return static_cast<std::int16_t>(ReadU16(p));
  case 24:
    return static_cast<std::int32_t>(ReadU24(p) << 8) / 65536.0;
  default:
    return static_cast<std::int32_t>(ReadU32(p)) / 65536.0;
  }
}

std::int16_t ToSample(double v)
{
  return static_cast<std::int16_t>(std::clamp(std::nearbyint(v), -32768.0, 32767.0));
}

std::vector<float> MonoFrames(const WavSound& wav, std::size_t frames)
{
  auto channels = static_cast<std::size_t>(wav.channels);
  std::vector<float> mono(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (std::size_t c = 0; c < channels; ++c)
      sum += SampleAt(wav, f * channels + c);
    // Halving, not clipping, keeps the level of a sound that is loud on both sides.
    mono[f] = static_cast<float>(sum / static_cast<double>(channels));
  }
  return mono;
}

std::vector<std::int16_t> Resample(const std::vector<float>& in, std::uint64_t from,
                                   std::uint64_t to)
{
  static const std::vector<double> table = FilterTable();
  double scale = cutoff * std::min(1.0, static_cast<double>(to) / static_cast<double>(from));
  // Input samples either side of an output sample that the filter reaches.
  auto reach = static_cast<std::int64_t>(std::ceil(halfWidth / scale));
  // At most 192000 / 4000 times the input, which is bounded by the largest file read.
  auto frames = static_cast<std::size_t>((std::uint64_t{in.size()} * to + from - 1) / from);
  auto last = static_cast<std::int64_t>(in.size()) - 1;
  std::vector<std::int16_t> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    std::uint64_t n = i;
    // Where this output sample falls among the input samples, exactly: whole part and fraction.
    auto whole = static_cast<std::int64_t>(n * from / to);
    double fraction = static_cast<double>(n * from % to) / static_cast<double>(to);
    double sum = 0;
    for (std::int64_t k = std::max<std::int64_t>(whole - reach, 0);
         k <= std::min(whole + reach, last); ++k)
      sum += static_cast<double>(in[static_cast<std::size_t>(k)]) *
             Filter(table, scale * (static_cast<double>(whole - k) + fraction));
    out[i] = ToSample(sum * scale);
  }
  return out;
}

} // namespace

std::vector<std::int16_t> ToDeviceSamples(const WavSound& wav, int deviceRate)
{
  std::size_t frames = Frames(wav);
  // The game's own recordings are in the device's format already: taken as they are, and at
  // once, since the bank's words are all decoded at its first announcement.
  if (!wav.floating && wav.bits == 16 && wav.channels == 1 && wav.rate == deviceRate) {
    std::vector<std::int16_t> out(frames);
    for (std::size_t f = 0; f < frames; ++f)
      out[f] = static_cast<std::int16_t>(ReadU16(&wav.pcm[2 * f]));
    return out;
  }
  std::vector<float> mono = MonoFrames(wav, frames);
  if (wav.rate == deviceRate) {
    std::vector<std::int16_t> out(frames);
    std::transform(mono.begin(), mono.end(), out.begin(), ToSample);
    return out;
  }
  return Resample(mono, static_cast<std::uint64_t>(wav.rate),
                  static_cast<std::uint64_t>(deviceRate));
}

std::int16_t FrameAtRate(const std::vector<std::int16_t>& clip, std::size_t frame, int clipRate,
                         int toRate)
{
  if (toRate == clipRate)
    return frame < clip.size() ? clip[frame] : std::int16_t{0};
  std::uint64_t at = static_cast<std::uint64_t>(frame) * static_cast<std::uint64_t>(clipRate);
  auto to = static_cast<std::uint64_t>(toRate);
  std::uint64_t i = at / to;
  auto part = static_cast<std::int64_t>(at % to);
  std::int64_t a = i < clip.size() ? clip[i] : 0;
  std::int64_t b = i + 1 < clip.size() ? clip[i + 1] : 0;
  return static_cast<std::int16_t>(a + (b - a) * part / static_cast<std::int64_t>(to));
}

std::size_t FramesAtRate(std::size_t clipFrames, int clipRate, int toRate)
{
  auto to = static_cast<std::uint64_t>(toRate);
  auto from = static_cast<std::uint64_t>(clipRate);
  return static_cast<std::size_t>((clipFrames * to + from - 1) / from);
}
