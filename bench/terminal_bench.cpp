// How many messages reach a terminal's reader in pieces: a reader on the pseudo-terminal's
// master that reads the moment anything is there, as a terminal emulator or fenrir's PTY
// driver does, over many thousands of messages, with the cores idle and then all busy. First at
// a bare terminal, the messages written the plain way (the terminal translating each line end)
// and the game's way (WriteMessage), with what a message costs the writer each way; then the
// real game, its keys pressed in quick batches. Prints rows of bench/run.sh's table.
#include "bench/busy.h"
#include "bench/stats.h"
#include "messages/tell.h"
#include "tests/support/processes.h"
#include "tests/support/pty_game.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <pty.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Pieces {
  std::size_t messages = 0;
  std::size_t inPieces = 0;
  std::size_t reads = 0;
  bool bytesAsExpected = false;
};

// Reads `fd` until `expected` has come (or nothing more comes for two seconds), one read the
// moment poll says anything is there, and counts the messages a read ended inside. `ends` holds
// the offset just past each message in `expected`. With `ackFd`, a byte is written there each
// time a read ends at a message's end, for a writer that waits for its reader.
Pieces ReadEager(int fd, const std::string& expected, const std::set<std::size_t>& ends,
                 int ackFd = -1)
{
  Pieces p;
  p.messages = ends.size();
  std::string got;
  std::set<std::size_t> cutMessages;
  char buf[65536];
  while (got.size() < expected.size()) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 2000) <= 0)
      break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
      break;
    got.append(buf, static_cast<std::size_t>(n));
    ++p.reads;
    auto next = ends.lower_bound(got.size());
    // A read that ends short of a message's end cut that message.
    if (next != ends.end() && *next != got.size())
      cutMessages.insert(*next);
    else if (ackFd >= 0 && write(ackFd, "a", 1) != 1)
      break;
  }
  p.inPieces = cutMessages.size();
  p.bytesAsExpected = got == expected;
  return p;
}

const std::string messageKinds[] = {"\nToo High!\n", "Tries: 3\n", "\nToo Low!\n",
                                    "Sorry! You lost.\n"};

std::string Pick(std::size_t i)
{
  return messageKinds[i % std::size(messageKinds)];
}

// A writer process writes `count` messages to a fresh pseudo-terminal, the game's way or the
// plain way, while this one reads its master; each message once the last has been read, as a
// game answers one key at a time, so that the reader never falls behind (the tty's read buffer
// is 4 KiB; a reader that far behind reads pieces whatever the writer did). The writer reports
// the median time a write() or WriteMessage took it.
Pieces AtABareTerminal(std::size_t count, bool gamesWay, double& nsPerMessage)
{
  int master = -1, terminal = -1;
  if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0)
    return {};
  int times[2], acks[2];
  if (pipe(times) != 0 || pipe(acks) != 0)
    return {};
  pid_t writer = ForkRegistered();
  if (writer == 0) {
    close(master);
    close(times[0]);
    close(acks[1]);
    std::vector<double> took;
    for (std::size_t i = 0; i < count; ++i) {
      std::string m = Pick(i);
      std::int64_t start = NowNs();
      if (gamesWay)
        WriteMessage(terminal, m);
      else if (write(terminal, m.data(), m.size()) != static_cast<ssize_t>(m.size()))
        _exit(1);
      took.push_back(static_cast<double>(NowNs() - start));
      char ack;
      if (read(acks[0], &ack, 1) != 1)
        _exit(1);
    }
    double median = Percentile(took, 50);
    if (write(times[1], &median, sizeof median) != static_cast<ssize_t>(sizeof median))
      _exit(1);
    // Open until the reader has it all: a pty's master loses what its last writer left.
    char c;
    if (read(times[1], &c, 1) < 0)
      _exit(1);
    _exit(0);
  }
  close(terminal);
  close(times[1]);
  close(acks[0]);
  std::string expected;
  std::set<std::size_t> ends;
  for (std::size_t i = 0; i < count; ++i) {
    expected += OnTerminal(Pick(i));
    ends.insert(expected.size());
  }
  Pieces p = ReadEager(master, expected, ends, acks[1]);
  close(acks[1]);
  nsPerMessage = 0;
  if (read(times[0], &nsPerMessage, sizeof nsPerMessage) !=
      static_cast<ssize_t>(sizeof nsPerMessage))
    nsPerMessage = -1;
  close(times[0]);
  close(master);
  FinishProgram(writer, 10s);
  return p;
}

// The real game: `count` moves in batches of 50 keys, the count line of each read as it comes.
Pieces TheGame(std::size_t count)
{
  RunningGame game = StartGame();
  Pieces p;
  if (!WaitForOutput(game, "Tries: 0"))
    return p;
  std::string expected;
  std::set<std::size_t> ends;
  const std::string countLine = OnTerminal("Tries: 0\n");
  const std::string keys = LongSessionKeys(count);
  std::size_t reads = 0, cut = 0;
  bool same = true;
  for (std::size_t sent = 0; sent < keys.size(); sent += 50) {
    std::string batch = keys.substr(sent, 50);
    expected.clear();
    ends.clear();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      expected += countLine;
      ends.insert(expected.size());
    }
    SendKeys(game, batch);
    Pieces b = ReadEager(game.master, expected, ends);
    p.messages += b.messages;
    cut += b.inPieces;
    reads += b.reads;
    same = same && b.bytesAsExpected;
  }
  SendKeys(game, "q");
  int status = FinishGame(game);
  p.inPieces = cut;
  p.reads = reads;
  p.bytesAsExpected = same && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return p;
}

std::string Figures(const Pieces& p)
{
  return Format("%zu of %zu messages in pieces (%zu reads)%s", p.inPieces, p.messages, p.reads,
                p.bytesAsExpected ? "" : "; the bytes were not those written");
}

} // namespace

int main(int argc, char** argv)
{
  std::size_t count =
      argc > 1 ? static_cast<std::size_t>(std::max(1000, std::atoi(argv[1]))) : 50000;
  bool failed = false;
  std::vector<pid_t> busy;
  for (bool busyCores : {false, true}) {
    if (busyCores)
      StartBusy(busy, 600);
    const std::string where =
        busyCores ? Format("terminal, all %u cores busy", std::thread::hardware_concurrency())
                  : std::string("terminal, idle");
    double plainNs = 0, gameNs = 0;
    Pieces plain = AtABareTerminal(count, false, plainNs);
    Pieces games = AtABareTerminal(count, true, gameNs);
    Row(where, "a bare pty, each message one write(), the terminal translating its line ends",
        Figures(plain));
    Row(where, "a bare pty, each message by WriteMessage (the game's way)", Figures(games));
    Row(where, "what a message costs the writer: write() vs WriteMessage, median",
        Format("%.1f us vs %.1f us", plainNs / 1000, gameNs / 1000));
    Pieces game = TheGame(count / 5);
    Row(where, "the game, moves in batches of 50 keys: its count lines", Figures(game));
    failed = failed || !games.bytesAsExpected || !game.bytesAsExpected;
    StopBusy(busy);
  }
  return failed ? 1 : 0;
}
