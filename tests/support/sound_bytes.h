// The sound files the tests build: WAV files of any sample format the chunk can name, and number
// banks, among them the shapes that cost a reader the most (a word far longer than any spoken
// one, many words that only just pass, one word listed in every entry of the table); and where
// a bank's fields stand, to damage them.
//
// A bank is a 12-byte header whose last field is the word count, then a table of each word's
// offset and size, then the words, each a WAV file.
#pragma once

#include "audio/formats/bank.h"
#include "tests/support/bytes.h"
#include "tests/support/damage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A WAV's sample format: written in the plain format chunk of 16 bytes, or in the extensible one
// of 40 that names the format by a GUID.
struct WavFormat {
  const char* what;  // names it where a test lists formats
  std::uint16_t tag; // 1 PCM, 3 float
  int channels, bits;
  bool extensible = false;
  int validBits = 0;            // the extension's, where it differs from bits
  std::uint8_t guidByte = 0x00; // the fifth byte of the GUID, 0x00 in every real one
};

inline Bytes WavOf(const WavFormat& f, std::uint32_t rate, const Bytes& pcm)
{
  Bytes b;
  b.reserve(128 + pcm.size()); // also spares GCC 12 a false -Wstringop-overflow on the first insert
  auto blockAlign = static_cast<std::uint32_t>(f.channels * f.bits / 8);
  std::uint32_t fmtSize = f.extensible ? 40 : 16;
  auto dataSize = static_cast<std::uint32_t>(pcm.size());
  AppendTag(b, "RIFF");
  Append(b, 4 + 8 + fmtSize + 8 + dataSize, 4);
  AppendTag(b, "WAVE");
  AppendTag(b, "fmt ");
  Append(b, fmtSize, 4);
  Append(b, f.extensible ? 0xfffe : f.tag, 2);
  Append(b, static_cast<std::uint32_t>(f.channels), 2);
  Append(b, rate, 4);
  Append(b, rate * blockAlign, 4);
  Append(b, blockAlign, 2);
  Append(b, static_cast<std::uint32_t>(f.bits), 2);
  if (f.extensible) {
    Append(b, 22, 2);
    Append(b, static_cast<std::uint32_t>(f.validBits ? f.validBits : f.bits), 2);
    Append(b, f.channels == 1 ? 4 : 3, 4); // front centre; front left and right
    Append(b, f.tag, 2);
    b.insert(b.end(), {f.guidByte, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38,
                       0x9b, 0x71});
  }
  AppendTag(b, "data");
  Append(b, dataSize, 4);
  b.insert(b.end(), pcm.begin(), pcm.end());
  return b;
}

// `frames` frames of a square wave, `period` frames long, at ±`amplitude` about the format's
// silence (so that no step of a reader can take it for silence): 8-bit samples are unsigned
// about 128, the others signed about 0.
inline Bytes SquareWav(const WavFormat& f, std::uint32_t rate, std::size_t frames, int amplitude,
                       std::size_t period)
{
  Bytes pcm;
  auto sampleBytes = f.bits / 8;
  pcm.reserve(frames * static_cast<std::size_t>(f.channels * sampleBytes));
  for (std::size_t i = 0; i < frames; ++i) {
    int value = (i / (period / 2)) % 2 ? amplitude : -amplitude;
    if (f.bits == 8)
      value += 128;
    for (int c = 0; c < f.channels; ++c)
      Append(pcm, static_cast<std::uint32_t>(value), sampleBytes);
  }
  return WavOf(f, rate, pcm);
}

// A plain WAV of 8-bit mono samples: the fewest bytes for the most sound.
inline Bytes EightBitWav(std::uint32_t rate, std::size_t frames)
{
  return SquareWav({"8-bit", 1, 1, 8}, rate, frames, 60, 8);
}

// `count` copies of one word, packed side by side.
inline Bytes BankOf(std::size_t count, const Bytes& word)
{
  return BuildBank(std::vector<Bytes>(count, word));
}

// One word at 4000 Hz, listed `entries` times in its table: each entry the same bytes, so that
// the file claims `entries` times its size in sound. The word fills the whole bank unless
// given a number of frames.
inline Bytes OverlappingBank(std::size_t entries, std::size_t frames = 0)
{
  std::size_t table = 12 + 8 * entries;
  Bytes word = EightBitWav(4000, frames ? frames : bankMaxBytes - table - 44);
  Bytes bank = BytesOf("GBNK");
  Append(bank, bankVersion, 4);
  Append(bank, static_cast<std::uint32_t>(entries), 4);
  for (std::size_t e = 0; e < entries; ++e) {
    Append(bank, static_cast<std::uint32_t>(table), 4);
    Append(bank, static_cast<std::uint32_t>(word.size()), 4);
  }
  bank.insert(bank.end(), word.begin(), word.end());
  return bank;
}

// Where word `index`'s offset stands in the table; its size follows it.
inline std::size_t TableEntry(std::size_t index)
{
  return 12 + 8 * index;
}

// Where word `index` begins.
inline std::size_t WordAt(const Bytes& bank, std::size_t index)
{
  return U32At(bank, TableEntry(index));
}

// The ways a whole bank read from disk can be damaged that its table alone does not show: its
// last word's tail cut off, and a word whose WAV claims more data than it holds (the data size,
// 40 bytes into the word), the first word and one further in. Each names a file to write it
// under, and leaves a bank that is not as these expect (of under 1000 bytes, or a word with no
// data chunk where it stands in the game's) unchanged, for a test to notice.
inline std::vector<Damage> BankDamages()
{
  auto overlong = [](std::size_t index) {
    return [index](Bytes& b) {
      std::size_t wav = b.size() > 1000 ? WordAt(b, index) : 0;
      if (wav > 0 && TagAt(b, wav + 36, "data"))
        PutAt(b, wav + 40, 0x7fffffff);
    };
  };
  return {
      {"cut.fsb",
       [](Bytes& b) {
         if (b.size() > 1000)
           b.resize(b.size() - 100);
       },
       Reason::cutShort},
      {"overlong-first.fsb", overlong(0), Reason::cutShort},
      {"overlong-sixth.fsb", overlong(5), Reason::cutShort},
  };
}
