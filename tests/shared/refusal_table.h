// What the sound-file parsers' tests share: a table of damages, each made to a good file and
// refused saying why.
#pragma once

#include "tests/support/bytes.h"
#include "tests/support/damage.h"

#include <gtest/gtest.h>

#include <span>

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
