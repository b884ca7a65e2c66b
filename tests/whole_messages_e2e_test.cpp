// Every message leaves the game in one write(). A screen reader speaks each write it sees as an
// update of its own, so a line written in pieces is heard in pieces: "Tries" with no number, or
// the number cut off. The real program runs under strace, which records its writes as they were.
#include "tests/shared/game_expectations.h"
#include "tests/support/pty_game.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// strace -xx writes every byte as \xHH.
std::string Unhex(const std::string& escaped)
{
  std::string bytes;
  for (std::size_t i = 0; i + 4 <= escaped.size(); i += 4)
    bytes += static_cast<char>(std::stoi(escaped.substr(i + 2, 2), nullptr, 16));
  return bytes;
}

// What each traced process wrote to the descriptor (1, standard output), one entry per
// system call, in order. A writev is one call, so its pieces make one entry.
std::vector<std::string> WritesTo(const fs::path& traceDir, int fd)
{
  const std::string to = std::to_string(fd);
  const std::regex oneBuffer(R"re(^write\()re" + to +
                             R"re(, "((?:\\x[0-9a-f]{2})*)"(\.\.\.)?, \d+\))re");
  const std::regex buffers(R"re(^writev\()re" + to + R"re(, \[(.*)\], \d+\))re");
  static const std::regex piece(R"re(iov_base="((?:\\x[0-9a-f]{2})*)")re");
  std::vector<std::string> writes;
  for (const auto& file : fs::directory_iterator(traceDir)) {
    std::ifstream in(file.path());
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_search(line, m, oneBuffer)) {
        EXPECT_FALSE(m[2].matched) << "strace cut a write short: " << line;
        writes.push_back(Unhex(m[1]));
      } else if (std::regex_search(line, m, buffers)) {
        std::string all;
        std::string iovecs = m[1];
        for (std::sregex_iterator it(iovecs.begin(), iovecs.end(), piece), end; it != end; ++it)
          all += Unhex((*it)[1]);
        writes.push_back(all);
      }
    }
  }
  return writes;
}

struct TracedGame {
  fs::path traceDir;
  RunningGame game;
};

TracedGame StartTracedGame(bool onPipe, const fs::path& traceDir, const std::string& dir = "",
                           const Env& language = {})
{
  TracedGame traced;
  traced.traceDir = traceDir;
  StartOptions options;
  // -ff: a file per process and thread, so that no other thread's calls interleave with a write.
  options.command = {"strace",
                     "-ff",
                     "-qq",
                     "-e",
                     "trace=write,writev",
                     "-e",
                     "signal=none",
                     "-xx",
                     "-s",
                     "65536",
                     "-o",
                     (traced.traceDir / "trace").string(),
                     GBE_GAME_DIR "/guess-by-ear"}; // NOLINT(bugprone-suspicious-missing-comma)
  // LeakSanitizer cannot work under a tracer; the other tests look for leaks.
  const char* asan = std::getenv("ASAN_OPTIONS");
  Env env = {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}};
  env.insert(env.end(), language.begin(), language.end());
  traced.game = StartGame(env, onPipe, dir, options);
  return traced;
}

// The game's messages as it writes them: on a terminal with the carriage returns the terminal
// needs, and the win's line ended.
std::set<std::string> Messages(const GameText& text, bool onTerminal)
{
  std::set<std::string> messages = {text.instructions, text.tooLow, text.tooHigh, text.loss,
                                    onTerminal ? std::string(text.win) + "\n" : text.win};
  for (int count = 0; count < 5; ++count)
    messages.insert(CountLines(count, 1, text));
  if (!onTerminal)
    return messages;
  std::set<std::string> shown;
  for (const std::string& m : messages)
    shown.insert(OnTerminal(m));
  return shown;
}

// Every write is exactly one of the game's messages, and together they are what it printed.
void ExpectWholeMessages(const std::vector<std::string>& writes, const std::string& printed,
                         bool onTerminal, const GameText& text = english)
{
  std::set<std::string> messages = Messages(text, onTerminal);
  std::string joined, pieces;
  for (const std::string& w : writes) {
    joined += w;
    if (!messages.contains(w))
      pieces += "[" + w + "]";
  }
  EXPECT_EQ(pieces, "") << "writes that are not one whole message each, in brackets";
  EXPECT_EQ(joined, printed);
}

class WholeMessages : public testing::Test {
protected:
  void SetUp() override
  {
    if (FindOnPath("strace").empty())
      GTEST_SKIP() << "strace is not installed (tools/install-deps.sh test installs it)";
  }
  fs::path NewTraceDir()
  {
    dirs_.push_back(std::make_unique<TempFolder>("writes"));
    EXPECT_FALSE(dirs_.back()->path.empty()) << "no folder under /tmp";
    return dirs_.back()->path.empty() ? "/nonexistent" : dirs_.back()->path;
  }

private:
  std::vector<std::unique_ptr<TempFolder>> dirs_;
};

// On a pipe the bytes are the messages as they are; on a terminal the game writes the line ends
// the terminal shows, and the terminal's reader gets exactly what it got when the terminal made
// them.
TEST_F(WholeMessages, ALostGameOnATerminalAndOnAPipe)
{
  for (bool onPipe : {false, true}) {
    SCOPED_TRACE(onPipe ? "on a pipe" : "on a terminal");
    TracedGame traced = StartTracedGame(onPipe, NewTraceDir());
    if (!onPipe) {
      ASSERT_TRUE(WaitForOutput(traced.game, "Tries: 0", 0, std::chrono::seconds(20)));
    }
    SendKeys(traced.game, losingKeys);
    ExpectCleanExit(FinishGame(traced.game, std::chrono::seconds(20)));
    std::string shown = onPipe ? LossTranscript() : OnTerminal(LossTranscript());
    ExpectWholeMessages(WritesTo(traced.traceDir, 1), shown, !onPipe);
    EXPECT_EQ(traced.game.output, shown);
  }
}

// A translation is one message as the English is: a line no longer, and never in pieces.
TEST_F(WholeMessages, ALostGameInEachLanguage)
{
  for (const GameText* text : {&german, &french, &spanish}) {
    SCOPED_TRACE(text->language);
    TracedGame traced = StartTracedGame(false, NewTraceDir(), "", LanguageEnv(*text));
    ASSERT_TRUE(WaitForOutput(traced.game, text->countBefore, 0, std::chrono::seconds(20)));
    SendKeys(traced.game, losingKeys);
    ExpectCleanExit(FinishGame(traced.game, std::chrono::seconds(20)));
    ExpectWholeMessages(WritesTo(traced.traceDir, 1), OnTerminal(LossTranscript(*text)), true,
                        *text);
    EXPECT_EQ(traced.game.output, OnTerminal(LossTranscript(*text)));
  }
}

TEST_F(WholeMessages, AWonGameOnATerminal)
{
  TracedGame traced = StartTracedGame(false, NewTraceDir());
  ASSERT_TRUE(WaitForOutput(traced.game, "Tries: 0", 0, std::chrono::seconds(20)));
  std::string expected = OnTerminal(instructions);
  PlayToWin(traced.game, expected);
  ExpectCleanExit(FinishGame(traced.game, std::chrono::seconds(20)));
  EXPECT_EQ(traced.game.output, expected);
  ExpectWholeMessages(WritesTo(traced.traceDir, 1), expected, true);
}

// A won game on a pipe ends without a line end, as the win's message has none.
TEST_F(WholeMessages, AWonGameOnAPipe)
{
  TracedGame traced = StartTracedGame(true, NewTraceDir());
  std::string expected = instructions;
  PlayToWin(traced.game, expected);
  CloseInput(traced.game);
  ExpectCleanExit(FinishGame(traced.game, std::chrono::seconds(20)));
  EXPECT_EQ(traced.game.output, expected);
  EXPECT_TRUE(traced.game.output.ends_with("You guessed it!")) << traced.game.output;
  ExpectWholeMessages(WritesTo(traced.traceDir, 1), expected, false);
}

// The sound layer's word on standard error is read aloud too: each line its own write.
TEST_F(WholeMessages, EachFaultySoundFileIsOneWriteOnStandardError)
{
  fs::path folder = NewTraceDir();
  for (const char* f : {"TooLow.wav", "TooHigh.wav", "Congratulations.wav", "YouLost.wav"})
    fs::copy_file(fs::path(GBE_GAME_DIR) / f, folder / f);
  std::ofstream(folder / "Numbers.fsb") << "GBNK";
  TracedGame traced = StartTracedGame(true, NewTraceDir(), folder.string());
  SendKeys(traced.game, losingKeys);
  ExpectCleanExit(FinishGame(traced.game, std::chrono::seconds(20)));
  ExpectWholeMessages(WritesTo(traced.traceDir, 1), LossTranscript(), false);
  EXPECT_EQ(WritesTo(traced.traceDir, 2),
            (std::vector<std::string>{
                "guess-by-ear: Intro.wav is missing; that sound will not be played\n",
                "guess-by-ear: Numbers.fsb cannot be used (it is cut short); numbers will not be "
                "spoken\n"}));
}

// One write to a terminal, as the game made it: the descriptor, the terminal's translation of
// line ends at that moment, the bytes.
struct TerminalWrite {
  int fd = -1;
  bool onlcr = true;
  std::string bytes;
};

std::vector<TerminalWrite> TerminalWrites(const fs::path& log)
{
  std::vector<TerminalWrite> writes;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    TerminalWrite w;
    std::string flag, hex;
    fields >> w.fd >> flag >> hex;
    w.onlcr = flag == "onlcr";
    for (std::size_t i = 0; i + 2 <= hex.size(); i += 2)
      w.bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    writes.push_back(w);
  }
  return writes;
}

// The tty hands a write to its reader in one push only with its own translation of line ends
// off: so each message is one write, made while the translation is off, with the game's own
// "\r\n" in it; and the reader gets the bytes it always got. Standard error on the terminal too,
// where the sound layer's lines go.
TEST(WholeMessagesOnATerminal, EachMessageIsOneWriteWithTheTranslationOff)
{
  TempFolder files("faulty-files");
  ASSERT_FALSE(files.path.empty());
  for (const char* f : {"TooLow.wav", "TooHigh.wav", "Congratulations.wav", "YouLost.wav"})
    fs::copy_file(fs::path(GBE_GAME_DIR) / f, files.path / f);
  std::ofstream(files.path / "Numbers.fsb") << "GBNK";
  const std::string soundLines[] = {
      OnTerminal("guess-by-ear: Intro.wav is missing; that sound will not be played\n"),
      OnTerminal("guess-by-ear: Numbers.fsb cannot be used (it is cut short); numbers will not "
                 "be spoken\n")};
  struct Case {
    const char* what;
    bool win;
    std::string dir; // the game's folder; empty for its own
  };
  const Case cases[] = {{"a lost game", false, ""},
                        {"a won game", true, ""},
                        {"a lost game with faulty sound files", false, files.path.string()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder logDir("terminal-writes");
    ASSERT_FALSE(logDir.path.empty());
    const fs::path log = logDir.path / "writes";
    StartOptions options;
    options.errorsOnTerminal = true;
    RunningGame game =
        StartGame({{"LD_PRELOAD", GBE_TERMINAL_WRITES}, {"GBE_TERMINAL_WRITES", log.string()}},
                  false, c.dir, options);
    ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
    std::string expected;
    if (c.win) {
      expected = OnTerminal(instructions);
      PlayToWin(game, expected);
      EXPECT_TRUE(expected.ends_with("You guessed it!\r\n")) << "the prompt would join the win";
    } else {
      SendKeys(game, losingKeys);
      expected = OnTerminal(LossTranscript());
    }
    ExpectCleanExit(FinishGame(game), game);
    std::set<std::string> messages = Messages(english, true);
    messages.insert(std::begin(soundLines), std::end(soundLines));
    std::string joined, pieces, translated;
    std::size_t written = 0;
    for (const TerminalWrite& w : TerminalWrites(log)) {
      joined += w.bytes;
      ++written;
      if (w.onlcr)
        translated += "[" + w.bytes + "]";
      if (!messages.contains(w.bytes))
        pieces += "[" + w.bytes + "]";
    }
    EXPECT_GT(written, 0u) << "no write to the terminal was seen";
    EXPECT_EQ(translated, "") << "written while the terminal still translated line ends";
    EXPECT_EQ(pieces, "") << "writes that are not one whole message each";
    EXPECT_EQ(joined, game.output);
    EXPECT_EQ(game.output, (c.dir.empty() ? "" : soundLines[0] + soundLines[1]) + expected);
    EXPECT_TRUE(SameSettings(game.after, game.before));
  }
}

} // namespace
