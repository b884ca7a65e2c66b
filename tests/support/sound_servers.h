// Real sound servers of the tests' own: a private PulseAudio or a headless PipeWire with one
// null sink, whose monitor is recorded, and faults made for real (a frozen server, a killed one,
// a server that comes back, streams killed by the server). What they give back, and why the
// harness is set up as it is: docs/sound-servers.md.
#pragma once

#include "tests/support/pty_game.h"
#include "tests/support/recording.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

enum class ServerKind { PulseAudio, PipeWire };

// "PulseAudio" or "PipeWire": for test names and messages.
std::string ServerName(ServerKind kind);

// The tests' sink by default: what the game plays comes back sample for sample. The benchmarks
// ask for a desktop's sink instead, where a sound is timed as a player would hear it.
struct ServerOptions {
  int rate = 22050;     // the sink's rate (PipeWire: the whole graph's)
  int channels = 1;     // 1: mono; 2: front left and right
  bool rewinds = false; // PulseAudio's null sink rewinding as a card's sink does
  // PipeWire: a quantum of 1024 that no client can change, the sink at 22050 Hz inside the
  // graph; false: the quantum PipeWire chooses for its clients and the sink at the graph's rate,
  // as on a desktop.
  bool fixedQuantum = true;
};

struct SoundServer {
  ServerKind kind = ServerKind::PulseAudio;
  std::string dir;    // private folder: runtime, state, config and home below it
  std::string socket; // the pulse-protocol socket, the same across RestartServer
  // Everything a pulse (or PipeWire) client needs, overriding whatever the user's own
  // environment says: server, runtime, state, config, home, session bus, sink; no autospawn.
  Env clientEnv;
  std::string sink = "gbe"; // the null sink, 16-bit where the server has a choice
  ServerOptions options;
  std::size_t alignment = 1; // every sound starts a multiple of this into a recording
  bool bitExact = true;      // a sound played at 22050 Hz mono comes back sample for sample
  std::vector<pid_t> pids;   // the sound server's processes; the last serves the pulse protocol
  pid_t bus = -1;            // PipeWire's session bus, kept across KillServer and RestartServer
  // Ends every process it started, by id, and removes the folder. End the clients it did not
  // start (the game) first: a pulse client still running writes its cookie into the folder
  // again.
  ~SoundServer();
};

// The programs a kind of server needs that are not installed, separated by spaces; empty when
// all are there. Tests skip on this, and fail when StartServer fails anyway.
std::string MissingPrograms(ServerKind kind);

// Starts a server with its null sink as the default; nullptr and why when a program is missing
// or the server did not answer within 10 s. At a rate other than 22050 Hz, what the game plays
// is resampled on the way in and on the way out, as on most desktops (48 kHz), and recordings
// can only be checked by similarity. Its processes end with the test program, however that
// ends; they are tied to the calling thread, so start servers (and clients) on the main thread.
std::unique_ptr<SoundServer> StartServer(ServerKind kind, std::string& why,
                                         const ServerOptions& options = {});

// SIGSTOP and SIGCONT to the process serving the pulse protocol (pipewire-pulse for PipeWire,
// whose graph goes on). A frozen server makes blocking libpulse calls wait for their timeout.
void FreezeServer(SoundServer& server);
void ThawServer(SoundServer& server);

// SIGKILL to the server's processes, reaped before it returns. Clients see their connection
// end; a recording of the monitor ends with it.
void KillServer(SoundServer& server);

// Kills whatever still runs and starts the server again on the same socket and environment,
// with its null sink as before; false and why if it did not come back.
bool RestartServer(SoundServer& server, std::string& why);

// Makes the server kill every playback stream, as when a user ends a stream in a mixer: through
// libpulse, since pactl 16 has no kill-sink-input (pacmd does, on PulseAudio only). False when
// there was none, or one could not be killed.
bool KillClientStreams(SoundServer& server);

// Starts a client program of the server's (paplay, pw-play, pactl...) with its client
// environment and `extra` besides, its output to `out` (-1: nowhere); FinishClient waits for it
// at most `timeoutMs`, kills it after that, and is true when it ended with status 0; StopClient
// kills it, with whatever it started, without waiting.
pid_t StartClient(const SoundServer& server, const std::vector<std::string>& argv, int out = -1,
                  const Env& extra = {});
bool FinishClient(pid_t pid, int timeoutMs = 10000);
void StopClient(pid_t pid);

// Runs a client program of the server's (paplay, pw-play, pactl...) with its client environment
// and waits for it, at most `timeoutMs` before killing it; true when it ended with status 0.
// Its output goes to `output` when given.
bool RunClient(const SoundServer& server, const std::vector<std::string>& argv,
               int timeoutMs = 10000, std::string* output = nullptr);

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

inline constexpr std::size_t notFound = static_cast<std::size_t>(-1);

// Where the sound's first sample lies in the recording, searching from sample `from` on: the
// first exact match of its beginning, else the first place its beginning correlates with the
// recording at `threshold` or better (normalised cross-correlation, at its peak there);
// notFound when neither. Correlation finds a sound that was resampled, filtered or mixed
// softly with something else, within a sample or two.
std::size_t FindSound(const Samples& recording, const Samples& sound, std::size_t from = 0,
                      double threshold = 0.9);

// Normalised cross-correlation of n samples each, 0 where either is silent.
double Correlation(const std::int16_t* a, const std::int16_t* b, std::size_t n);

// Where in [from, to) n samples of `piece` correlate best with the recording (normalised, as
// Correlation), and how well; a correlation of 0 when nowhere.
struct Match {
  std::size_t at = 0;
  double correlation = 0;
};
Match BestMatch(const Samples& recording, const std::int16_t* piece, std::size_t n,
                std::size_t from, std::size_t to);

// CheckHeardInOrder for recordings that are not bit for bit: each sound found after the one
// before (FindSound), each sounding like itself up to where the next begins or to its own end
// (heard whole when `wholly`), nothing but near-silence between them, before the first and after
// the last. A sound may skip or repeat up to 64 samples on the way, as a stream that ran dry
// for a moment does. Returns an empty string, or what went wrong.
std::string CheckHeardInOrderSimilar(const Samples& recording, const std::vector<Heard>& sounds,
                                     double threshold = 0.9);

// The check that fits the server: bit for bit at its alignment where it gives sounds back
// exactly, else by similarity.
std::string CheckHeardOnServer(const SoundServer& server, const Samples& recording,
                               const std::vector<Heard>& sounds);
