// What the sound-file parsers' tests share: bytes written little-endian into a file of the
// test's own, and a table of damages, each made to a good file and refused saying why, in the
// words the player is told after "it is".
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Writes the low `bytes` bytes of v at `at`, least significant first.
inline void PutAt(Bytes& b, std::size_t at, std::uint32_t v, int bytes = 4)
{
  for (int i = 0; i < bytes; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline constexpr const char* cut = "cut short";
inline constexpr const char* damaged = "damaged";

struct Damage {
  const char* what;
  std::function<void(Bytes&)> damage;
  const char* why;
};

// Each damage made to a copy of `good`: `parse` (as ParseWav, ParseBank) refuses it and says why.
template <typename Parse>
void ExpectEachRefusedSayingWhy(const Bytes& good, std::span<const Damage> damages, Parse parse)
{
  for (const Damage& d : damages) {
    Bytes bytes = good;
    d.damage(bytes);
    const char* why = nullptr;
    EXPECT_FALSE(parse(bytes, &why)) << d.what;
    EXPECT_STREQ(why, d.why) << d.what;
  }
}
