// Real sound servers of the tests' own: a private PulseAudio or a headless PipeWire with one
// null sink, and faults made for real (a frozen server, a killed one, a server that comes back,
// streams killed by the server). Its monitor is recorded by StartRecording (recording.h). What
// they give back, and why the harness is set up as it is: docs/sound-servers.md.
#pragma once

#include "tests/support/matching.h"
#include "tests/support/processes.h"
#include "tests/support/recording.h"

#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>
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

// SIGSTOP and SIGCONT to the process serving the pulse protocol, and for PipeWire to pipewire
// itself as well, whose graph a native stream plays through. A frozen server makes blocking
// libpulse calls wait for their timeout.
void FreezeServer(SoundServer& server);
void ThawServer(SoundServer& server);

// SIGKILL to the server's processes, reaped before it returns. Clients see their connection
// end; a recording of the monitor ends with it.
void KillServer(SoundServer& server);

// Kills whatever still runs and starts the server again on the same socket and environment,
// with its null sink as before; false and why if it did not come back.
bool RestartServer(SoundServer& server, std::string& why);

// Whether the server has a playback stream (a game's, a client's), as pactl lists them.
bool HasClientStream(const SoundServer& server);

// Makes the server kill every playback stream, as when a user ends a stream in a mixer: through
// libpulse, since pactl 16 has no kill-sink-input (pacmd does, on PulseAudio only). False when
// there was none, or one could not be killed.
bool KillClientStreams(SoundServer& server);

// Starts a client program of the server's (paplay, pw-play, pactl...) with its client
// environment and `extra` besides, its output to `out` (-1: nowhere) and its errors to a log in
// the server's folder, whose last lines ClientLog gives (with the log's name, for a message; empty
// when it said nothing); FinishClient waits for it
// at most `timeoutMs`, kills it after that, and is true when it ended with status 0; StopClient
// kills it, with whatever it started, without waiting.
pid_t StartClient(const SoundServer& server, const std::vector<std::string>& argv, int out = -1,
                  const Env& extra = {});
bool FinishClient(pid_t pid, int timeoutMs = 10000);
void StopClient(pid_t pid);
std::string ClientLog(const SoundServer& server, const std::string& program);

// Runs a client program of the server's (paplay, pw-play, pactl...) with its client environment
// and waits for it, at most `timeoutMs` before killing it; true when it ended with status 0.
// Its output goes to `output` when given.
bool RunClient(const SoundServer& server, const std::vector<std::string>& argv,
               int timeoutMs = 10000, std::string* output = nullptr);

// The check that fits the server: bit for bit at its alignment where it gives sounds back
// exactly, else by similarity.
std::string CheckHeardOnServer(const SoundServer& server, const Samples& recording,
                               const std::vector<Heard>& sounds);
