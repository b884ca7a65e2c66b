#include "tests/support/orca_desktop.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

pid_t SessionScript(const RunningGame& session)
{
  std::ifstream children("/proc/" + std::to_string(session.pid) + "/task/" +
                         std::to_string(session.pid) + "/children");
  pid_t script = 0;
  return children >> script ? script : -1;
}

} // namespace

OrcaDesktop::~OrcaDesktop()
{
  if (session.waiter > 0 && !ended)
    EndOrcaDesktop(*this, 5s);
}

std::string MissingForOrca(const std::string& terminal)
{
  std::string missing;
  for (const std::string program : {"orca", "Xvfb", "speech-dispatcher", "dbus-daemon", "xdotool",
                                    "espeak-ng", "sox", "unshare", "nsenter", "mount"})
    if (FindOnPath(program).empty())
      missing += " " + program;
  if (FindOnPath(terminal).empty())
    missing += " " + terminal;
  if (!fs::exists("/usr/libexec/at-spi-bus-launcher"))
    missing += " at-spi-bus-launcher";
  return missing;
}

namespace {

// The profile tool and xdotool: with the given variables added to ours, their standard output
// to /dev/null; their exit status, or -1.
int RunToEnd(const std::vector<std::string>& argv, const Env& env = {})
{
  Program program{argv, env};
  program.inherit = true;
  program.err = STDERR_FILENO;
  return RunProgram(program);
}

} // namespace

namespace {

// The first number `program --version` prints ("orca 51.1", "# KGX 48.0 using VTE 0.80.1"), 0
// where it cannot be told.
int MajorVersion(const char* program)
{
  Program version{{program, "--version"}};
  version.inherit = true;
  std::string said;
  if (RunProgram(version, std::chrono::seconds(20), &said) != 0)
    return 0;
  std::size_t digit = said.find_first_of("0123456789");
  return digit == std::string::npos ? 0 : std::atoi(said.c_str() + digit);
}

} // namespace

int OrcaMajorVersion()
{
  return MajorVersion("orca");
}

int KgxMajorVersion()
{
  return MajorVersion("kgx");
}

bool CanMakeOrcaNamespaces()
{
  if (geteuid() == 0)
    return true;
  Program probe{{"unshare", "--user", "--map-root-user", "--pid", "--fork", "--mount", "--net",
                 "/bin/sh", "-c", "mount --make-rprivate /proc && mount -t proc proc /proc"}};
  probe.inherit = true;
  return RunProgram(probe) == 0;
}

bool StartOrcaDesktop(OrcaDesktop& desktop, bool withProfile, const Env& env, std::string& why,
                      bool atStartUp)
{
  if (desktop.dir.empty()) {
    why = "no folder";
    return false;
  }
  fs::create_directory(desktop.dir / "home");
  StartOptions options;
  // A /proc of the session's own, mounted over its private copy of ours, where nothing mounted
  // reaches another namespace. unshare's --mount-proc would do the same but first makes the
  // whole tree private from /, which fails where / is no mount point (a plain chroot).
  // Without root, in a user namespace of the session's own where it is root, as far as the
  // kernel lets a user make one.
  options.command = {"unshare"};
  if (geteuid() != 0)
    options.command.insert(options.command.end(), {"--user", "--map-root-user"});
  options.command.insert(
      options.command.end(),
      {"--pid", "--fork", "--kill-child", "--mount", "--propagation", "unchanged", "--net",
       "/bin/sh", "-c",
       "mount --make-rprivate /proc && mount -t proc proc /proc && exec \"$0\" \"$@\"",
       GBE_ORCA_SESSION, desktop.dir.string()});
  if (withProfile) {
    // As a player adds it, in the session before Orca starts: on the session's bus, into its
    // dconf store (Orca 50 and later) or Orca's settings file (43 to 49). Orca 48's -p fails,
    // a profile to start with works on 43 and 48.
    std::ofstream before(desktop.dir / "before-orca");
    before << "#!/bin/sh\nexec " << ShellWord(GBE_ORCA_PROFILE_COMMAND) << " add"
           << (atStartUp ? " --start-up" : "") << "\n";
    before.close();
    fs::permissions(desktop.dir / "before-orca", fs::perms::owner_all);
    if (!before) {
      why = "could not write " + (desktop.dir / "before-orca").string();
      return false;
    }
    // Orca 50 and later have no profile to start with; the command tells a player to start
    // Orca with the game's profile instead, and so does the session.
    if (atStartUp && OrcaMajorVersion() >= 50)
      options.command.insert(options.command.end(), {"-p", "guess-by-ear"});
  }
  desktop.session = StartGame(env, false, "", options);
  for (auto deadline = Clock::now() + 60s;
       !fs::exists(desktop.dir / "display") && Clock::now() < deadline && !DesktopEnded(desktop);)
    WaitForOutput(desktop.session, "\x01", 0, 50ms);
  std::ifstream(desktop.dir / "display") >> desktop.display;
  desktop.script = SessionScript(desktop.session);
  if (desktop.display.empty() || desktop.script <= 0) {
    why = "the session did not start: " + desktop.session.output + desktop.session.errors;
    return false;
  }
  return true;
}

bool TypeKey(const OrcaDesktop& desktop, const char* key)
{
  std::vector<std::string> argv = {"nsenter", "--target", std::to_string(desktop.script)};
  if (geteuid() != 0)
    argv.insert(argv.end(), {"--user", "--preserve-credentials"});
  argv.insert(argv.end(), {"--net", "xdotool"});
  // xdotool types F12 as Alt+F12 under Xvfb's keymap, which Orca 51 does not take for the F12
  // it cycles profiles with: its key code alone, as a keyboard sends it (96 in Xvfb's
  // keymap). The game's own keys type as themselves.
  if (std::string(key) == "F12")
    argv.insert(argv.end(), {"keydown", "96", "keyup", "96"});
  else
    argv.insert(argv.end(), {"key", key});
  return RunToEnd(argv, {{"DISPLAY", ":" + desktop.display}}) == 0;
}

bool DesktopEnded(const OrcaDesktop& desktop)
{
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(desktop.session.waiter), &info,
                WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == desktop.session.waiter;
}

int EndOrcaDesktop(OrcaDesktop& desktop, std::chrono::milliseconds timeout)
{
  // The script ends what it started, the end of its namespace anything left; unshare itself
  // waits for it through SIGTERM.
  if (desktop.script > 0 && !DesktopEnded(desktop))
    kill(desktop.script, SIGTERM);
  int status = FinishGame(desktop.session, timeout);
  desktop.ended = true;
  return status;
}
