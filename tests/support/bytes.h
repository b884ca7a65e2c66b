// The bytes of a file as the tests read, build and damage them: the type the sound layer's own
// readers take, so that what a test builds goes to them as it is. Text stays a std::string.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// The whole file; empty when it cannot be read.
inline Bytes ReadBytes(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file with these bytes; false when it could not be written whole.
inline bool WriteBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

inline Bytes BytesOf(std::string_view text)
{
  return {text.begin(), text.end()};
}

// The little-endian word of four bytes at `at`.
inline std::uint32_t U32At(std::span<const std::uint8_t> b, std::size_t at)
{
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return v;
}

// Writes the low `bytes` bytes of v at `at`, least significant first.
inline void PutAt(Bytes& b, std::size_t at, std::uint32_t v, int bytes = 4)
{
  for (int i = 0; i < bytes; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The same, added at the end.
inline void Append(Bytes& b, std::uint32_t v, int bytes)
{
  for (int i = 0; i < bytes; ++i)
    b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void AppendTag(Bytes& b, std::string_view tag)
{
  b.insert(b.end(), tag.begin(), tag.end());
}

// Whether the bytes at `at` spell `tag`; false past the end.
inline bool TagAt(std::span<const std::uint8_t> b, std::size_t at, std::string_view tag)
{
  return at <= b.size() && b.size() - at >= tag.size() &&
         std::equal(tag.begin(), tag.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// Where `tag` first stands at or after `from`; the size of the bytes where it does not.
inline std::size_t FindTag(std::span<const std::uint8_t> b, std::string_view tag,
                           std::size_t from = 0)
{
  auto at = std::search(b.begin() + static_cast<std::ptrdiff_t>(std::min(from, b.size())), b.end(),
                        tag.begin(), tag.end());
  return static_cast<std::size_t>(at - b.begin());
}
