#include "tests/support/recording.h"

#include "audio/formats/bank.h"
#include "audio/formats/file.h"
#include "audio/formats/little_endian.h"
#include "audio/formats/wav.h"

#include <algorithm>
#include <optional>

namespace {

std::vector<std::uint8_t> FileBytes(const std::string& path)
{
  std::vector<std::uint8_t> bytes;
  ReadWholeFile(path.c_str(), 64u << 20, bytes);
  return bytes;
}

bool AllSilent(const Samples& s, std::size_t from, std::size_t to)
{
  return std::all_of(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(to),
                     [](std::int16_t v) { return v == 0; });
}

} // namespace

Samples ToSamples(std::span<const std::uint8_t> bytes)
{
  Samples s(bytes.size() / 2);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::int16_t>(ReadU16(&bytes[2 * i]));
  return s;
}

std::vector<std::uint8_t> SampleBytes(std::span<const std::int16_t> samples)
{
  std::vector<std::uint8_t> bytes;
  bytes.reserve(samples.size() * 2);
  for (std::int16_t v : samples) {
    auto u = static_cast<std::uint16_t>(v);
    bytes.push_back(static_cast<std::uint8_t>(u & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return bytes;
}

Samples WavSamples(const std::vector<std::uint8_t>& wav)
{
  // The game's own reader: a file it would refuse, or one in another format than the 16-bit mono
  // every sound of the game's is, gives nothing to look for.
  std::optional<WavSound> sound = ParseWav(wav);
  if (!sound || sound->bits != 16 || sound->channels != 1 || sound->floating)
    return {};
  return ToSamples(sound->pcm);
}

Samples WavFileSamples(const std::string& path)
{
  return WavSamples(FileBytes(path));
}

Samples BankWord(const std::string& bankPath, int index)
{
  auto bytes = FileBytes(bankPath);
  auto words = ParseBank(bytes);
  if (!words || index < 0 || static_cast<std::size_t>(index) >= words->size())
    return {};
  auto word = (*words)[static_cast<std::size_t>(index)];
  return WavSamples({word.begin(), word.end()});
}

Samples RawFileSamples(const std::string& path)
{
  auto bytes = FileBytes(path);
  return ToSamples(bytes);
}

Heard WordHeard(const std::string& gameDir, int number, bool wholly)
{
  return {"word " + std::to_string(number), BankWord(gameDir + "/Numbers.fsb", number - 1), wholly};
}

Heard CueHeard(const std::string& gameDir, const std::string& file, bool wholly)
{
  return {file, WavFileSamples(gameDir + "/" + file), wholly};
}

std::string CheckHeardInOrder(const Samples& rec, const std::vector<Heard>& sounds,
                              std::size_t alignment)
{
  std::size_t at = 0;
  for (const Heard& sound : sounds) {
    if (sound.samples.empty())
      return sound.name + ": no samples to look for";
    // Recognise the sound by its first period of actual sound: leading silence alone would
    // match any silent period.
    auto first = std::find_if(sound.samples.begin(), sound.samples.end(),
                              [](std::int16_t v) { return v != 0; });
    auto skip = static_cast<std::size_t>(first - sound.samples.begin());
    std::size_t head = std::min(sound.samples.size(), skip + periodFrames);
    std::size_t start = (at + alignment - 1) / alignment * alignment;
    while (start + head <= rec.size() &&
           !std::equal(first, sound.samples.begin() + static_cast<long>(head),
                       rec.begin() + static_cast<long>(start + skip)))
      start += alignment;
    if (start + head > rec.size())
      return sound.name + ": not heard after sample " + std::to_string(at);
    if (!AllSilent(rec, at, start))
      return sound.name + ": something else sounded before it, from sample " + std::to_string(at);
    std::size_t n = 0;
    while (n < sound.samples.size() && start + n < rec.size() && rec[start + n] == sound.samples[n])
      ++n;
    if (sound.wholly && n != sound.samples.size())
      return sound.name + ": cut off after " + std::to_string(n) + " of " +
             std::to_string(sound.samples.size()) + " samples";
    at = start + n;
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
