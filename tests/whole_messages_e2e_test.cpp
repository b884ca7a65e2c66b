// Every message leaves the game in one write(). A screen reader speaks each write it sees as an
// update of its own, so a line written in pieces is heard in pieces: "Tries" with no number, or
// the number cut off. The real program runs under strace, which records its writes as they were.
#include "tests/support/pty_game.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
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

std::string WithoutCarriageReturns(const std::string& text)
{
  std::string out;
  for (char c : text)
    if (c != '\r')
      out += c;
  return out;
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

// Every write is exactly one of the game's messages, and together they are what it printed.
void ExpectWholeMessages(const TracedGame& traced, const std::string& printed,
                         const GameText& text = english)
{
  std::set<std::string> messages = {text.instructions, text.tooLow, text.tooHigh, text.loss,
                                    text.win};
  for (int count = 0; count < 5; ++count)
    messages.insert(CountLines(count, 1, text));
  std::vector<std::string> writes = WritesTo(traced.traceDir, 1);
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
    ExpectWholeMessages(traced, LossTranscript());
    EXPECT_EQ(WithoutCarriageReturns(traced.game.output), LossTranscript());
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
    ExpectWholeMessages(traced, LossTranscript(*text), *text);
    EXPECT_EQ(WithoutCarriageReturns(traced.game.output), LossTranscript(*text));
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
  ExpectWholeMessages(traced, WithoutCarriageReturns(expected));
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
  ExpectWholeMessages(traced, LossTranscript());
  EXPECT_EQ(WritesTo(traced.traceDir, 2),
            (std::vector<std::string>{
                "guess-by-ear: Intro.wav is missing; that sound will not be played\n",
                "guess-by-ear: Numbers.fsb cannot be used (it is cut short); numbers will not be "
                "spoken\n"}));
}

} // namespace
