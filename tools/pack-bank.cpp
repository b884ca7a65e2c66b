// Packs recorded words into a number bank: pack-bank OUT WORD.wav...
// The words go into the bank in the order given, side by side.
#include "audio/formats/bank.h"
#include "audio/formats/file.h"
#include "audio/formats/wav.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// The game's rate, which the bank's bound on all its words together is counted at.
constexpr int gameRate = 22050;

} // namespace

int main(int argc, char** argv)
{
  if (argc < 3) {
    std::fprintf(stderr, "usage: pack-bank OUT.fsb WORD.wav...\n");
    return 2;
  }
  std::vector<std::vector<std::uint8_t>> words;
  double work = 0;
  for (int i = 2; i < argc; ++i) {
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(argv[i], bankMaxBytes, bytes) || bytes.empty()) {
      std::fprintf(stderr, "pack-bank: cannot read %s\n", argv[i]);
      return 1;
    }
    // The game's bounds, so that no bank is made that the game would refuse.
    Reason why = Reason::damaged;
    std::optional<WavSound> wav = ParseWav(bytes, &why);
    if (!wav) {
      std::fprintf(stderr, "pack-bank: %s is %s\n", argv[i], ReasonWords(why));
      return 1;
    }
    int frameBytes = wav->channels * (wav->bits / 8);
    double frames = static_cast<double>(wav->pcm.size()) / frameBytes;
    if (frames / wav->rate > bankWordMaxSeconds) {
      std::fprintf(stderr, "pack-bank: %s lasts over %g seconds\n", argv[i], bankWordMaxSeconds);
      return 1;
    }
    work += frames / std::min(wav->rate, gameRate);
    words.push_back(std::move(bytes));
  }
  if (work > bankMaxSeconds) {
    std::fprintf(stderr, "pack-bank: the words last over %g seconds together\n", bankMaxSeconds);
    return 1;
  }
  std::vector<std::uint8_t> bank = BuildBank(words);
  // Refuse to write what the game would refuse to read.
  if (!ParseBank(bank)) {
    std::fprintf(stderr, "pack-bank: the words do not fit in one bank\n");
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  bool written = out && std::fwrite(bank.data(), 1, bank.size(), out) == bank.size();
  // Closed whether or not the write went through; a failed close loses what was written.
  if (out && std::fclose(out) != 0)
    written = false;
  if (!written) {
    std::fprintf(stderr, "pack-bank: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
