#include "tests/support/sound_servers.h"

#include "tests/support/sound_servers_config.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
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
  env.push_back({"PATH", path && *path ? path : "/usr/local/bin:/usr/bin:/bin"});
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

std::string ReadText(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string LogTail(const std::string& path)
{
  std::string text = ReadText(path);
  if (text.size() > 2000)
    text = "..." + text.substr(text.size() - 2000);
  return text.empty() ? "" : "\n" + path + ":\n" + text;
}

bool Connectable(const std::string& socket)
{
  struct stat st {};
  return stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool WriteFile(const std::string& path, const std::string& text)
{
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

int OpenLog(const SoundServer& server, const std::string& name)
{
  return open((server.dir + "/" + name + ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
              0600);
}

pid_t SpawnLogged(const SoundServer& server, const std::vector<std::string>& argv)
{
  int log = OpenLog(server, fs::path(argv[0]).filename().string());
  pid_t pid = Spawn(argv, ServerEnvironment(server), server.dir, log, log);
  if (log >= 0)
    close(log);
  return pid;
}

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
  const std::string config = server.dir + "/config";
  if (!WriteFile(config + "/pipewire/pipewire.conf.d/50-gbe.conf", PipeWireConfig(server)))
    return false;
  for (const auto& [path, text] : NoDeviceSessionManagerFiles())
    if (!WriteFile(config + "/" + path, text))
      return false;
  return true;
}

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
  fs::remove(busSocket, ignored);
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
    if (server.bus <= 0 && !StartBus(server, why))
      return false;
    server.pids.push_back(SpawnLogged(server, {"pipewire"}));
    for (; !Connectable(server.dir + "/runtime/pipewire-0"); std::this_thread::sleep_for(2ms))
      if (!Alive(server.pids[0]) || Clock::now() > deadline) {
        why = "pipewire did not start" + LogTail(server.dir + "/pipewire.log");
        return false;
      }
    server.pids.push_back(SpawnLogged(server, {"wireplumber"}));
    server.pids.push_back(SpawnLogged(server, {"pipewire-pulse"}));
  }
  // Up once the null sink is the default: for PipeWire that is WirePlumber's doing, and until
  // then a new stream is linked nowhere.
  const std::string wanted = "Default Sink: " + server.sink + "\n";
  std::string info;
  for (;;) {
    for (pid_t pid : server.pids)
      if (!Alive(pid)) {
        why = "a server program ended on starting";
        for (const char* name : {"pulseaudio", "pipewire", "wireplumber", "pipewire-pulse"})
          why += LogTail(server.dir + "/" + name + ".log");
        return false;
      }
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
  server.pids.clear();
}

pid_t PulseProcess(const SoundServer& server)
{
  return server.pids.empty() ? -1 : server.pids.back();
}

std::size_t FileSamples(const std::string& path)
{
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) / 2 : 0;
}

} // namespace

SoundServer::~SoundServer()
{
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
  auto server = std::make_unique<SoundServer>();
  server->kind = kind;
  std::string pattern = (fs::temp_directory_path() / "gbe-sound-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    why = "no private folder: " + std::string(std::strerror(errno));
    return nullptr;
  }
  server->dir = pattern;
  RemoveAtEnd(server->dir);
  const std::string& d = server->dir;
  for (const char* sub : {"/runtime/pulse", "/state", "/config/pulse", "/home", "/cache"})
    fs::create_directories(d + sub);
  fs::permissions(d + "/runtime", fs::perms::owner_all, fs::perm_options::replace);
  server->socket = d + "/runtime/pulse/native";
  if (server->socket.size() >= sizeof(sockaddr_un{}.sun_path)) {
    why = "the socket's path is too long for a socket: " + server->socket;
    return nullptr;
  }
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
  if (pid <= 0 || kill(pid, sig) != 0)
    return;
  for (auto deadline = Clock::now() + 2s; Clock::now() < deadline;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() ||
        (line[close + 2] == 'T') == stopped)
      return;
    std::this_thread::sleep_for(1ms);
  }
}

} // namespace

void FreezeServer(SoundServer& server)
{
  SignalAndWait(PulseProcess(server), SIGSTOP, true);
}

void ThawServer(SoundServer& server)
{
  SignalAndWait(PulseProcess(server), SIGCONT, false);
}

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
  pa_mainloop* loop = nullptr;
  std::vector<std::uint32_t> streams;
  int pending = 0;
  bool listed = false, ok = true;
};

void KilledOne(pa_context*, int success, void* userdata)
{
  auto* k = static_cast<StreamKiller*>(userdata);
  k->ok = k->ok && success;
  if (--k->pending == 0)
    pa_mainloop_quit(k->loop, 0);
}

void ListedOne(pa_context* context, const pa_sink_input_info* info, int eol, void* userdata)
{
  auto* k = static_cast<StreamKiller*>(userdata);
  if (eol == 0 && info) {
    k->streams.push_back(info->index);
    return;
  }
  k->listed = eol > 0;
  for (std::uint32_t id : k->streams) {
    ++k->pending;
    pa_operation_unref(pa_context_kill_sink_input(context, id, KilledOne, k));
  }
  if (k->pending == 0)
    pa_mainloop_quit(k->loop, 0);
}

void ContextChanged(pa_context* context, void* userdata)
{
  auto* k = static_cast<StreamKiller*>(userdata);
  switch (pa_context_get_state(context)) {
  case PA_CONTEXT_READY:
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
  pa_timeval_add(pa_gettimeofday(&deadline), 5 * PA_USEC_PER_SEC);
  pa_time_event* timeout = api->time_new(api, &deadline, GiveUp, nullptr);
  int result = 1;
  if (pa_context_connect(context, ("unix:" + socket).c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0)
    pa_mainloop_run(k.loop, &result);
  api->time_free(timeout);
  pa_context_set_state_callback(context, nullptr, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(k.loop);
  return result == 0 && k.ok && k.listed && !k.streams.empty();
}

} // namespace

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
  return Spawn(argv, env, server.dir, out, -1);
}

void StopClient(pid_t pid)
{
  EndProgram(pid);
}

bool FinishClient(pid_t pid, int timeoutMs)
{
  int status = FinishProgram(pid, std::chrono::milliseconds(timeoutMs));
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunClient(const SoundServer& server, const std::vector<std::string>& argv, int timeoutMs,
               std::string* output)
{
  Program program{argv, ServerEnvironment(server)};
  program.dir = server.dir;
  return RunProgram(program, std::chrono::milliseconds(timeoutMs), output) == 0;
}

namespace {

// Reads the recorder's pipe to its end, dating every read on arrival.
void ReadMonitor(MonitorRecording* r)
{
  std::vector<std::uint8_t> buf(4096);
  std::size_t carry = 0; // a sample's first byte, left over from the read before
  for (;;) {
    ssize_t n = read(r->fd, buf.data() + carry, buf.size() - carry);
    if (n <= 0)
      return;
    const Clock::time_point now = Clock::now();
    const std::size_t have = carry + static_cast<std::size_t>(n);
    const Samples got = ToSamples({buf.data(), have - have % 2});
    bool sound = std::any_of(got.begin(), got.end(),
                             [&](std::int16_t v) { return std::abs(v) > r->options.loud; });
    {
      std::lock_guard guard(r->lock);
      r->samples.insert(r->samples.end(), got.begin(), got.end());
      r->readAt.push_back(now);
      r->readEnd.push_back(r->samples.size());
    }
    if (sound)
      r->loudAt = now.time_since_epoch().count();
    carry = have % 2;
    if (carry)
      buf[0] = buf[have - 1];
  }
}

std::size_t Arrived(const MonitorRecording& r)
{
  if (!r.options.timed)
    return FileSamples(r.file);
  std::lock_guard guard(r.lock);
  return r.samples.size();
}

void StopRecorder(MonitorRecording& r)
{
  EndProgram(r.pid);
  if (r.reader.joinable())
    r.reader.join();
  if (r.fd >= 0)
    close(r.fd);
  r.fd = -1;
}

} // namespace

MonitorRecording::~MonitorRecording()
{
  StopRecorder(*this);
}

std::unique_ptr<MonitorRecording> StartRecording(SoundServer& server, std::string& why,
                                                 const RecordingOptions& options)
{
  static int count = 0;
  auto recording = std::make_unique<MonitorRecording>();
  recording->options = options;
  int out = -1;
  if (options.timed) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      why = "no pipe for the recorder";
      return nullptr;
    }
    recording->fd = fds[0];
    out = fds[1];
  } else {
    recording->file = server.dir + "/monitor-" + std::to_string(++count) + ".raw";
    out = open(recording->file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
      why = "could not create " + recording->file;
      return nullptr;
    }
  }
  // A low latency asked for keeps PulseAudio's null sink from rendering far ahead, and so a
  // sound from starting late; PipeWire's quantum is fixed and ignores it.
  int log = OpenLog(server, "parec");
  recording->pid = Spawn({"parec", "--device=" + server.sink + ".monitor", "--raw",
                          "--format=s16le", "--rate=" + std::to_string(options.rate),
                          "--channels=1", "--latency-msec=" + std::to_string(options.latencyMs)},
                         ServerEnvironment(server), server.dir, out, log);
  close(out);
  if (log >= 0)
    close(log);
  if (options.timed)
    recording->reader = std::thread(ReadMonitor, recording.get());
  for (auto deadline = Clock::now() + 5s; Arrived(*recording) == 0;) {
    if (!Alive(recording->pid) || Clock::now() > deadline) {
      why = "no samples came from the monitor" + LogTail(server.dir + "/parec.log");
      return nullptr;
    }
    std::this_thread::sleep_for(1ms);
  }
  recording->firstAt = Clock::now();
  recording->firstSamples = Arrived(*recording);
  return recording;
}

Samples RecordedSoFar(const MonitorRecording& recording)
{
  if (!recording.options.timed)
    return RawFileSamples(recording.file);
  std::lock_guard guard(recording.lock);
  return recording.samples;
}

Clock::time_point LastSoundAt(const MonitorRecording& recording)
{
  return Clock::time_point(Clock::duration(recording.loudAt.load()));
}

std::size_t RenderedBy(const MonitorRecording& recording, Clock::time_point when)
{
  auto since = std::chrono::duration_cast<std::chrono::microseconds>(when - recording.firstAt);
  auto inTime = recording.firstSamples + static_cast<std::size_t>(std::max<long long>(
                                             0, since.count() * recording.options.rate / 1000000));
  return std::max(Arrived(recording), inTime);
}

Samples StopRecording(MonitorRecording& recording)
{
  // Two of PipeWire's quanta, twenty of the recorder's 10 ms past what the sink has rendered by
  // now: what played before this call has been handed over by then, even to a recorder that
  // has fallen behind. A recorder whose server is gone stops at once.
  const std::size_t wanted = RenderedBy(recording, Clock::now()) + 2048;
  for (auto deadline = Clock::now() + 2s;
       Arrived(recording) < wanted && Alive(recording.pid) && Clock::now() < deadline;)
    std::this_thread::sleep_for(2ms);
  StopRecorder(recording);
  return RecordedSoFar(recording);
}

// ---- finding sounds

namespace {

constexpr std::size_t correlationWindow = 1024; // 46 ms: shorter than any cut-off word
constexpr int quietLevel = 256;                 // -42 dBFS: a resampler's ringing, not a sound
constexpr std::size_t edge = 32;    // samples around each boundary where a resampler rings
constexpr std::size_t maxSlip = 64; // samples a stream may skip or repeat when it runs dry

std::size_t FirstSound(const Samples& s)
{
  auto it = std::find_if(s.begin(), s.end(), [](std::int16_t v) { return v != 0; });
  return static_cast<std::size_t>(it - s.begin());
}

std::size_t AudibleEnd(const Samples& s)
{
  std::size_t end = s.size();
  while (end > 0 && std::abs(s[end - 1]) <= quietLevel)
    --end;
  return end;
}

std::int64_t Dot(const std::int16_t* a, const std::int16_t* b, std::size_t n)
{
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i)
    sum += std::int64_t{a[i]} * b[i];
  return sum;
}

// The energy of s summed up to each sample from `from` on, for correlations at every place.
std::vector<std::int64_t> RunningEnergy(const Samples& s, std::size_t from, std::size_t to)
{
  std::vector<std::int64_t> energy(to - from + 1, 0);
  for (std::size_t i = from; i < to; ++i)
    energy[i - from + 1] = energy[i - from] + std::int64_t{s[i]} * s[i];
  return energy;
}

// Correlation of n samples of `piece` (of energy pieceEnergy) with rec at `at`, rec's energy
// summed from `base` on.
double CorrelationAt(const Samples& rec, const std::vector<std::int64_t>& energy, std::size_t base,
                     std::size_t at, const std::int16_t* piece, std::size_t n, double pieceEnergy)
{
  auto e = static_cast<double>(energy[at - base + n] - energy[at - base]);
  return e > 0 && pieceEnergy > 0
             ? static_cast<double>(Dot(rec.data() + at, piece, n)) / std::sqrt(e * pieceEnergy)
             : 0.0;
}

// Correlation at a whole sample's lag misses a sound resampled with a fraction of a sample's
// delay where it has much high-frequency sound; PulseAudio's delay there and back depends on
// where a stream starts. The highs mostly taken away (1 4 6 4 1), a quarter of a sample costs
// little.
Samples Softened(const Samples& s)
{
  Samples out(s.size());
  constexpr int taps[] = {1, 4, 6, 4, 1};
  for (std::size_t i = 0; i < s.size(); ++i) {
    int sum = 0;
    for (std::size_t k = 0; k < 5; ++k)
      if (i + k >= 2 && i + k - 2 < s.size())
        sum += taps[k] * s[i + k - 2];
    out[i] = static_cast<std::int16_t>(sum / 16);
  }
  return out;
}

// Whether rec from recAt sounds like sound from soundAt for `span` samples, window by window,
// each window allowed to have slipped a little against the one before: a stream that ran dry
// for a moment on a busy machine skips or repeats a few samples, which nobody hears.
bool SoundsLike(const Samples& rec, std::size_t recAt, const Samples& sound, std::size_t soundAt,
                std::size_t span, double threshold)
{
  constexpr std::size_t w = 2 * correlationWindow;
  long slip = 0;
  for (std::size_t at = 0; at + w <= span; at += w) {
    const std::int16_t* piece = sound.data() + soundAt + at;
    if (Dot(piece, piece, w) < static_cast<std::int64_t>(w) * 4 * quietLevel * quietLevel)
      continue; // too quiet to tell one sound from another
    double best = -1;
    long bestSlip = slip;
    for (long d = slip - static_cast<long>(maxSlip); d <= slip + static_cast<long>(maxSlip); ++d) {
      long from = static_cast<long>(recAt + at) + d;
      if (from < 0 || static_cast<std::size_t>(from) + w > rec.size())
        continue;
      double c = Correlation(rec.data() + from, piece, w);
      if (c > best) {
        best = c;
        bestSlip = d;
      }
    }
    if (best < threshold)
      return false;
    slip = bestSlip;
  }
  return true;
}

bool Quiet(const Samples& rec, std::size_t from, std::size_t to)
{
  to = std::min(to, rec.size());
  for (std::size_t i = from; i < to; ++i)
    if (std::abs(rec[i]) > quietLevel)
      return false;
  return true;
}

} // namespace

double Correlation(const std::int16_t* a, const std::int16_t* b, std::size_t n)
{
  auto ab = static_cast<double>(Dot(a, b, n));
  auto aa = static_cast<double>(Dot(a, a, n)), bb = static_cast<double>(Dot(b, b, n));
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

Match BestMatch(const Samples& rec, const std::int16_t* piece, std::size_t n, std::size_t from,
                std::size_t to)
{
  Match best;
  to = std::min(to, rec.size() >= n ? rec.size() - n + 1 : 0);
  if (from >= to)
    return best;
  const std::vector<std::int64_t> energy = RunningEnergy(rec, from, to + n - 1);
  const auto pieceEnergy = static_cast<double>(Dot(piece, piece, n));
  for (std::size_t at = from; at < to; ++at)
    if (double c = CorrelationAt(rec, energy, from, at, piece, n, pieceEnergy);
        c > best.correlation)
      best = {at, c};
  return best;
}

std::size_t FindSound(const Samples& rec, const Samples& sound, std::size_t from, double threshold)
{
  const std::size_t skip = FirstSound(sound);
  if (skip == sound.size())
    return notFound;
  // Exactly: the first period of actual sound, as CheckHeardInOrder recognises a sound.
  const std::size_t head = std::min(sound.size() - skip, periodFrames);
  for (std::size_t start = from; start + skip + head <= rec.size(); ++start)
    if (rec[start + skip] == sound[skip] &&
        std::equal(sound.begin() + static_cast<long>(skip),
                   sound.begin() + static_cast<long>(skip + head),
                   rec.begin() + static_cast<long>(start + skip)))
      return start;
  // By correlation, sample by sample: a beginning with much high-frequency sound correlates
  // only within a sample of its place, so nothing coarser may be trusted to find it. Both
  // softened first: see Softened.
  const std::size_t n = std::min(sound.size() - skip, correlationWindow);
  if (rec.size() < from + skip + n)
    return notFound;
  const Samples softRec = Softened(rec), softSound = Softened(sound);
  const std::int16_t* window = softSound.data() + skip;
  const auto soundEnergy = static_cast<double>(Dot(window, window, n));
  const std::vector<std::int64_t> energy = RunningEnergy(softRec, 0, softRec.size());
  auto correlation = [&](std::size_t at) {
    return CorrelationAt(softRec, energy, 0, at, window, n, soundEnergy);
  };
  for (std::size_t at = from + skip; at + n <= rec.size(); ++at) {
    double best = correlation(at);
    if (best < threshold)
      continue;
    // A beginning that repeats itself (a tone) also correlates shifted by its period, with part
    // of the window still before the sound: the best place is up to a window later.
    std::size_t bestAt = at;
    for (std::size_t later = at + 1; later <= at + n && later + n <= rec.size(); ++later)
      if (double c = correlation(later); c > best) {
        best = c;
        bestAt = later;
      }
    return bestAt - skip;
  }
  return notFound;
}

std::string CheckHeardInOrderSimilar(const Samples& rec, const std::vector<Heard>& sounds,
                                     double threshold)
{
  // Where each one starts, each searched for after the beginning of the one before.
  std::vector<std::size_t> starts;
  std::size_t from = 0;
  for (const Heard& sound : sounds) {
    if (FirstSound(sound.samples) == sound.samples.size())
      return sound.name + ": no sound to look for";
    std::size_t start = FindSound(rec, sound.samples, from, threshold);
    if (start == notFound)
      return sound.name + ": not heard after sample " + std::to_string(from);
    starts.push_back(start);
    from = start + periodFrames;
  }
  const Samples softRec = Softened(rec);
  std::size_t quietFrom = 0;
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    const Heard& sound = sounds[i];
    const std::size_t start = starts[i];
    const std::size_t audibleStart = start + FirstSound(sound.samples);
    if (!Quiet(rec, quietFrom, audibleStart > edge ? audibleStart - edge : 0))
      return sound.name + ": something else sounded before it, from sample " +
             std::to_string(quietFrom);
    const std::size_t ownEnd = start + AudibleEnd(sound.samples);
    std::size_t nextStart = rec.size();
    if (i + 1 < sounds.size())
      nextStart = starts[i + 1] + FirstSound(sounds[i + 1].samples);
    const std::size_t heardTo = std::min({ownEnd, nextStart, rec.size()});
    if (sound.wholly && heardTo + edge + maxSlip < ownEnd)
      return sound.name + ": cut off after " + std::to_string(heardTo - start) + " of " +
             std::to_string(sound.samples.size()) + " samples";
    // Like itself up to where it stopped: what is left after a cut must not be another sound.
    const std::size_t span = heardTo > audibleStart + edge ? heardTo - audibleStart - edge : 0;
    if (!SoundsLike(softRec, audibleStart, Softened(sound.samples), audibleStart - start, span,
                    threshold))
      return sound.name + ": does not sound like itself up to sample " + std::to_string(heardTo);
    quietFrom = std::min(rec.size(), heardTo + edge);
  }
  if (!Quiet(rec, quietFrom, rec.size()))
    return "something sounded after the last sound, from sample " + std::to_string(quietFrom);
  return "";
}

std::string CheckHeardOnServer(const SoundServer& server, const Samples& rec,
                               const std::vector<Heard>& sounds)
{
  return server.bitExact ? CheckHeardInOrder(rec, sounds, server.alignment)
                         : CheckHeardInOrderSimilar(rec, sounds);
}
