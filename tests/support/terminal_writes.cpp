// Put into the game with LD_PRELOAD by the tests of its output on a terminal: every write() to
// a terminal is logged, as it happens, to the file GBE_TERMINAL_WRITES names, with the
// terminal's output flags at that moment. One line a write: the descriptor, "onlcr" or
// "-onlcr", and the bytes in hex. With GBE_SIGNAL_IN_WRITE set to a signal's number, the first
// write made while the terminal's translation of line ends is off raises that signal on the
// writing thread first, as a signal that came in the middle of the write would.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

extern "C" ssize_t write(int fd, const void* buf, size_t count)
{
  using Write = ssize_t (*)(int, const void*, size_t);
  static Write realWrite = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  const char* log = std::getenv("GBE_TERMINAL_WRITES");
  termios t{};
  if (log && tcgetattr(fd, &t) == 0) {
    std::string line = std::to_string(fd) + ((t.c_oflag & ONLCR) ? " onlcr " : " -onlcr ");
    const auto* bytes = static_cast<const unsigned char*>(buf);
    for (size_t i = 0; i < count; ++i) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
      line += hex;
    }
    line += '\n';
    int logFd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (logFd >= 0) {
      (void)realWrite(logFd, line.data(), line.size());
      close(logFd);
    }
  }
  static bool raised = false;
  const char* sig = std::getenv("GBE_SIGNAL_IN_WRITE");
  if (sig && !raised && tcgetattr(fd, &t) == 0 && !(t.c_oflag & ONLCR)) {
    raised = true;
    std::raise(std::atoi(sig));
  }
  return realWrite(fd, buf, count);
}
