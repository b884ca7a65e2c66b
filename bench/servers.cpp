/*
 * Runs a throwaway PulseAudio or PipeWire set-up in a temporary folder and takes it down again. A
 * start function makes the folder, builds the environment, launches the daemons through Spawn with
 * a log each, and polls until pactl names the null sink; on failure the ends of the logs become
 * the reason and StopServer clears up. Spawn notes each process id in one lock-free table,
 * EndProcess takes it out once the process is reaped, and KillChildren sweeps whatever is left
 * there from a signal handler.
 */
#include "bench/servers.h"

#include "tests/sound_servers_config.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Lock-free, so that a signal handler may read it.
std::array<std::atomic<pid_t>, 256> children{};

// Claims the first slot holding 0. The compare-exchange keeps two threads from taking the same
// one.
void Remember(pid_t pid)
{
  for (auto& slot : children) {
    // Fresh on each turn: a failed exchange overwrites it with the slot's value.
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid))
      return;
  }
}

// Empties the slot once the process is reaped, since the kernel may then give the number to
// another process, which KillChildren must not hit.
void Forget(pid_t pid)
{
  for (auto& slot : children) {
    pid_t mine = pid;
    if (slot.compare_exchange_strong(mine, 0))
      return;
  }
}

} // namespace

void EndProcess(pid_t pid)
{
  // A failed fork leaves -1 here, and kill() takes -1 or 0 as a whole set of processes rather than
  // one.
  if (pid <= 0)
    return;
  // A process frozen by SIGSTOP does not act on SIGTERM until it is continued.
  kill(pid, SIGCONT);
  kill(pid, SIGTERM);
  // 200 polls of 10 ms: about 2 s to leave by itself before SIGKILL.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      Forget(pid);
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  Forget(pid);
}

namespace {

bool MakeDir(SoundServer& server, const char* pattern, std::string& why)
{
  // The pattern must end in XXXXXX; mkdtemp writes the real name over it in place.
  std::string name = fs::temp_directory_path() / pattern;
  if (!mkdtemp(name.data())) {
    why = "no temporary folder";
    return false;
  }
  // Set only once the folder exists, because StopServer removes whatever this names and skips an
  // empty one.
  server.dir = name;
  std::error_code ec;
  for (const char* sub : {"runtime", "home", "state", "config"})
    fs::create_directories(server.dir + "/" + sub, ec);
  // Clients and servers refuse a runtime folder that others may enter.
  fs::permissions(server.dir + "/runtime", fs::perms::owner_all, ec);
  // Otherwise a libpulse client that finds no server may start one of its own.
  std::ofstream(server.dir + "/client.conf") << "autospawn = no\n";
  return true;
}

// The folders every server and client reads instead of the machine's own.
Env PrivateEnv(const SoundServer& server)
{
  // Only StartPipeWire puts a bus at the last address; under PulseAudio nothing listens there,
  // which still keeps programs off the machine's session bus.
  return {{"XDG_RUNTIME_DIR", server.dir + "/runtime"},
          {"PULSE_RUNTIME_PATH", server.dir + "/runtime/pulse"},
          {"PULSE_STATE_PATH", server.dir + "/state"},
          {"PULSE_CLIENTCONFIG", server.dir + "/client.conf"},
          {"XDG_CONFIG_HOME", server.dir + "/config"},
          {"XDG_STATE_HOME", server.dir + "/state"},
          {"HOME", server.dir + "/home"},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + server.dir + "/bus"}};
}

int OpenLog(const SoundServer& server, const std::string& name)
{
  return open((server.dir + "/" + name + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
              0600);
}

// The log takes the program's name, so "pipewire-pulse" writes pipewire-pulse.log. The child has
// its own copies of both descriptors, so ours are closed at once.
pid_t SpawnLogged(SoundServer& server, const std::vector<std::string>& argv, const Env& env)
{
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int log = OpenLog(server, fs::path(argv[0]).filename().string());
  pid_t pid = Spawn(argv, env, devNull, log, log);
  close(devNull);
  close(log);
  if (pid > 0)
    server.pids.push_back(pid);
  return pid;
}

// Runs a client of the server to its end, bounded; its standard output, or nothing.
std::string RunClient(const SoundServer& server, const std::vector<std::string>& argv)
{
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0)
    return "";
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = Spawn(argv, server.clientEnv, devNull, out[1], devNull);
  // While this process held the write end, read() would never report the end of the output.
  close(out[1]);
  close(devNull);
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + 3s;
  // A blocking read would sit past the deadline with a client that hangs silently.
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  for (;;) {
    char buf[4096];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0 || std::chrono::steady_clock::now() > deadline)
      break;
    std::this_thread::sleep_for(5ms);
  }
  close(out[0]);
  // Also reaps a client that has already exited.
  EndProcess(pid);
  return text;
}

// Tests at least once, and looks at the clock only between tests, so a slow test can overrun the
// timeout.
bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout)
{
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string LogTail(const SoundServer& server)
{
  std::string all;
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(server.dir, ec))
    if (f.path().extension() == ".log") {
      std::ifstream in(f.path());
      std::string text(std::istreambuf_iterator<char>(in), {});
      // The last 600 bytes of each log, where a failed start usually shows.
      if (text.size() > 600)
        text = text.substr(text.size() - 600);
      all += f.path().filename().string() + ": " + text + "\n";
    }
  return all;
}

// The sink is ready for clients when the server names it as the default: at PipeWire that
// needs the session manager too, which links new streams to it.
bool SinkReady(const SoundServer& server)
{
  return RunClient(server, {"pactl", "info"}).find("Default Sink: " + server.sink) !=
         std::string::npos;
}

} // namespace

pid_t Spawn(const std::vector<std::string>& argv, const Env& env, int in, int out, int err)
{
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Nothing outlives the benchmark, however it ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Had the parent died before prctl, the death signal would never come; a changed parent id
    // gives that away.
    if (getppid() != parent)
      _exit(127);
    setpgid(0, 0);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd = 3; fd < 1024; ++fd)
      close(fd);
    // The signal mask and ignored signals survive exec, so both are reset for the new program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
      std::signal(sig, SIG_DFL);
    for (const auto& [name, value] : env)
      setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached when exec fails, for instance with a program not installed. The caller already holds
    // a valid pid, so it notices only by the server never becoming ready.
    _exit(127);
  }
  if (pid > 0)
    Remember(pid);
  return pid;
}

void KillChildren()
{
  for (auto& slot : children) {
    // The exchange hands each pid out once, even if Forget runs at the same time. Nothing is
    // reaped here.
    pid_t pid = slot.exchange(0);
    if (pid > 0) {
      kill(pid, SIGCONT);
      kill(pid, SIGKILL);
    }
  }
}

bool StartPulseAudio(SoundServer& server, std::string& why)
{
  server.name = "PulseAudio";
  if (!MakeDir(server, "gbe-pulse-XXXXXX", why))
    return false;
  Env env = PrivateEnv(server);
  const std::string socket = server.dir + "/runtime/native";
  server.clientEnv = env;
  // For clients only: the daemon gets the environment without it.
  server.clientEnv.push_back({"PULSE_SERVER", "unix:" + socket});
  // -n: no configuration of the machine's; the sink at a desktop's usual format.
  server.protocolServer =
      SpawnLogged(server,
                  {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                   "--system=no", "--disallow-module-loading", "--log-target=stderr",
                   "--load=module-null-sink sink_name=" + server.sink + " rate=44100 channels=2",
                   "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket},
                  env);
  // The cheap socket test comes first, so pactl is not launched every 20 ms before there is
  // anything to connect to.
  if (!WaitUntil([&] { return fs::exists(socket) && SinkReady(server); }, 10s)) {
    // Read the logs before StopServer deletes them with the folder.
    why = "PulseAudio did not start: " + LogTail(server);
    StopServer(server);
    return false;
  }
  return true;
}

bool StartPipeWire(SoundServer& server, std::string& why)
{
  server.name = "PipeWire";
  if (!MakeDir(server, "gbe-pipewire-XXXXXX", why))
    return false;
  Env env = PrivateEnv(server);
  fs::create_directories(server.dir + "/config/pipewire/pipewire.conf.d");
  std::ofstream(server.dir + "/config/pipewire/pipewire.conf.d/bench-sink.conf")
      << "context.objects = [\n"
         "  { factory = adapter\n"
         "    args = { factory.name = support.null-audio-sink node.name = "
      << server.sink
      << " media.class = Audio/Sink\n"
         "             audio.position = [ FL FR ] monitor.channel-volumes = true } } ]\n";
  // The same isolation as the tests' PipeWire: no card, camera or Bluetooth device of the
  // machine's in the benchmark's graph.
  for (const auto& [path, text] : NoDeviceSessionManagerFiles()) {
    fs::create_directories(fs::path(server.dir + "/config/" + path).parent_path());
    std::ofstream(server.dir + "/config/" + path) << text;
  }
  server.clientEnv = env;
  // Not passed to the server, unlike PulseAudio's: pipewire-pulse puts its socket here under
  // XDG_RUNTIME_DIR.
  const std::string socket = server.dir + "/runtime/pulse/native";
  server.clientEnv.push_back({"PULSE_SERVER", "unix:" + socket});
  // WirePlumber will not run without a session bus: a private one.
  const std::string bus = server.dir + "/bus";
  SpawnLogged(server,
              {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus},
              env);
  if (!WaitUntil([&] { return fs::exists(bus); }, 5s)) {
    why = "no session bus for PipeWire: " + LogTail(server);
    StopServer(server);
    return false;
  }
  SpawnLogged(server, {"pipewire"}, env);
  if (!WaitUntil([&] { return fs::exists(server.dir + "/runtime/pipewire-0"); }, 5s)) {
    why = "PipeWire did not start: " + LogTail(server);
    StopServer(server);
    return false;
  }
  // Both connect to the pipewire-0 socket, hence the wait for it above.
  SpawnLogged(server, {"wireplumber"}, env);
  server.protocolServer = SpawnLogged(server, {"pipewire-pulse"}, env);
  if (!WaitUntil([&] { return fs::exists(socket) && SinkReady(server); }, 10s)) {
    why = "PipeWire's pulse server or its session manager did not start: " + LogTail(server);
    StopServer(server);
    return false;
  }
  return true;
}

void StopServer(SoundServer& server)
{
  // Last started goes first, so that no daemon loses the one it depends on; the folder goes after
  // them all, as they may still write to it.
  for (auto it = server.pids.rbegin(); it != server.pids.rend(); ++it)
    EndProcess(*it);
  // With the list and the folder name cleared, a second call does nothing.
  server.pids.clear();
  server.protocolServer = -1;
  if (!server.dir.empty()) {
    std::error_code ec;
    fs::remove_all(server.dir, ec);
    server.dir.clear();
  }
}
