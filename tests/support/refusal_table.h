// What the sound-file parsers' tests share: bytes written little-endian into a file of the
// test's own, and a table of damages, each made to a good file and refused saying why.
#pragma once

#include "audio/formats/reasons.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Writes the low `bytes` bytes of v at `at`, least significant first.
inline void PutAt(Bytes& b, std::size_t at, std::uint32_t v, int bytes = 4)
{
  for (int i = 0; i < bytes; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// No reader gives it, and it has no words: a test starts with it to catch a refusal that says
// nothing.
inline constexpr auto noReasonGiven = static_cast<Reason>(0xff);

// A reason as the player is told it, where a test fails.
inline void PrintTo(Reason reason, std::ostream* out)
{
  const char* words = ReasonWords(reason);
  *out << (words ? words : "no reason given");
}

struct Damage {
  const char* what;
  std::function<void(Bytes&)> damage;
  Reason why;
};

// Each damage made to a copy of `good`: `parse` (as ParseWav, ParseBank) refuses it and says why.
template <typename Parse>
void ExpectEachRefusedSayingWhy(const Bytes& good, std::span<const Damage> damages, Parse parse)
{
  for (const Damage& d : damages) {
    Bytes bytes = good;
    d.damage(bytes);
    // No parser gives it: one that says nothing is caught.
    Reason why = noReasonGiven;
    EXPECT_FALSE(parse(bytes, &why)) << d.what;
    EXPECT_EQ(why, d.why) << d.what;
  }
}
