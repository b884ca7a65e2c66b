/*
 * Forks and execs programs, gathers their output and wait status, and keeps shared lists of live
 * process ids and folders for removal at exit. RunProgram ties the parts together: StartProgram
 * forks through ForkRegistered, ReadWhatComes empties the pipe, and FinishProgram waits or kills,
 * all measured against one deadline. One mutex guards both lists. An id has to leave its list once
 * the process is reaped, as WaitUntil and EndProgram see to, because the kernel may give the
 * number to a stranger that the clean-up would then kill.
 */
#include "tests/support/processes.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

std::mutex registryMutex;
std::vector<pid_t> livePids;
std::vector<std::string> liveDirs;
std::terminate_handler previousTerminate = nullptr;

void KillAndReap(pid_t pid)
{
  if (pid <= 0)
    return; // kill(-1) would reach every process we may signal
  // The process group as well: whatever the program started of its own goes with it.
  kill(-pid, SIGKILL);
  // Reaches the process itself where it leads no group of its own and the group kill found
  // nothing.
  kill(pid, SIGKILL);
  // A signal may interrupt the wait, which is then taken up again; other errors, such as a child
  // already reaped, end the loop.
  while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
  }
}

void InstallCleanUp()
{
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit(EndEverythingStarted);
    previousTerminate = std::set_terminate([] {
      EndEverythingStarted();
      // The abort below is for a previous handler that is null or returns, since a terminate
      // handler must not return.
      if (previousTerminate)
        previousTerminate();
      std::abort();
    });
  });
}

// The child's environment: the given one alone, or ours with the given one set over it.
std::vector<std::string> Environment(const Program& program)
{
  std::vector<std::string> out;
  if (program.inherit)
    for (char** e = environ; *e; ++e) {
      // Names are compared whole, up to the first '=', so a given PATH replaces ours but leaves
      // PATH_X alone.
      const char* eq = std::strchr(*e, '=');
      std::string name(*e, eq ? static_cast<std::size_t>(eq - *e) : std::strlen(*e));
      if (std::none_of(program.env.begin(), program.env.end(),
                       [&](const auto& entry) { return entry.first == name; }))
        out.emplace_back(*e);
    }
  for (const auto& [name, value] : program.env)
    out.push_back(name + "=" + value);
  return out;
}

} // namespace

pid_t ForkRegistered()
{
  InstallCleanUp();
  // Taken before the fork. The death signal covers only a parent that dies after prctl; if it died
  // earlier, getppid() already differs and the child exits by itself.
  pid_t parent = getpid();
  std::lock_guard lock(registryMutex); // registered before anything could want to end it
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
      _exit(127);
    // Blocked and ignored signals survive an exec, so the program would otherwise inherit ours.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
      std::signal(sig, SIG_DFL);
    return 0;
  }
  if (pid > 0) {
    // Set on both sides of the fork: whichever runs first, the group exists before KillAndReap
    // signals it.
    setpgid(pid, pid);
    livePids.push_back(pid);
  }
  return pid;
}

pid_t StartProgram(const Program& program)
{
  // Everything the child needs is made before the fork: it may only exec.
  std::vector<std::string> envStrings = Environment(program);
  std::vector<char*> args, envp;
  for (const std::string& a : program.argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (std::string& e : envStrings)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  // execve does not search PATH, so the lookup happens here, with our own PATH even when
  // program.env sets another.
  std::string path = program.argv.at(0);
  if (path.find('/') == std::string::npos)
    if (std::string found = FindOnPath(path); !found.empty())
      path = found;
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0)
    return -1;
  pid_t pid = ForkRegistered();
  if (pid == 0) {
    // The copies dup2 makes lose the close-on-exec flag, so 0 to 2 stay open in the program while
    // closefrom drops the rest.
    dup2(devNull, 0);
    dup2(program.out >= 0 ? program.out : devNull, 1);
    dup2(program.err >= 0 ? program.err : devNull, 2);
    closefrom(3);
    if (!program.dir.empty() && chdir(program.dir.c_str()) != 0)
      _exit(126);
    execve(path.c_str(), args.data(), envp.data());
    _exit(127);
  }
  close(devNull);
  return pid;
}

int WaitUntil(pid_t pid, Clock::time_point deadline)
{
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      Forget(pid);
      return status;
    }
    if (done == -1 && errno != EINTR)
      return -1;
    // Checked after waitpid, so even a deadline already past gets one look at the child.
    if (Clock::now() >= deadline)
      return -1;
    std::this_thread::sleep_for(2ms);
  }
}

int FinishProgram(pid_t pid, std::chrono::milliseconds limit)
{
  int status = WaitUntil(pid, Clock::now() + limit);
  if (status == -1)
    EndProgram(pid);
  return status;
}

bool ReadWhatComes(int fd, std::string& into, int waitMs)
{
  pollfd p{fd, POLLIN, 0};
  // Only the first poll waits; later rounds use 0 and just drain what is already there.
  for (int ready; (ready = poll(&p, 1, waitMs)) != 0; waitMs = 0) {
    if (ready < 0)
      return errno == EINTR;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
      return n < 0 && errno == EINTR;
    into.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

int RunProgram(const Program& program, std::chrono::milliseconds limit, std::string* output)
{
  const auto deadline = Clock::now() + limit;
  int fds[2] = {-1, -1};
  if (output && pipe2(fds, O_CLOEXEC) != 0)
    return -1;
  Program withPipe = program;
  if (output)
    withPipe.out = fds[1];
  pid_t pid = StartProgram(withPipe);
  if (output) {
    // Our copy of the write end must go, or the read end would never report its end. After a
    // failed start it also ends the loop below at once.
    close(fds[1]);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || !ReadWhatComes(fds[0], *output, static_cast<int>(left.count())))
        break;
    }
    close(fds[0]);
  }
  int status = -1;
  if (pid > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Reading and waiting share the limit: with 60 s given and 59 spent on output, 1 s is left to
    // exit. A negative rest becomes 0, which still collects a program that has ended.
    status = FinishProgram(pid, std::max(left, std::chrono::milliseconds(0)));
  }
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void EndProgram(pid_t& pid)
{
  if (pid <= 0)
    return;
  KillAndReap(pid);
  Forget(pid);
  pid = -1;
}

bool Alive(pid_t pid)
{
  // With WNOHANG, waitid also succeeds while the child runs and leaves si_pid at 0; a zombie gives
  // its id and counts as ended. WNOWAIT keeps the status for whoever reaps it.
  siginfo_t info{};
  return pid > 0 &&
         waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

void Register(pid_t pid)
{
  InstallCleanUp();
  std::lock_guard lock(registryMutex);
  livePids.push_back(pid);
}

void Forget(pid_t pid)
{
  std::lock_guard lock(registryMutex);
  livePids.erase(std::remove(livePids.begin(), livePids.end(), pid), livePids.end());
}

void RemoveAtEnd(const std::string& dir)
{
  InstallCleanUp();
  std::lock_guard lock(registryMutex);
  liveDirs.push_back(dir);
}

void ForgetFolder(const std::string& dir)
{
  std::lock_guard lock(registryMutex);
  liveDirs.erase(std::remove(liveDirs.begin(), liveDirs.end(), dir), liveDirs.end());
}

void EndEverythingStarted()
{
  // Swapped out under the lock, so the slow killing runs without it and a second call finds
  // nothing to do. Processes go before folders, so that they no longer write into what is being
  // removed.
  std::vector<pid_t> pids;
  std::vector<std::string> dirs;
  {
    std::lock_guard lock(registryMutex);
    pids.swap(livePids);
    dirs.swap(liveDirs);
  }
  for (pid_t pid : pids)
    KillAndReap(pid);
  std::error_code ignored;
  for (const std::string& dir : dirs)
    std::filesystem::remove_all(dir, ignored);
}

std::string FindOnPath(const std::string& program)
{
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  // For "/a::/b" the rounds cover 0 to 2, 3 to 3 and 4 to 6; the empty middle entry is skipped,
  // and at = 7 ends the loop.
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t end = std::min(dirs.find(':', at), dirs.size());
    std::string candidate = dirs.substr(at, end - at) + "/" + program;
    if (end > at && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    at = end + 1;
  }
  return "";
}

void SetEnvHere(const Env& env)
{
  for (const auto& [name, value] : env)
    if (value.empty())
      unsetenv(name.c_str());
    else
      setenv(name.c_str(), value.c_str(), 1);
}

ProcessState StateOf(pid_t pid)
{
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // From "42 (a) b) S 7" the first '(' and last ')' give the name "a) b"; the state is two
  // characters past that ')' and the parent's id starts at four.
  std::size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size())
    return {};
  ProcessState state;
  state.name = line.substr(open + 1, close - open - 1);
  state.state = line[close + 2];
  state.parent = static_cast<pid_t>(std::atol(line.c_str() + close + 4));
  return state;
}

std::string ShellWord(const std::string& text)
{
  // For example, it's becomes 'it'\''s', and an empty text becomes '', still one word.
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}
