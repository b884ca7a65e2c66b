// The number bank: one file holding the recorded words, each a complete WAV file, behind a
// small table of contents. The layout is described in docs/bank-format.md.
#pragma once

#include "audio/formats/reasons.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

inline constexpr std::uint32_t bankVersion = 1;
inline constexpr std::uint32_t bankMaxEntries = 1024;
inline constexpr std::size_t bankMaxBytes = 16u << 20;
// The longest a word may last, and all the words together: a word is spoken in well under a
// second, and the game plays 23 of them. Beyond that a bank is refused rather than decoded, so
// that none keeps the game from starting. A word at a higher rate than the game's counts at its
// own rate in the whole, since that is the work of converting it.
inline constexpr double bankWordMaxSeconds = 4;
inline constexpr double bankMaxSeconds = 23 * 2;

// Lays out a bank from the given word files, in order.
std::vector<std::uint8_t> BuildBank(const std::vector<std::vector<std::uint8_t>>& entries);

// Splits a bank into its entries, which point into the given bytes. Any doubt about the
// layout — magic, version, count, an entry outside the file or sharing bytes with another —
// yields nothing at all, and *why, when given, says what the bank is: empty, tooLarge, notBank,
// otherVersion, cutShort or damaged.
std::optional<std::vector<std::span<const std::uint8_t>>>
ParseBank(std::span<const std::uint8_t> bank, Reason* why = nullptr);
