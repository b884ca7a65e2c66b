// A number bank's bytes as the tests read and damage them: a 12-byte header whose last field is
// the word count, then a table of each word's offset and size, then the words, each a WAV file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

using FileBytes = std::string;

inline FileBytes ReadFileBytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::uint32_t U32At(const FileBytes& b, std::size_t at)
{
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

inline void PutU32At(FileBytes& b, std::size_t at, std::uint32_t v)
{
  for (std::size_t i = 0; i < 4; ++i)
    b[at + i] = static_cast<char>(v >> (8 * i));
}

// Where word `index`'s offset stands in the table; its size follows it.
inline std::size_t TableEntry(std::size_t index)
{
  return 12 + 8 * index;
}

// Where word `index` begins.
inline std::size_t WordAt(const FileBytes& bank, std::size_t index)
{
  return U32At(bank, TableEntry(index));
}

struct DamagedBank {
  const char* file; // a name to write it under
  FileBytes bytes;  // empty when the bank given was not as these expect
};

// The ways a whole bank read from disk can be damaged that its table alone does not show: its
// last word's tail cut off, and a word whose WAV claims more data than it holds (the data size,
// 40 bytes into the word), the first word and one further in.
inline std::vector<DamagedBank> DamagedBanks(const FileBytes& bank)
{
  std::vector<DamagedBank> damaged;
  damaged.push_back({"cut.fsb", bank.size() > 1000 ? bank.substr(0, bank.size() - 100) : ""});
  for (auto [file, index] :
       {std::pair{"overlong-first.fsb", 0}, std::pair{"overlong-sixth.fsb", 5}}) {
    FileBytes overlong;
    std::size_t wav = bank.size() > 1000 ? WordAt(bank, static_cast<std::size_t>(index)) : 0;
    if (wav > 0 && bank.compare(wav + 36, 4, "data") == 0) {
      overlong = bank;
      overlong.replace(wav + 40, 4, "\xff\xff\xff\x7f");
    }
    damaged.push_back({file, overlong});
  }
  return damaged;
}
