// Speaks a number from the recorded words of the number bank: one word for 1 to 19 and the
// whole tens up to 50, the tens word then the unit word for the rest up to 59; silence otherwise.
#pragma once

#include <cstdint>

inline constexpr char bankFile[] = "Numbers.fsb";

void SayNumber(std::uint16_t n);
void SayTeen(std::uint16_t n);
void SayTens(std::uint16_t n);
int DigitIndex(std::uint16_t d);
