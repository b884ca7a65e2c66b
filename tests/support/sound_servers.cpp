/*
 * Sets up a private sound server for a test, drives it and takes it down. StartServer lays out a
 * folder and the client environment, and Launch then starts the programs and polls until pactl
 * names the null sink as the default. RestartServer enters Launch again with the same SoundServer,
 * so folder, socket path, environment and options must be filled in before Launch. Servers and
 * clients get their environment from ServerEnvironment and their logs go into the folder, from
 * where failure messages quote them. The order of `pids` carries meaning: freezing and thawing
 * take pipewire from the front and the pulse-protocol process from the back.
 */
#include "tests/support/sound_servers.h"

#include "tests/support/sound_servers_config.h"
#include "tests/support/text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pulse/pulseaudio.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// ---- starting programs with an environment made from nothing but the given one

Env ServerEnvironment(const SoundServer& server)
{
  Env env = server.clientEnv;
  const char* path = std::getenv("PATH");
  // An unset and an empty PATH are treated alike: the programs inherit nothing else, so they would
  // have nowhere to look up their own helpers.
  env.push_back({"PATH", path && *path ? path : "/usr/local/bin:/usr/bin:/bin"});
  // Keeps pactl's output untranslated: Launch searches it for the English words "Default Sink: ".
  env.push_back({"LANG", "C.UTF-8"});
  return env;
}

pid_t Spawn(const std::vector<std::string>& argv, const Env& env, const std::string& dir, int out,
            int err)
{
  Program program{argv, env};
  program.dir = dir;
  program.out = out;
  program.err = err;
  return StartProgram(program);
}

// Made to be appended straight to a message: it brings its own line break and the log's path, and
// is empty when the log is. Of a 2500-byte log the first 500 bytes are dropped and "..." marks the
// cut.
std::string LogTail(const std::string& path)
{
  std::string text = ReadText(path);
  if (text.size() > 2000)
    text = "..." + text.substr(text.size() - 2000);
  return text.empty() ? "" : "\n" + path + ":\n" + text;
}

// Looks at the file alone: true once a socket stands at the path, whether or not anything answers
// there. Launch therefore still asks pactl before it counts the server as up.
bool Connectable(const std::string& socket)
{
  struct stat st = {};
  return stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool WriteFile(const std::string& path, const std::string& text)
{
  std::error_code ec;
  // The error is dropped because a folder that could not be made shows in the next step: the file
  // does not open, and the stream converts to false.
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

int OpenLog(const SoundServer& server, const std::string& name)
{
  // Appending keeps the lines of an earlier launch through RestartServer, and lets programs of the
  // same name share one log. O_CLOEXEC keeps the descriptor from leaking into other programs
  // started meanwhile.
  return open((server.dir + "/" + name + ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
              0600);
}

pid_t SpawnLogged(const SoundServer& server, const std::vector<std::string>& argv)
{
  // The log is named after the program's file name, as "pipewire.log" for pipewire; the failure
  // messages in StartBus and Launch find it by that name.
  int log = OpenLog(server, fs::path(argv[0]).filename().string());
  pid_t pid = Spawn(argv, ServerEnvironment(server), server.dir, log, log);
  if (log >= 0)
    close(log);
  return pid;
}

// Clients are listed beside the servers because a server is no use without them: Launch itself
// needs pactl to tell that the server is up. The lists are static, so the returned reference stays
// valid.
const std::vector<std::string>& ProgramsFor(ServerKind kind)
{
  static const std::vector<std::string> pulse = {"pulseaudio", "pactl", "parec", "paplay"};
  static const std::vector<std::string> pipewire = {"dbus-daemon",    "pipewire", "wireplumber",
                                                    "pipewire-pulse", "pactl",    "parec",
                                                    "paplay",         "pw-play",  "pw-dump"};
  return kind == ServerKind::PulseAudio ? pulse : pipewire;
}

// The graph at the sink's own rate with a quantum no client can change: nothing is resampled,
// and a recorder asking for 10 ms cannot make the graph run so fast that a busy machine drops
// quanta. Without that fixed quantum, a client's latency sets it, as on a desktop, which is what
// a benchmark timing sounds wants. The null sink outlives its last stream (object.linger).
std::string PipeWireConfig(const SoundServer& server)
{
  const ServerOptions& o = server.options;
  // Given both as the clock's rate and as the one allowed rate, so the graph cannot switch to a
  // client's. With the default options a quantum of 1024 frames at 22050 Hz lasts about 46 ms.
  std::string r = std::to_string(o.rate);
  return "context.properties = {\n"
         "  default.clock.rate = " +
         r +
         "\n"
         "  default.clock.allowed-rates = [ " +
         r + " ]\n" +
         (o.fixedQuantum ? "  default.clock.quantum = 1024\n"
                           "  default.clock.min-quantum = 1024\n"
                           "  default.clock.max-quantum = 1024\n"
                         : "") +
         "}\n"
         "context.objects = [\n"
         "  { factory = adapter\n"
         "    args = {\n"
         "      factory.name = support.null-audio-sink\n"
         "      node.name = " +
         server.sink +
         "\n"
         "      node.description = " +
         server.sink +
         "\n"
         "      media.class = Audio/Sink\n"
         "      audio.position = [ " +
         (o.channels == 2 ? "FL FR" : "MONO") + " ]\n" +
         (o.fixedQuantum ? "      audio.rate = 22050\n" : "") +
         "      object.linger = true\n"
         "      monitor.channel-volumes = true\n"
         "    }\n"
         "  }\n"
         "]\n";
}

bool WritePipeWireFiles(const SoundServer& server)
{
  // The folder that clientEnv names as XDG_CONFIG_HOME, where PipeWire looks for its user
  // configuration. A file in pipewire.conf.d adds to the stock configuration instead of replacing
  // it.
  const std::string config = server.dir + "/config";
  if (!WriteFile(config + "/pipewire/pipewire.conf.d/50-gbe.conf", PipeWireConfig(server)))
    return false;
  return std::ranges::all_of(NoDeviceSessionManagerFiles(), [&](const auto& file) {
    return WriteFile(config + "/" + file.first, file.second);
  });
}

// Killed programs leave their socket files behind. A leftover pipewire-0 would satisfy Connectable
// at once, and Launch would start the programs that connect to pipewire before the new one
// listens.
void RemoveStaleSockets(const SoundServer& server)
{
  std::error_code ignored;
  for (const char* name : {"/pipewire-0", "/pipewire-0.lock", "/pulse/native", "/pulse/pid"})
    fs::remove(server.dir + "/runtime" + name, ignored);
}

bool StartBus(SoundServer& server, std::string& why)
{
  const std::string busSocket = server.dir + "/bus";
  std::error_code ignored;
  // A bus file left over would make the wait below end before the new bus is there.
  fs::remove(busSocket, ignored);
  // With --nofork the pid stays that of the bus itself, so Alive and EndProgram act on the right
  // process. The address is the one clientEnv gives PipeWire's programs.
  server.bus = SpawnLogged(server, {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                    "--address=unix:path=" + busSocket});
  for (auto deadline = Clock::now() + 5s; !Connectable(busSocket);) {
    if (!Alive(server.bus) || Clock::now() > deadline) {
      why = "the session bus did not start" + LogTail(server.dir + "/dbus-daemon.log");
      return false;
    }
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Starts the server's processes on the folder and socket already set up in `server`.
bool Launch(SoundServer& server, std::string& why)
{
  // One deadline for the whole launch, the time spent in StartBus included. It is checked between
  // attempts, so a pactl run begun just before it can carry the failure up to about 2 s past it.
  auto deadline = Clock::now() + 10s;
  if (server.kind == ServerKind::PulseAudio) {
    // No configuration script (-n): nothing of the machine's devices, only the null sink and the
    // socket. The sink without rewinds: what rewinds do to a monitor is in docs/sound-servers.md.
    server.pids.push_back(SpawnLogged(
        server,
        {"pulseaudio", "-n", "--daemonize=no", "--system=no", "--use-pid-file=no",
         "--exit-idle-time=-1", "--realtime=no", "--high-priority=no", "--log-target=stderr",
         "--load=module-null-sink sink_name=" + server.sink +
             " rate=" + std::to_string(server.options.rate) +
             " channels=" + std::to_string(server.options.channels) + " format=s16le" +
             (server.options.rewinds ? "" : " norewinds=1"),
         "--load=module-native-protocol-unix auth-anonymous=1 socket=" + server.socket}));
  } else {
    RemoveStaleSockets(server);
    // The bus is started once: EndServerProcesses leaves it alone, so a relaunch finds it already
    // there.
    if (server.bus <= 0 && !StartBus(server, why))
      return false;
    // Must be the first in `pids`: FreezeServer and ThawServer take pipewire from the front.
    server.pids.push_back(SpawnLogged(server, {"pipewire"}));
    for (; !Connectable(server.dir + "/runtime/pipewire-0"); std::this_thread::sleep_for(2ms))
      if (!Alive(server.pids[0]) || Clock::now() > deadline) {
        why = "pipewire did not start" + LogTail(server.dir + "/pipewire.log");
        return false;
      }
    // These two connect to pipewire's socket, hence the wait above. pipewire-pulse goes last
    // because PulseProcess takes the last pid for the one serving the pulse protocol.
    server.pids.push_back(SpawnLogged(server, {"wireplumber"}));
    server.pids.push_back(SpawnLogged(server, {"pipewire-pulse"}));
  }
  // Up once the null sink is the default: for PipeWire that is WirePlumber's doing, and until
  // then a new stream is linked nowhere.
  const std::string wanted = "Default Sink: " + server.sink + "\n";
  std::string info;
  for (;;) {
    // Checked before asking pactl, so that a program that died is reported at once with the logs,
    // not as a timeout after 10 s.
    for (pid_t pid : server.pids)
      if (!Alive(pid)) {
        why = "a server program ended on starting";
        for (const char* name : {"pulseaudio", "pipewire", "wireplumber", "pipewire-pulse"})
          why += LogTail(server.dir + "/" + name + ".log");
        return false;
      }
    // Leaves the last answer alone for the timeout's message. The line break that ends `wanted`
    // matters in the search below: without it a default sink named "gbe2" would pass for "gbe".
    info.clear();
    // The vector spelled out: at a bare braced list, g++ 16 warns (-Wfree-nonheap-object) wrongly.
    if (Connectable(server.socket) &&
        RunClient(server, std::vector<std::string>{"pactl", "info"}, 2000, &info) &&
        info.find(wanted) != std::string::npos)
      return true;
    if (Clock::now() > deadline) {
      why = "the server did not answer with its null sink within 10 s; pactl info said:\n" + info;
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
}

void EndServerProcesses(SoundServer& server)
{
  for (pid_t& pid : server.pids)
    EndProgram(pid);
  // Emptied so that Launch can fill it anew in the order the others rely on; until then
  // PulseProcess gives -1.
  server.pids.clear();
}

// The one process for PulseAudio, pipewire-pulse for PipeWire. The -1 for a killed server must not
// reach kill(), where it means every process that may be signalled; SignalAndWait turns it away.
pid_t PulseProcess(const SoundServer& server)
{
  return server.pids.empty() ? -1 : server.pids.back();
}

} // namespace

SoundServer::~SoundServer()
{
  // The processes end before the folder goes, since a running server could write into it again.
  // The bus follows the programs that use it.
  EndServerProcesses(*this);
  EndProgram(bus);
  if (!dir.empty()) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    ForgetFolder(dir);
  }
}

std::string ServerName(ServerKind kind)
{
  return kind == ServerKind::PulseAudio ? "PulseAudio" : "PipeWire";
}

// Names come in the order of ProgramsFor, with a space between two: "wireplumber pw-play" when
// those two are absent.
std::string MissingPrograms(ServerKind kind)
{
  std::string missing;
  for (const std::string& program : ProgramsFor(kind))
    if (FindOnPath(program).empty())
      missing += (missing.empty() ? "" : " ") + program;
  return missing;
}

std::unique_ptr<SoundServer> StartServer(ServerKind kind, std::string& why,
                                         const ServerOptions& options)
{
  if (std::string missing = MissingPrograms(kind); !missing.empty()) {
    why = "not installed: " + missing;
    return nullptr;
  }
  // From here on, each early return destroys the SoundServer, whose destructor ends what was
  // started and removes the folder.
  auto server = std::make_unique<SoundServer>();
  server->kind = kind;
  std::string pattern = (fs::temp_directory_path() / "gbe-sound-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X's in place, so `pattern` holds the real path
  // afterwards. The folder is open to its owner alone.
  if (!mkdtemp(pattern.data())) {
    why = "no private folder: " + std::string(std::strerror(errno));
    return nullptr;
  }
  server->dir = pattern;
  RemoveAtEnd(server->dir);
  const std::string& d = server->dir;
  for (const char* sub : {"/runtime/pulse", "/state", "/config/pulse", "/home", "/cache"})
    fs::create_directories(d + sub);
  // A runtime folder has to be its owner's alone (0700); replacing the permissions sets exactly
  // that, whatever the umask left.
  fs::permissions(d + "/runtime", fs::perms::owner_all, fs::perm_options::replace);
  server->socket = d + "/runtime/pulse/native";
  // The path must fit with its closing null byte: on Linux sun_path has 108 bytes, so 107
  // characters at most. Under /tmp it takes 42; a temporary folder with a path of over 69
  // characters is refused here, with a clearer message than a server failing to bind.
  if (server->socket.size() >= sizeof(sockaddr_un{}.sun_path)) {
    why = "the socket's path is too long for a socket: " + server->socket;
    return nullptr;
  }
  // Without this, a client that finds the server killed could start a PulseAudio of its own, and a
  // test of a lost server would meet a live one.
  if (!WriteFile(d + "/client.conf", "autospawn = no\n")) {
    why = "could not write the client configuration in " + d;
    return nullptr;
  }
  server->clientEnv = {
      {"HOME", d + "/home"},
      {"XDG_RUNTIME_DIR", d + "/runtime"},
      {"XDG_STATE_HOME", d + "/state"},
      {"XDG_CONFIG_HOME", d + "/config"},
      {"XDG_CACHE_HOME", d + "/cache"},
      {"PULSE_SERVER", "unix:" + server->socket},
      {"PULSE_RUNTIME_PATH", d + "/runtime/pulse"},
      {"PULSE_STATE_PATH", d + "/state/pulse"},
      {"PULSE_CLIENTCONFIG", d + "/client.conf"},
      {"PULSE_SINK", server->sink},
      {"PULSE_SOURCE", server->sink + ".monitor"},
      {"PIPEWIRE_RUNTIME_DIR", d + "/runtime"},
      {"PIPEWIRE_REMOTE", "pipewire-0"},
      // PipeWire's own bus; for PulseAudio one that does not exist, so that nothing starts or
      // reaches the user's.
      {"DBUS_SESSION_BUS_ADDRESS",
       "unix:path=" + d + (kind == ServerKind::PipeWire ? "/bus" : "/no-bus")},
  };
  server->options = options;
  server->bitExact = options.rate == 22050 && options.channels == 1;
  // 1024 is the quantum that PipeWireConfig fixes: a sound may begin at frame 0, 1024, 2048 and so
  // on of a recording. With 1 it may begin anywhere.
  server->alignment = kind == ServerKind::PipeWire ? 1024 : 1;
  if (kind == ServerKind::PipeWire && !WritePipeWireFiles(*server)) {
    why = "could not write PipeWire's configuration in " + d;
    return nullptr;
  }
  if (!Launch(*server, why))
    return nullptr;
  return server;
}

namespace {

// A signal is delivered when the process is next scheduled; tests go on only once it has been.
void SignalAndWait(pid_t pid, int sig, bool stopped)
{
  // Zero and negative pids mean whole groups of processes to kill(), so they never get that far.
  if (pid <= 0 || kill(pid, sig) != 0)
    return;
  for (auto deadline = Clock::now() + 2s; Clock::now() < deadline;) {
    ProcessState now = StateOf(pid);
    // Done when the process is gone, or when its state agrees with `stopped`: 'T' is a stopped
    // process, which SIGSTOP waits to see and SIGCONT waits to see end. After 2 s the wait is
    // given up without a word.
    if (now.name.empty() || (now.state == 'T') == stopped)
      return;
    std::this_thread::sleep_for(1ms);
  }
}

} // namespace

void FreezeServer(SoundServer& server)
{
  // The pulse process is stopped first, and ThawServer wakes it last, so that pipewire-pulse does
  // not run against a frozen pipewire.
  SignalAndWait(PulseProcess(server), SIGSTOP, true);
  if (server.kind == ServerKind::PipeWire)
    SignalAndWait(server.pids.front(), SIGSTOP, true);
}

void ThawServer(SoundServer& server)
{
  if (server.kind == ServerKind::PipeWire)
    SignalAndWait(server.pids.front(), SIGCONT, false);
  SignalAndWait(PulseProcess(server), SIGCONT, false);
}

// Folder, environment and bus stay, which is what lets RestartServer bring the server back at the
// same socket.
void KillServer(SoundServer& server)
{
  EndServerProcesses(server);
}

bool RestartServer(SoundServer& server, std::string& why)
{
  EndServerProcesses(server);
  return Launch(server, why);
}

namespace {

// pactl cannot kill a stream (pacmd can, on PulseAudio only): the same request through libpulse
// works on both servers.
struct StreamKiller {
  // Shared by the callbacks below through their userdata pointer. It lives on the stack of
  // KillStreamsHere, and the callbacks run inside that function's main loop, on one thread, so
  // nothing is locked.
  pa_mainloop* loop = nullptr;
  std::vector<std::uint32_t> streams;
  int pending = 0;
  bool listed = false, ok = true;
};

void KilledOne(pa_context*, int success, void* userdata)
{
  auto* k = static_cast<StreamKiller*>(userdata);
  // One refusal keeps `ok` false whatever the later answers say. The loop still quits with 0 after
  // the last answer; the verdict is read from `ok`.
  k->ok = k->ok && success;
  if (--k->pending == 0)
    pa_mainloop_quit(k->loop, 0);
}

// libpulse calls this once per stream with eol 0, then a last time with eol above 0 at the end of
// the list or below 0 on an error. The indexes are gathered first and the kills sent on that last
// call.
void ListedOne(pa_context* context, const pa_sink_input_info* info, int eol, void* userdata)
{
  auto* k = static_cast<StreamKiller*>(userdata);
  if (eol == 0 && info) {
    k->streams.push_back(info->index);
    return;
  }
  k->listed = eol > 0;
  for (std::uint32_t id : k->streams) {
    // Answers arrive from the main loop, after this function has returned, so the count is
    // complete before KilledOne first lowers it. Dropping the operation's reference does not
    // cancel the request.
    ++k->pending;
    pa_operation_unref(pa_context_kill_sink_input(context, id, KilledOne, k));
  }
  // With no kill sent, no KilledOne will come to end the loop, and it would run until GiveUp.
  if (k->pending == 0)
    pa_mainloop_quit(k->loop, 0);
}

void ContextChanged(pa_context* context, void* userdata)
{
  auto* k = static_cast<StreamKiller*>(userdata);
  switch (pa_context_get_state(context)) {
  case PA_CONTEXT_READY:
    // Requests can be made once the context is ready, so the whole chain starts here: the list,
    // then the kills, then the quit.
    pa_operation_unref(pa_context_get_sink_input_info_list(context, ListedOne, k));
    break;
  case PA_CONTEXT_FAILED:
  case PA_CONTEXT_TERMINATED:
    k->ok = false;
    pa_mainloop_quit(k->loop, 0);
    break;
  default:
    break;
  }
}

void GiveUp(pa_mainloop_api* api, pa_time_event*, const struct timeval*, void*)
{
  // Quits with 1, where the callbacks quit with 0, so the caller can tell a timeout from an
  // answer.
  api->quit(api, 1);
}

bool KillStreamsHere(const std::string& socket)
{
  StreamKiller k;
  k.loop = pa_mainloop_new();
  pa_mainloop_api* api = pa_mainloop_get_api(k.loop);
  pa_context* context = pa_context_new(api, "gbe-test-stream-killer");
  pa_context_set_state_callback(context, ContextChanged, &k);
  timeval deadline{};
  // 5 s from now, shorter than the 8 s KillClientStreams waits, so a server that does not answer
  // ends this process by its own timeout.
  pa_timeval_add(pa_gettimeofday(&deadline), 5 * PA_USEC_PER_SEC);
  pa_time_event* timeout = api->time_new(api, &deadline, GiveUp, nullptr);
  // Stays 1 when the connection cannot even be begun and the loop never runs.
  int result = 1;
  if (pa_context_connect(context, ("unix:" + socket).c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0)
    pa_mainloop_run(k.loop, &result);
  api->time_free(timeout);
  // Disconnecting moves the context to its terminated state; with the callback still set,
  // ContextChanged would set `ok` to false and turn a success into a failure at the return below.
  pa_context_set_state_callback(context, nullptr, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
  // Last, since the timer and the context were both made on this loop's API.
  pa_mainloop_free(k.loop);
  return result == 0 && k.ok && k.listed && !k.streams.empty();
}

} // namespace

// pactl prints one line per stream in this form, so no output means no stream. A pactl that fails
// or times out also counts as none.
bool HasClientStream(const SoundServer& server)
{
  std::string list;
  return RunClient(server, {"pactl", "list", "short", "sink-inputs"}, 2000, &list) && !list.empty();
}

// In a process of its own with the server's client environment: libpulse would read the user's
// client configuration and write a cookie into the user's home.
bool KillClientStreams(SoundServer& server)
{
  const Env env = ServerEnvironment(server);
  pid_t pid = ForkRegistered();
  if (pid == 0) {
    clearenv();
    for (const auto& [name, value] : env)
      setenv(name.c_str(), value.c_str(), 1);
    // _exit skips the exit handlers and static destructors copied from the test program, which are
    // the parent's to run, and does not write out its buffered output a second time.
    _exit(KillStreamsHere(server.socket) ? 0 : 1);
  }
  return pid > 0 && FinishClient(pid, 8000);
}

pid_t StartClient(const SoundServer& server, const std::vector<std::string>& argv, int out,
                  const Env& extra)
{
  // First, since the first of two equal names is the one a program reads.
  Env env = extra;
  for (auto& entry : ServerEnvironment(server))
    env.push_back(std::move(entry));
  // Takes the errors alone; the output goes to the caller's `out`, so that recorded sound and
  // messages do not mix.
  int log = OpenLog(server, fs::path(argv[0]).filename().string());
  pid_t pid = Spawn(argv, env, server.dir, out, log);
  if (log >= 0)
    close(log);
  return pid;
}

// `program` is the bare file name, as StartClient named the log: "paplay" even for a client
// started by its full path.
std::string ClientLog(const SoundServer& server, const std::string& program)
{
  return LogTail(server.dir + "/" + program + ".log");
}

void StopClient(pid_t pid)
{
  EndProgram(pid);
}

bool FinishClient(pid_t pid, int timeoutMs)
{
  int status = FinishProgram(pid, std::chrono::milliseconds(timeoutMs));
  // The status is as waitpid gives it, with -1 standing for none. A client ended by a signal, the
  // kill after the timeout included, fails WIFEXITED and so counts as failed.
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunClient(const SoundServer& server, const std::vector<std::string>& argv, int timeoutMs,
               std::string* output)
{
  Program program{argv, ServerEnvironment(server)};
  program.dir = server.dir;
  return RunProgram(program, std::chrono::milliseconds(timeoutMs), output) == 0;
}

std::string CheckHeardOnServer(const SoundServer& server, const Samples& rec,
                               const std::vector<Heard>& sounds)
{
  // The alignment counts in the exact comparison alone; resampled sound is compared without it.
  return server.bitExact ? CheckHeardInOrder(rec, sounds, server.alignment)
                         : CheckHeardInOrderSimilar(rec, sounds);
}
