// Private sound servers for the benchmarks: a PulseAudio, or a headless PipeWire with its pulse
// server, each with a null sink and folders of its own, so that nothing of the machine's own
// sound set-up is read or touched. Every process is started here and ended here, by its id.
#pragma once

#include "tests/pty_game.h"

#include <string>
#include <sys/types.h>
#include <vector>

struct SoundServer {
  std::string name;          // "PulseAudio" or "PipeWire"
  std::string dir;           // runtime, state, home and logs, removed at the end
  std::vector<pid_t> pids;   // in the order started; ended in the reverse order
  pid_t protocolServer = -1; // the process libpulse clients talk to: the one to freeze
  Env clientEnv;             // what a client needs to find this server and nothing else
  // What the game is given besides: nothing for the game's own choice of a server; an ALSA
  // device for the game played through ALSA's pulse plug-in at this server.
  Env gameEnv;
  std::string sink = "bench";
};

// Starts the process with its standard streams on the given descriptors, in its own process
// group; it is killed should this process die first. -1 when it could not be started.
pid_t Spawn(const std::vector<std::string>& argv, const Env& env, int in, int out, int err);

// Start a server and wait, bounded, until its null sink takes sound; false, with the reason
// and the server already stopped, when it does not come up.
bool StartPulseAudio(SoundServer& server, std::string& why);
bool StartPipeWire(SoundServer& server, std::string& why);

// Ends every process of the server (continuing a frozen one first) and removes its folder.
void StopServer(SoundServer& server);

// Ends a process Spawn started, by its id: politely, then for sure; reaps it.
void EndProcess(pid_t pid);

// Every child still running that Spawn started, ended by its id: for a benchmark stopped from
// outside. Only async-signal-safe calls.
void KillChildren();
