// What the game plays and what a device recorded of it: the sound files themselves, a raw file
// (ALSA's file device), a private server's monitor recorded as it plays. Finding the one in the
// other: matching.h.
#pragma once

#include "tests/support/bytes.h"
#include "tests/support/processes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

struct SoundServer;

using Samples = std::vector<std::int16_t>;

// 16-bit samples from little-endian bytes (an odd last byte is dropped), and back.
Samples ToSamples(std::span<const std::uint8_t> bytes);
Bytes SampleBytes(std::span<const std::int16_t> samples);

// A 16-bit mono WAV file's samples as the game's own reader finds them; empty when the game
// would not play the file, or it is in another format.
Samples WavSamples(const Bytes& wav);
Samples WavFileSamples(const std::string& path);
Samples BankWord(const std::string& bankPath, int index);
// Each of a bank's words, also written as a WAV file of its own in `dir` (made if missing) for
// players that take a file, such as aplay, paplay and pw-play; none where the bank is unreadable.
struct WordFile {
  std::string file;
  Samples pcm;
};
std::vector<WordFile> BankWordFiles(const std::string& bankPath, const std::string& dir);
Samples RawFileSamples(const std::string& path);

struct Heard {
  std::string name;
  Samples samples;
  bool wholly = false; // must be heard to its end, not cut off
};

// The sounds of a game folder: the word for a number from its bank, and a cue.
Heard WordHeard(const std::string& gameDir, int number, bool wholly = false);
Heard CueHeard(const std::string& gameDir, const std::string& file, bool wholly = false);

// How a monitor is recorded: the tests' way by default, into a file at the harness's rate; the
// benchmarks' at the sink's own rate and timed, every read dated as it arrives (how a sample is
// dated from those reads, and why: docs/sound-servers.md).
struct RecordingOptions {
  int rate = 22050; // what parec asks for, in mono
  int latencyMs = 10;
  bool timed = false; // read here through a pipe rather than into a file
  int loud = 300;     // timed: a sample louder than this is sound, for LastSoundAt
};

// parec of the sink's monitor, raw 16-bit mono.
struct MonitorRecording {
  pid_t pid = -1;
  RecordingOptions options;
  std::string file;             // untimed: the file in the server's folder it goes into
  Clock::time_point firstAt;    // when the first samples had arrived
  std::size_t firstSamples = 0; // and how many
  // Timed: what has arrived, and when each read did, with the samples there were after it.
  int fd = -1;
  std::thread reader;
  mutable std::mutex lock;
  Samples samples;
  std::vector<Clock::time_point> readAt;
  std::vector<std::size_t> readEnd;
  std::atomic<Clock::rep> loudAt{0}; // the arrival of the last read with sound in it
  ~MonitorRecording();               // stops the recorder, by id
};

// Returns once samples are flowing; nullptr and why if none came within 5 s.
std::unique_ptr<MonitorRecording> StartRecording(SoundServer& server, std::string& why,
                                                 const RecordingOptions& options = {});
// What has arrived so far, while recording goes on: to mark where a key press fell.
Samples RecordedSoFar(const MonitorRecording& recording);
// Timed: the arrival of the last read with sound in it (the clock's epoch before any).
Clock::time_point LastSoundAt(const MonitorRecording& recording);
// How many samples the sink had surely handed to the recording by `when`, whether they had
// arrived or not: a recorder held up on a busy machine falls behind the sink, which keeps time.
// What had arrived by then, or what the sink rendered in the time since the first samples came,
// whichever is more.
std::size_t RenderedBy(const MonitorRecording& recording, Clock::time_point when);
// Waits until what played before the call has arrived, stops the recorder and returns it all.
Samples StopRecording(MonitorRecording& recording);
