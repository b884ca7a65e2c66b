#include "game/console.h"

#include "messages/tell.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ext/stdio_sync_filebuf.h>
#include <fcntl.h>
#include <initializer_list>
#include <iostream>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool consolePrepared = false;
// Read by the signal handlers, which never see it half written.
volatile std::sig_atomic_t terminalChanged = 0;
termios savedTermios;
termios keyTermios;

// The terminal may only be set by the process group it is lending itself to: from the
// background, tcsetattr would stop us with SIGTTOU instead, and we would be changing the
// settings of whatever program the player is using now. A terminal that is not the game's
// controlling one (setsid) lends itself to nobody and is always ours to set back.
bool InForeground()
{
  return MaySetTerminal(STDIN_FILENO);
}

void RestoreTerminal()
{
  // TCSAFLUSH: keys pressed while the last cue played are dropped here rather than handed to
  // the shell. Too late to do anything about a failure.
  UndoMessageWrite();
  if (terminalChanged && InForeground())
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTermios);
}

// The signal handlers, and all they call: async-signal-safe calls only.

void InstallHandler(int sig, void (*handler)(int));

// Ctrl-C, Ctrl-\, kill, the window closed, a crash: the terminal goes back as it was, then the
// signal ends the process exactly as it would have without us, so the shell sees the usual
// status and a crash leaves its core.
void EndBySignal(int sig)
{
  int savedErrno = errno;
  UndoMessageWrite();
  if (terminalChanged && InForeground()) {
    // Not TCSAFLUSH, which waits for the output to drain and could hang on a terminal nobody
    // reads; the flush drops unread keys just the same.
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios);
    tcflush(STDIN_FILENO, TCIFLUSH);
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr); // the default action happens here
  errno = savedErrno;
}

void ResumeKeyMode()
{
  if (terminalChanged && InForeground())
    tcsetattr(STDIN_FILENO, TCSANOW, &keyTermios);
  RedoMessageWrite();
}

// Ctrl-Z: the shell gets the terminal back as it lent it, and the game stops. When it goes on,
// the keys are read as before; the key read that was waiting is restarted.
void Suspend(int)
{
  int savedErrno = errno;
  UndoMessageWrite();
  if (terminalChanged && InForeground())
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios);
  std::signal(SIGTSTP, SIG_DFL);
  std::raise(SIGTSTP);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr); // stopped here until SIGCONT
  InstallHandler(SIGTSTP, Suspend);
  // Also when the stop never happened: an orphaned process group ignores it.
  ResumeKeyMode();
  errno = savedErrno;
}

// Also after a stop we did not see coming (SIGSTOP, or SIGTTIN when the game read from the
// background): the shell will have set the terminal to its own liking meanwhile.
void Continue(int)
{
  int savedErrno = errno;
  ResumeKeyMode();
  errno = savedErrno;
}

void InstallHandler(int sig, void (*handler)(int))
{
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // On a stack of its own where there is one: a fault may be the stack running out.
  action.sa_flags = SA_RESTART | SA_ONSTACK;
  sigaction(sig, &action, nullptr);
}

constexpr int endingSignals[] = {
    SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGALRM, SIGUSR1,   SIGUSR2,
    SIGXCPU, SIGXFSZ, SIGPROF, SIGVTALRM, SIGPOLL, SIGPWR,  SIGSTKFLT,
};

// Room for the handlers when a fault is the main thread's stack overflowing.
alignas(16) char faultStack[64 * 1024];

// A signal the game was started with ignored stays ignored: nohup, or a shell that keeps
// Ctrl-C from a background job, meant it so.
void InstallUnlessIgnored(int sig, void (*handler)(int))
{
  struct sigaction old = {};
  if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
    return;
  InstallHandler(sig, handler);
}

} // namespace

void OpenClosedStandardDescriptors()
{
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // The lowest free descriptor is the one just found closed. Read and write for all three, as
    // a terminal is: a closed input then ends at once, a closed output swallows what it is told.
    int opened = open("/dev/null", O_RDWR);
    if (opened != fd && opened != -1)
      close(opened); // something else took it meanwhile; nothing better to do
  }
}

void PrepareConsole()
{
  if (consolePrepared)
    return;
  consolePrepared = true;
  // A pipe or a file: its bytes are the keys as they are, and only the terminal a message is
  // written to (standard output's, standard error's) is ever changed, for that one write.
  bool keysFromTerminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &savedTermios) == 0;
  if (keysFromTerminal) {
    keyTermios = savedTermios;
    // Line editing and echo off, one byte per read. Signal keys and output processing stay as
    // they were: Ctrl-C must still interrupt, and a line end must still return the carriage.
    keyTermios.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    keyTermios.c_cc[VMIN] = 1;
    keyTermios.c_cc[VTIME] = 0;
    // The restore is in place before the terminal changes, so that no ending can miss it;
    // until then it puts back what is still there.
    terminalChanged = 1;
  }
  std::atexit(RestoreTerminal);
  // Every signal whose default action ends the process: a broken pipe (`| head`), a limit
  // reached (CPU time, file size), a timer or a user's signal nobody here asked for end the game
  // as Ctrl-C does.
  for (int sig : endingSignals)
    InstallUnlessIgnored(sig, EndBySignal);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
    InstallUnlessIgnored(sig, EndBySignal);
  // A crash, an abort, an exception nobody caught (std::terminate aborts) or running out of
  // memory gives the terminal back too; the signal's own action follows, so a core is still
  // dumped. Even when started ignored: these end the process anyway.
  stack_t altStack{};
  altStack.ss_sp = faultStack;
  altStack.ss_size = sizeof faultStack;
  sigaltstack(&altStack, nullptr);
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
    InstallHandler(sig, EndBySignal);
  InstallUnlessIgnored(SIGTSTP, Suspend);
  InstallHandler(SIGCONT, Continue);
  // TCSANOW: keys typed before the game was ready are kept, not thrown away.
  if (keysFromTerminal && tcsetattr(STDIN_FILENO, TCSANOW, &keyTermios) == -1)
    terminalChanged = 0;
}

int ReadKey()
{
  PrepareConsole();
  for (;;) {
    unsigned char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1)
      return c;
    if (n == -1 && errno == EINTR)
      continue;
    // O_NONBLOCK, left on standard input by a launcher or a parent (and shared with whatever
    // else has the terminal open, so not ours to clear): no key yet is not the end of input.
    if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd key{STDIN_FILENO, POLLIN, 0};
      if (poll(&key, 1, -1) != -1 || errno == EINTR)
        continue;
    }
    return -1;
  }
}

namespace {

// Standard output's bytes, each insertion as one whole message (below).
ssize_t WriteStandardOutput(void*, const char* bytes, std::size_t size)
{
  return WriteMessage(STDOUT_FILENO, {bytes, size}) ? static_cast<ssize_t>(size) : -1;
}

} // namespace

void PrepareOutput()
{
  // Every message reaches the player the moment it is written, even through a pipe. A screen
  // reader speaks every write it sees as an update: so each message goes out whole, in one
  // insertion, and each insertion is one WriteMessage. Unbuffered, so that an insertion's
  // characters are handed over together however many there are.
  std::cout << std::unitbuf;
  cookie_io_functions_t toStandardOutput{};
  toStandardOutput.write = WriteStandardOutput;
  FILE* out = fopencookie(nullptr, "w", toStandardOutput);
  if (!out) {
    // As a plain stream: each insertion still one write, only not the terminal's one push.
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    return;
  }
  std::setvbuf(out, nullptr, _IONBF, 0);
  // Kept to the end of the process: std::cout is flushed after every static destructor.
  std::cout.rdbuf(new __gnu_cxx::stdio_sync_filebuf<char>(out));
}
