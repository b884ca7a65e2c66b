#include "tests/support/orca_desktop.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Orca 48.1 ends at -p NAME, before it speaks: its launcher calls the settings manager's
// setProfile, which that Orca has renamed.
bool OrcaTakesProfileOption()
{
  std::ifstream in("/usr/lib/python3/dist-packages/orca/settings_manager.py");
  std::stringstream text;
  text << in.rdbuf();
  return !in || text.str().find("def setProfile(") != std::string::npos;
}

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

std::string MissingForOrca()
{
  std::string missing;
  for (const char* program : {"orca", "Xvfb", "sakura", "speech-dispatcher", "dbus-daemon",
                              "xdotool", "espeak-ng", "sox", "unshare", "nsenter"})
    if (FindOnPath(program).empty())
      missing += std::string(" ") + program;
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

bool StartOrcaDesktop(OrcaDesktop& desktop, bool withProfile, const Env& env, std::string& why)
{
  if (desktop.dir.empty()) {
    why = "no folder";
    return false;
  }
  fs::create_directory(desktop.dir / "home");
  StartOptions options;
  options.command = {"unshare",      "--pid", "--fork",         "--kill-child",
                     "--mount-proc", "--net", GBE_ORCA_SESSION, desktop.dir.string()};
  if (withProfile) {
    Env home = {{"HOME", (desktop.dir / "home").string()}, {"XDG_DATA_HOME", ""}};
    if (RunToEnd(std::vector<std::string>{GBE_ORCA_PROFILE_COMMAND, "add"}, home) != 0) {
      why = "guess-by-ear-orca-profile add failed";
      return false;
    }
    if (OrcaTakesProfileOption()) {
      options.command.insert(options.command.end(), {"-p", "guess-by-ear"});
    } else if (RunToEnd({"python3", "-c",
                         "import json, sys\n"
                         "prefs = json.load(open(sys.argv[1]))\n"
                         "prefs['general']['startingProfile'] = ['Guess by Ear', 'guess-by-ear']\n"
                         "json.dump(prefs, open(sys.argv[1], 'w'))\n",
                         (desktop.dir / "home/.local/share/orca/user-settings.conf").string()}) !=
               0) {
      why = "the profile could not be made the one Orca starts with";
      return false;
    }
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
  return RunToEnd({"nsenter", "--target", std::to_string(desktop.script), "--net", "xdotool", "key",
                   key},
                  {{"DISPLAY", ":" + desktop.display}}) == 0;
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
