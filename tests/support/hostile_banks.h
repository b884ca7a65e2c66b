// Number banks of the shapes that cost a reader the most: a word far longer than any spoken
// one, many words that only just pass, one word listed in every entry of the table.
#pragma once

#include "audio/formats/bank.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using BankBytes = std::vector<std::uint8_t>;

// A plain WAV of 8-bit mono samples: the fewest bytes for the most sound.
inline BankBytes EightBitWav(std::uint32_t rate, std::size_t frames)
{
  BankBytes w;
  w.reserve(44 + frames);
  auto put = [&w](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      w.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto tag = [&w](const char* t) {
    for (int i = 0; i < 4; ++i)
      w.push_back(static_cast<std::uint8_t>(t[i]));
  };
  auto size = static_cast<std::uint32_t>(frames);
  tag("RIFF");
  put(36 + size, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2); // integer PCM
  put(1, 2); // mono
  put(rate, 4);
  put(rate, 4); // bytes a second
  put(1, 2);    // bytes a frame
  put(8, 2);
  tag("data");
  put(size, 4);
  // A tone, so that no step of the reader can take the words for silence.
  for (std::size_t i = 0; i < frames; ++i)
    w.push_back(static_cast<std::uint8_t>(128 + ((i / 4) % 2 ? 60 : -60)));
  return w;
}

// `count` copies of one word, packed side by side.
inline BankBytes BankOf(std::size_t count, const BankBytes& word)
{
  return BuildBank(std::vector<BankBytes>(count, word));
}

// One word at 4000 Hz, listed `entries` times in its table: each entry the same bytes, so that
// the file claims `entries` times its size in sound. The word fills the whole bank unless
// given a number of frames.
inline BankBytes OverlappingBank(std::size_t entries, std::size_t frames = 0)
{
  std::size_t table = 12 + 8 * entries;
  BankBytes word = EightBitWav(4000, frames ? frames : bankMaxBytes - table - 44);
  BankBytes bank = {'G', 'B', 'N', 'K'};
  auto put = [&bank](std::size_t v) {
    for (int i = 0; i < 4; ++i)
      bank.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put(bankVersion);
  put(entries);
  for (std::size_t e = 0; e < entries; ++e) {
    put(table);
    put(word.size());
  }
  bank.insert(bank.end(), word.begin(), word.end());
  return bank;
}
