#include "messages/tell.h"

#ifdef _WIN32
#include <cstdio>
#else
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

void TellPlayer(const std::string& message)
{
  std::string line = "guess-by-ear: " + message + "\n";
#ifdef _WIN32
  // The C runtime gives unbuffered stderr a buffer for the length of one call, so the line
  // reaches the console in one write, its line end translated.
  std::fputs(line.c_str(), stderr);
#else
  WriteMessage(STDERR_FILENO, line);
#endif
}

#ifndef _WIN32

// A terminal that turns "\n" into "\r\n" (ONLCR, every terminal's default) hands one write to
// its reader in pieces: the tty stops at each line end it translates and pushes what came
// before, then the "\r\n". A terminal emulator or a screen reader that reads the master then
// sees "Tries: 0" without its line end, or a bare "\r\n" it reads as a blank line. So for the
// length of each message's one write the game turns the translation off and writes "\r\n"
// itself: the tty takes a write whole before write() returns, so the terminal is as the player
// set it at every other moment, and another program's output, a kill -9 or a stop between two
// messages finds it so. The game's and the device thread's writes to a terminal take turns.

namespace {

std::mutex writing;
// The terminal written to right now, or -1; the output flags it had and has for the write. The
// flags are set before the descriptor is published, for the signal handlers on any thread.
std::atomic<int> windowFd{-1};
tcflag_t flagsBefore = 0;
tcflag_t flagsDuring = 0;

// Only the plain translation: with OCRNL or ONOCR the tty would treat a "\r" of ours otherwise
// than the one it adds itself, and the bytes would change.
bool TranslatesLineEnds(const termios& t)
{
  return (t.c_oflag & (OPOST | ONLCR | OCRNL | ONOCR)) == (OPOST | ONLCR);
}

// Sets the output flags from `from` to `to`, and only if they are still `from`: whatever else
// the terminal's settings are now (the shell's, after a stop), they stay. SIGTTOU is blocked, as
// only our own change is undone, so that the game is never stopped for it, even in the
// background.
void SwapOutputFlags(int fd, tcflag_t from, tcflag_t to)
{
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &old);
  termios now{};
  if (tcgetattr(fd, &now) == 0 && now.c_oflag == from) {
    now.c_oflag = to;
    tcsetattr(fd, TCSANOW, &now);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

bool WriteAll(int fd, std::string_view bytes)
{
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // O_NONBLOCK, set on the terminal by whoever shares it with us: wait until it takes more.
      pollfd ready{fd, POLLOUT, 0};
      if (poll(&ready, 1, -1) == -1 && errno != EINTR)
        return false;
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

} // namespace

bool MaySetTerminal(int fd)
{
  int savedErrno = errno;
  pid_t group = tcgetpgrp(fd);
  // ENOTTY: a terminal that is not the game's controlling one (started with setsid), where
  // job control never stops the game. EIO after a hang-up: nothing to set any more.
  bool may = group == -1 ? errno == ENOTTY : group == getpgrp();
  errno = savedErrno;
  return may;
}

bool WriteMessage(int fd, std::string_view message)
{
  termios t{};
  // A pipe or a file is written without the lock: a stuck reader of the sound layer's lines
  // must never hold up the game's own.
  if (!isatty(fd))
    return WriteAll(fd, message);
  // Read under the lock, so that another thread's write never shows its flags as the player's.
  std::lock_guard guard(writing);
  if (tcgetattr(fd, &t) == -1)
    return WriteAll(fd, message);
  std::string line(message);
  // On a terminal every message ends its line, the win's too, which has no line end of its
  // own: the shell's prompt after the game then stands on a line of its own, and a screen
  // reader never reads it as part of the message.
  if (!line.empty() && line.back() != '\n')
    line += '\n';
  if (!TranslatesLineEnds(t) || !MaySetTerminal(fd))
    return WriteAll(fd, line); // the terminal's own way, as any program's output
  flagsBefore = t.c_oflag;
  flagsDuring = t.c_oflag & ~static_cast<tcflag_t>(ONLCR);
  windowFd.store(fd);
  t.c_oflag = flagsDuring;
  if (tcsetattr(fd, TCSANOW, &t) == -1) {
    windowFd.store(-1);
    return WriteAll(fd, line);
  }
  std::string crlf;
  crlf.reserve(line.size() + 8);
  for (char c : line) {
    if (c == '\n')
      crlf += '\r';
    crlf += c;
  }
  bool written = WriteAll(fd, crlf);
  // Before and after the window closes: a stop and a go-on between the two would have taken the
  // translation away again.
  SwapOutputFlags(fd, flagsDuring, flagsBefore);
  windowFd.store(-1);
  SwapOutputFlags(fd, flagsDuring, flagsBefore);
  return written;
}

void UndoMessageWrite()
{
  int fd = windowFd.load();
  if (fd >= 0)
    SwapOutputFlags(fd, flagsDuring, flagsBefore);
}

void RedoMessageWrite()
{
  int fd = windowFd.load();
  if (fd >= 0 && MaySetTerminal(fd))
    SwapOutputFlags(fd, flagsBefore, flagsDuring);
}

#endif
