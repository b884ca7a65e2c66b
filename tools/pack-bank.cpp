// Packs recorded words into a number bank: pack-bank OUT WORD.wav...
// The words go into the bank in the order given.
#include "audio/formats/bank.h"
#include "audio/formats/file.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
  if (argc < 3) {
    std::fprintf(stderr, "usage: pack-bank OUT.fsb WORD.wav...\n");
    return 2;
  }
  std::vector<std::vector<std::uint8_t>> words;
  for (int i = 2; i < argc; ++i) {
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(argv[i], bankMaxBytes, bytes) || bytes.empty()) {
      std::fprintf(stderr, "pack-bank: cannot read %s\n", argv[i]);
      return 1;
    }
    words.push_back(std::move(bytes));
  }
  std::vector<std::uint8_t> bank = BuildBank(words);
  // Refuse to write what the game would refuse to read.
  if (!ParseBank(bank)) {
    std::fprintf(stderr, "pack-bank: the words do not fit in one bank\n");
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out || std::fwrite(bank.data(), 1, bank.size(), out) != bank.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "pack-bank: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
