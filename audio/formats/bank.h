// The number bank: one file holding the recorded words, each a complete WAV file, behind a
// small table of contents. The layout is described in docs/bank-format.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

inline constexpr std::uint32_t bankVersion = 1;
inline constexpr std::uint32_t bankMaxEntries = 1024;
inline constexpr std::size_t bankMaxBytes = 16u << 20;

// Lays out a bank from the given word files, in order.
std::vector<std::uint8_t> BuildBank(const std::vector<std::vector<std::uint8_t>>& entries);

// Splits a bank into its entries, which point into the given bytes. Any doubt about the
// layout — magic, version, count, an entry outside the file — yields nothing at all, and *why,
// when given, says what the bank is, to follow "it is": "empty", "too large", "not a number
// bank", "of another version of the game", "cut short" or "damaged".
std::optional<std::vector<std::span<const std::uint8_t>>>
ParseBank(std::span<const std::uint8_t> bank, const char** why = nullptr);
