#include "audio/formats/bank.h"

#include "audio/formats/little_endian.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char bankMagic[4] = {'G', 'B', 'N', 'K'};
constexpr std::size_t headerBytes = 12;
constexpr std::size_t entryBytes = 8;

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(v >> shift));
}

} // namespace

std::vector<std::uint8_t> BuildBank(const std::vector<std::vector<std::uint8_t>>& entries)
{
  std::vector<std::uint8_t> out(bankMagic, bankMagic + sizeof bankMagic);
  PutU32(out, bankVersion);
  PutU32(out, static_cast<std::uint32_t>(entries.size()));
  std::size_t offset = headerBytes + entryBytes * entries.size();
  for (const auto& e : entries) {
    PutU32(out, static_cast<std::uint32_t>(offset));
    PutU32(out, static_cast<std::uint32_t>(e.size()));
    offset += e.size();
  }
  for (const auto& e : entries)
    out.insert(out.end(), e.begin(), e.end());
  return out;
}

std::optional<std::vector<std::span<const std::uint8_t>>>
ParseBank(std::span<const std::uint8_t> bank, Reason* why)
{
  auto refuse = [why](Reason reason) {
    if (why)
      *why = reason;
    return std::nullopt;
  };
  if (bank.empty())
    return refuse(Reason::empty);
  if (bank.size() > bankMaxBytes)
    return refuse(Reason::tooLarge);
  // Judged on what there is: a few bytes of something else are no bank, its first bytes are cut.
  if (std::memcmp(bank.data(), bankMagic, std::min(bank.size(), sizeof bankMagic)) != 0)
    return refuse(Reason::notBank);
  if (bank.size() < headerBytes)
    return refuse(Reason::cutShort);
  if (ReadU32(bank.data() + 4) != bankVersion)
    return refuse(Reason::otherVersion);
  std::uint32_t count = ReadU32(bank.data() + 8);
  if (count == 0 || count > bankMaxEntries)
    return refuse(Reason::damaged);
  // Both bounds are small, so the products below cannot overflow.
  if ((bank.size() - headerBytes) / entryBytes < count)
    return refuse(Reason::cutShort);
  std::size_t dataStart = headerBytes + entryBytes * count;

  std::vector<std::span<const std::uint8_t>> words;
  words.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = bank.data() + headerBytes + entryBytes * i;
    std::uint64_t offset = ReadU32(entry);
    std::uint64_t size = ReadU32(entry + 4);
    if (size == 0 || offset < dataStart)
      return refuse(Reason::damaged);
    if (offset > bank.size() || size > bank.size() - offset)
      return refuse(Reason::cutShort);
    words.push_back(bank.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size)));
  }
  // Words that share bytes would let a small file claim up to 1024 times its size in sound, all
  // of it decoded before the game can go on: no packer writes them.
  std::vector<std::span<const std::uint8_t>> byStart = words;
  std::sort(byStart.begin(), byStart.end(),
            [](const auto& a, const auto& b) { return a.data() < b.data(); });
  for (std::size_t i = 1; i < byStart.size(); ++i)
    if (byStart[i].data() < byStart[i - 1].data() + byStart[i - 1].size())
      return refuse(Reason::damaged);
  return words;
}
