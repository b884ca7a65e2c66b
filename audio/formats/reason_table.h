// A table of reasons and the words the player is told for each: one row a reason, in any
// order, looked up by value. The formats' reasons and the device's are two tables of this kind.
#pragma once

#include <cstddef>

template <typename Value> struct ReasonRow {
  Value reason;
  const char* words;
};

// Whether every value up to `last` has exactly one row, and no row is of another value.
template <typename Value, std::size_t n>
constexpr bool EachReasonOnce(const ReasonRow<Value> (&rows)[n], Value last)
{
  const auto count = static_cast<std::size_t>(last) + 1;
  for (std::size_t r = 0; r < count; ++r) {
    std::size_t found = 0;
    for (const ReasonRow<Value>& row : rows)
      found += static_cast<std::size_t>(row.reason) == r ? 1 : 0;
    if (found != 1)
      return false;
  }
  return n == count;
}

// The words of a reason's row; null for a value the table has none for.
template <typename Value, std::size_t n>
constexpr const char* WordsOf(const ReasonRow<Value> (&rows)[n], Value reason)
{
  for (const ReasonRow<Value>& row : rows)
    if (row.reason == reason)
      return row.words;
  return nullptr;
}
