#include "tests/support/matching.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

bool AllSilent(const Samples& s, std::size_t from, std::size_t to)
{
  return std::all_of(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(to),
                     [](std::int16_t v) { return v == 0; });
}

constexpr std::size_t correlationWindow = 1024; // 46 ms: shorter than any cut-off word
constexpr int quietLevel = 256;                 // -42 dBFS: a resampler's ringing, not a sound
constexpr std::size_t edge = 32;    // samples around each boundary where a resampler rings
constexpr std::size_t maxSlip = 64; // samples a stream may skip or repeat when it runs dry

std::size_t FirstSound(const Samples& s)
{
  auto it = std::find_if(s.begin(), s.end(), [](std::int16_t v) { return v != 0; });
  return static_cast<std::size_t>(it - s.begin());
}

std::size_t AudibleEnd(const Samples& s)
{
  std::size_t end = s.size();
  while (end > 0 && std::abs(s[end - 1]) <= quietLevel)
    --end;
  return end;
}

std::int64_t Dot(const std::int16_t* a, const std::int16_t* b, std::size_t n)
{
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i)
    sum += std::int64_t{a[i]} * b[i];
  return sum;
}

// The energy of s summed up to each sample from `from` on, for correlations at every place.
std::vector<std::int64_t> RunningEnergy(const Samples& s, std::size_t from, std::size_t to)
{
  std::vector<std::int64_t> energy(to - from + 1, 0);
  for (std::size_t i = from; i < to; ++i)
    energy[i - from + 1] = energy[i - from] + std::int64_t{s[i]} * s[i];
  return energy;
}

// Correlation of n samples of `piece` (of energy pieceEnergy) with rec at `at`, rec's energy
// summed from `base` on.
double CorrelationAt(const Samples& rec, const std::vector<std::int64_t>& energy, std::size_t base,
                     std::size_t at, const std::int16_t* piece, std::size_t n, double pieceEnergy)
{
  auto e = static_cast<double>(energy[at - base + n] - energy[at - base]);
  return e > 0 && pieceEnergy > 0
             ? static_cast<double>(Dot(rec.data() + at, piece, n)) / std::sqrt(e * pieceEnergy)
             : 0.0;
}

// Correlation at a whole sample's lag misses a sound resampled with a fraction of a sample's
// delay where it has much high-frequency sound; PulseAudio's delay there and back depends on
// where a stream starts. The highs mostly taken away (1 4 6 4 1), a quarter of a sample costs
// little.
Samples Softened(const Samples& s)
{
  Samples out(s.size());
  constexpr int taps[] = {1, 4, 6, 4, 1};
  for (std::size_t i = 0; i < s.size(); ++i) {
    int sum = 0;
    for (std::size_t k = 0; k < 5; ++k)
      if (i + k >= 2 && i + k - 2 < s.size())
        sum += taps[k] * s[i + k - 2];
    out[i] = static_cast<std::int16_t>(sum / 16);
  }
  return out;
}

// Whether rec from recAt sounds like sound from soundAt for `span` samples, window by window,
// each window allowed to have slipped a little against the one before: a stream that ran dry
// for a moment on a busy machine skips or repeats a few samples, which nobody hears.
bool SoundsLike(const Samples& rec, std::size_t recAt, const Samples& sound, std::size_t soundAt,
                std::size_t span, double threshold)
{
  constexpr std::size_t w = 2 * correlationWindow;
  long slip = 0;
  for (std::size_t at = 0; at + w <= span; at += w) {
    const std::int16_t* piece = sound.data() + soundAt + at;
    if (Dot(piece, piece, w) < static_cast<std::int64_t>(w) * 4 * quietLevel * quietLevel)
      continue; // too quiet to tell one sound from another
    double best = -1;
    long bestSlip = slip;
    for (long d = slip - static_cast<long>(maxSlip); d <= slip + static_cast<long>(maxSlip); ++d) {
      long from = static_cast<long>(recAt + at) + d;
      if (from < 0 || static_cast<std::size_t>(from) + w > rec.size())
        continue;
      double c = Correlation(rec.data() + from, piece, w);
      if (c > best) {
        best = c;
        bestSlip = d;
      }
    }
    if (best < threshold)
      return false;
    slip = bestSlip;
  }
  return true;
}

bool Quiet(const Samples& rec, std::size_t from, std::size_t to)
{
  to = std::min(to, rec.size());
  for (std::size_t i = from; i < to; ++i)
    if (std::abs(rec[i]) > quietLevel)
      return false;
  return true;
}

} // namespace

double Correlation(const std::int16_t* a, const std::int16_t* b, std::size_t n)
{
  auto ab = static_cast<double>(Dot(a, b, n));
  auto aa = static_cast<double>(Dot(a, a, n)), bb = static_cast<double>(Dot(b, b, n));
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

Match BestMatch(const Samples& rec, const std::int16_t* piece, std::size_t n, std::size_t from,
                std::size_t to)
{
  Match best;
  to = std::min(to, rec.size() >= n ? rec.size() - n + 1 : 0);
  if (from >= to)
    return best;
  const std::vector<std::int64_t> energy = RunningEnergy(rec, from, to + n - 1);
  const auto pieceEnergy = static_cast<double>(Dot(piece, piece, n));
  for (std::size_t at = from; at < to; ++at)
    if (double c = CorrelationAt(rec, energy, from, at, piece, n, pieceEnergy);
        c > best.correlation)
      best = {at, c};
  return best;
}

std::size_t FindSound(const Samples& rec, const Samples& sound, std::size_t from, double threshold)
{
  const std::size_t skip = FirstSound(sound);
  if (skip == sound.size())
    return notFound;
  // Exactly: the first period of actual sound, as CheckHeardInOrder recognises a sound.
  const std::size_t head = std::min(sound.size() - skip, periodFrames);
  for (std::size_t start = from; start + skip + head <= rec.size(); ++start)
    if (rec[start + skip] == sound[skip] &&
        std::equal(sound.begin() + static_cast<long>(skip),
                   sound.begin() + static_cast<long>(skip + head),
                   rec.begin() + static_cast<long>(start + skip)))
      return start;
  // By correlation, sample by sample: a beginning with much high-frequency sound correlates
  // only within a sample of its place, so nothing coarser may be trusted to find it. Both
  // softened first: see Softened.
  const std::size_t n = std::min(sound.size() - skip, correlationWindow);
  if (rec.size() < from + skip + n)
    return notFound;
  const Samples softRec = Softened(rec), softSound = Softened(sound);
  const std::int16_t* window = softSound.data() + skip;
  const auto soundEnergy = static_cast<double>(Dot(window, window, n));
  const std::vector<std::int64_t> energy = RunningEnergy(softRec, 0, softRec.size());
  auto correlation = [&](std::size_t at) {
    return CorrelationAt(softRec, energy, 0, at, window, n, soundEnergy);
  };
  for (std::size_t at = from + skip; at + n <= rec.size(); ++at) {
    double best = correlation(at);
    if (best < threshold)
      continue;
    // A beginning that repeats itself (a tone) also correlates shifted by its period, with part
    // of the window still before the sound: the best place is up to a window later.
    std::size_t bestAt = at;
    for (std::size_t later = at + 1; later <= at + n && later + n <= rec.size(); ++later)
      if (double c = correlation(later); c > best) {
        best = c;
        bestAt = later;
      }
    return bestAt - skip;
  }
  return notFound;
}

std::string CheckHeardInOrderSimilar(const Samples& rec, const std::vector<Heard>& sounds,
                                     double threshold)
{
  // Where each one starts, each searched for after the beginning of the one before.
  std::vector<std::size_t> starts;
  std::size_t from = 0;
  for (const Heard& sound : sounds) {
    if (FirstSound(sound.samples) == sound.samples.size())
      return sound.name + ": no sound to look for";
    std::size_t start = FindSound(rec, sound.samples, from, threshold);
    if (start == notFound)
      return sound.name + ": not heard after sample " + std::to_string(from);
    starts.push_back(start);
    from = start + periodFrames;
  }
  const Samples softRec = Softened(rec);
  std::size_t quietFrom = 0;
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    const Heard& sound = sounds[i];
    const std::size_t start = starts[i];
    const std::size_t audibleStart = start + FirstSound(sound.samples);
    if (!Quiet(rec, quietFrom, audibleStart > edge ? audibleStart - edge : 0))
      return sound.name + ": something else sounded before it, from sample " +
             std::to_string(quietFrom);
    const std::size_t ownEnd = start + AudibleEnd(sound.samples);
    std::size_t nextStart = rec.size();
    if (i + 1 < sounds.size())
      nextStart = starts[i + 1] + FirstSound(sounds[i + 1].samples);
    const std::size_t heardTo = std::min({ownEnd, nextStart, rec.size()});
    if (sound.wholly && heardTo + edge + maxSlip < ownEnd)
      return sound.name + ": cut off after " + std::to_string(heardTo - start) + " of " +
             std::to_string(sound.samples.size()) + " samples";
    // Like itself up to where it stopped: what is left after a cut must not be another sound.
    const std::size_t span = heardTo > audibleStart + edge ? heardTo - audibleStart - edge : 0;
    if (!SoundsLike(softRec, audibleStart, Softened(sound.samples), audibleStart - start, span,
                    threshold))
      return sound.name + ": does not sound like itself up to sample " + std::to_string(heardTo);
    quietFrom = std::min(rec.size(), heardTo + edge);
  }
  if (!Quiet(rec, quietFrom, rec.size()))
    return "something sounded after the last sound, from sample " + std::to_string(quietFrom);
  return "";
}

std::string CheckHeardInOrder(const Samples& rec, const std::vector<Heard>& sounds,
                              std::size_t alignment)
{
  std::size_t at = 0;
  std::size_t begun = 0; // where the last sound began
  bool afterCut = false;
  for (const Heard& sound : sounds) {
    if (sound.samples.empty())
      return sound.name + ": no samples to look for";
    // A sound that cut off the one before has that one's fade mixed under its start: it is
    // itself only from there on.
    std::size_t own = afterCut ? std::min(sound.samples.size(), fadeFrames) : 0;
    // Recognise the sound by its first period of actual sound: leading silence alone would
    // match any silent period.
    auto first = std::find_if(sound.samples.begin() + static_cast<long>(own), sound.samples.end(),
                              [](std::int16_t v) { return v != 0; });
    auto skip = static_cast<std::size_t>(first - sound.samples.begin());
    std::size_t head = std::min(sound.samples.size(), skip + periodFrames);
    // The fade begins as the cut sound itself, at full strength: that one's match may run a few
    // samples into it.
    std::size_t back = afterCut ? std::min(at - begun, fadeFrames) : 0;
    std::size_t start = (at - back + alignment - 1) / alignment * alignment;
    while (start + head <= rec.size() &&
           !std::equal(first, sound.samples.begin() + static_cast<long>(head),
                       rec.begin() + static_cast<long>(start + skip)))
      start += alignment;
    if (start + head > rec.size())
      return sound.name + ": not heard after sample " + std::to_string(at);
    if (!AllSilent(rec, at, std::max(at, start)))
      return sound.name + ": something else sounded before it, from sample " + std::to_string(at);
    begun = start;
    std::size_t n = own;
    while (n < sound.samples.size() && start + n < rec.size() && rec[start + n] == sound.samples[n])
      ++n;
    if (sound.wholly && n != sound.samples.size())
      return sound.name + ": cut off after " + std::to_string(n) + " of " +
             std::to_string(sound.samples.size()) + " samples";
    at = start + n;
    afterCut = n != sound.samples.size();
    // A sound cut off ends where the next begins, on a period boundary; if the next one
    // happens to begin with the samples the cut one would have gone on with, the match runs
    // a little past it.
    // Where sounds may start on any sample, silence is what the two can share: the match
    // gives back its trailing zeros to the next sound.
    if (n != sound.samples.size()) {
      while (alignment == 1 && at > start && rec[at - 1] == 0)
        --at;
      at -= at % alignment;
    }
  }
  if (!AllSilent(rec, at, rec.size()))
    return "something sounded after the last sound, from sample " + std::to_string(at);
  return "";
}

bool Contains(const Samples& rec, const Samples& sound)
{
  auto first = std::find_if(sound.begin(), sound.end(), [](std::int16_t v) { return v != 0; });
  auto skip = static_cast<std::size_t>(first - sound.begin());
  std::size_t head = std::min(sound.size(), skip + periodFrames);
  if (head == skip)
    return false;
  for (std::size_t start = 0; start + head <= rec.size(); ++start)
    if (std::equal(first, sound.begin() + static_cast<long>(head),
                   rec.begin() + static_cast<long>(start + skip)))
      return true;
  return false;
}

std::size_t FindLast(const Samples& recording, const Samples& sound)
{
  std::size_t at = notFound;
  for (std::size_t from = 0; (from = FindSound(recording, sound, from)) != notFound; ++from)
    at = from;
  return at;
}

int LargestJump(const Samples& s, std::size_t from, std::size_t to)
{
  int most = 0;
  for (std::size_t i = from + 1; i < to && i < s.size(); ++i)
    most = std::max(most, std::abs(s[i] - s[i - 1]));
  return most;
}

bool CutClicks(int heardStep, int cutWordStep, int newWordOnsetStep)
{
  return heardStep > 2 * cutWordStep + newWordOnsetStep;
}
