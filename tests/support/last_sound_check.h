// The check for a sound that must end a recording at a server, such as the win cue that the
// game waits for before it ends: found where it last begins, and heard whole from there.
#pragma once

#include "tests/support/recording.h"
#include "tests/support/sound_servers.h"

#include <cstddef>
#include <string>

// Where the last sound in the recording that begins like `sound` begins; notFound when none.
inline std::size_t FindLast(const Samples& recording, const Samples& sound)
{
  std::size_t at = notFound;
  for (std::size_t from = 0; (from = FindSound(recording, sound, from)) != notFound; ++from)
    at = from;
  return at;
}

// The recording, from where `last` last begins (set in `at`, or notFound), is that sound and
// then silence, as the server gives sounds back: an empty string, or what went wrong.
inline std::string CheckEndsWith(const SoundServer& server, const Samples& recording,
                                 const Heard& last, std::size_t& at)
{
  at = FindLast(recording, last.samples);
  if (at == notFound)
    return last.name + " was not heard";
  return CheckHeardOnServer(
      server, Samples(recording.begin() + static_cast<long>(at), recording.end()), {last});
}
