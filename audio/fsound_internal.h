// The sound layer's decoding step on its own, for the fuzz target that feeds it hostile bytes.
// The game calls only what fsound.h declares.
#pragma once

#include <cstdint>
#include <span>

struct Mix_Chunk;

// Turns a WAV file's bytes into a chunk in the open device's format, or nothing. The chunk owns
// its samples: release it with FreeChunk.
Mix_Chunk* DecodeWav(std::span<const std::uint8_t> file);
void FreeChunk(Mix_Chunk* chunk);
