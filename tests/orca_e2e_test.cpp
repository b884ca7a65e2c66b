// The game as a blind player hears it through Orca in a desktop terminal: Orca, a VTE terminal
// (sakura, gnome-terminal or kgx) running the game, Xvfb, the session and AT-SPI buses and
// speech-dispatcher, all in a PID namespace of the test's own (tests/orca_session.sh), keys typed
// as X key presses. Speech goes to a voice that says nothing and logs each utterance: when Orca
// handed it over, when its first and last sounds would be heard, and whether it was cut off first
// (tests/orca_voice.sh). Played with Orca's defaults and with the profile the game ships, added to
// the test's own Orca settings by guess-by-ear-orca-profile as a player adds it.
#include "tests/support/orca_desktop.h"
#include "tests/support/processes.h"
#include "tests/support/pty_game.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Microseconds of the real-time clock, as the voice logs them.
long long Now()
{
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Utterance {
  long long said = 0;
  long long sounding = -1;
  long long ended = -1; // -1: cut off before its last sound
  int rate = 0;
  std::string punctuation;
  std::vector<std::string> lines; // its text's lines, without empty ones
};

// Whether one of its lines is `line`, whole.
bool Says(const Utterance& u, const std::string& line)
{
  return std::find(u.lines.begin(), u.lines.end(), line) != u.lines.end();
}

// Whether any of them does.
bool AnySays(const std::vector<Utterance>& all, const std::string& line)
{
  return std::any_of(all.begin(), all.end(), [&](const Utterance& u) { return Says(u, line); });
}

std::vector<Utterance> ReadSpeechLog(const fs::path& file)
{
  std::vector<Utterance> all;
  std::vector<std::string> ids;
  std::ifstream in(file);
  bool inText = false;
  auto addLine = [&](std::string line) {
    line.erase(0, line.find_first_not_of(' '));
    line.erase(line.find_last_not_of(' ') + 1);
    if (!line.empty())
      all.back().lines.push_back(line);
  };
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string kind, id;
    long long time = 0;
    fields >> kind >> time >> id;
    bool event = fields && (kind == "said" || kind == "sounding" || kind == "ended");
    if (!event) {
      if (inText)
        addLine(line);
      continue;
    }
    if (kind == "said") {
      Utterance u;
      u.said = time;
      fields >> u.rate >> u.punctuation;
      all.push_back(u);
      ids.push_back(id);
      std::string rest;
      std::getline(fields, rest);
      addLine(rest);
      inText = true;
      continue;
    }
    inText = false;
    for (std::size_t i = all.size(); i-- > 0;)
      if (ids[i] == id) {
        (kind == "sounding" ? all[i].sounding : all[i].ended) = time;
        break;
      }
  }
  return all;
}

std::string Describe(const Utterance& u)
{
  std::string text;
  for (const std::string& line : u.lines)
    text += (text.empty() ? "" : " | ") + line;
  if (u.ended >= 0)
    return "[" + text + "]";
  return "[" + text + "]" + (u.sounding < 0 ? " (cut off before a sound)" : " (cut off)");
}

struct Key {
  const char* name; // as xdotool names it
  long long at;     // when it was typed
};

// Each test in each terminal: sakura, gnome-terminal, Debian's GNOME default, GNOME's console
// (kgx) from its version 48 on, and ptyxis where the release has it (Debian 13 and later).
class Orca : public testing::TestWithParam<const char*> {
protected:
  void SetUp() override
  {
    if (std::string(GetParam()) == "ptyxis" && FindOnPath("ptyxis").empty())
      GTEST_SKIP() << "ptyxis is not installed (Debian 12 has none; tools/install-deps.sh test "
                      "installs it where the release has it)";
    if (std::string missing = MissingForOrca(GetParam()); !missing.empty())
      GTEST_SKIP() << "not installed:" << missing << " (tools/install-deps.sh test installs them)";
    // Debian 12's kgx 43 draws with VTE 0.70 for GTK 4, which gives AT-SPI none of the
    // terminal's text: Orca says the keys typed and nothing the game prints.
    if (std::string(GetParam()) == "kgx" && KgxMajorVersion() < 48)
      GTEST_SKIP() << "kgx before 48 (Debian 12 has 43, with VTE 0.70) gives AT-SPI none of its "
                      "text";
    // test.sh leaves these tests out, and says so, where the kernel refuses a user namespace.
    if (!CanMakeOrcaNamespaces())
      GTEST_SKIP() << "the session's namespaces need root or an unprivileged user namespace";
    // The session mounts a /proc of its own over the one it finds.
    struct stat proc = {};
    struct stat root = {};
    if (stat("/proc", &proc) != 0 || stat("/", &root) != 0 || proc.st_dev == root.st_dev)
      GTEST_SKIP() << "no /proc is mounted here, which the session needs";
  }

  // Starts the session, with the game's profile added as the README tells a player (the one
  // Orca starts with, unless atStartUp is false), and the game at Enter; returns once Orca
  // has read the instructions.
  void Start(bool withProfile, bool atStartUp = true)
  {
    std::string why;
    ASSERT_TRUE(StartOrcaDesktop(desktop_, withProfile, {{"GBE_ORCA_TERMINAL", GetParam()}}, why,
                                 atStartUp))
        << why;
    dir_ = desktop_.dir;
    TypeAside("Return");
    // Orca reads the instructions and the first count line, then falls silent.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitForSpeech([](const std::vector<Utterance>& all) {
      return AnySays(all, "Tries: 0") && all.back().ended > 0;
    })) << "Orca did not read the game's first lines";
  }

  template <typename Condition> bool WaitForSpeech(Condition condition)
  {
    return WaitFor(
        [&] {
          std::vector<Utterance> all = ReadSpeechLog(dir_ / "spoken");
          return !all.empty() && condition(all);
        },
        30s, 20ms);
  }

  // Types a key of the game's, so that what Orca says next is set against it.
  void Type(const char* key)
  {
    keys_.push_back({key, Now()});
    TypeAside(key);
  }

  void TypeAside(const char* key)
  {
    ASSERT_TRUE(TypeKey(desktop_, key)) << "xdotool failed";
  }

  // Types each key `apart` after the one before.
  void TypeApart(const char* key, int times, std::chrono::milliseconds apart)
  {
    for (int i = 0; i < times && !HasFatalFailure(); ++i) {
      if (!keys_.empty())
        std::this_thread::sleep_until(std::chrono::system_clock::time_point(
            std::chrono::microseconds(keys_.back().at) + apart));
      Type(key);
    }
  }

  // Once the game has ended and Orca has fallen silent, Enter closes the terminal and the
  // session ends.
  void Finish()
  {
    EXPECT_TRUE(WaitFor([&] { return fs::exists(dir_ / "status"); }, 30s, 20ms))
        << "the game had not ended 30 s after its last key";
    EXPECT_TRUE(WaitForSpeech([](const std::vector<Utterance>& all) {
      return all.back().ended > 0;
    })) << "Orca had not fallen silent 30 s after the game's last key";
    int gameStatus = -1;
    std::ifstream(dir_ / "status") >> gameStatus;
    EXPECT_EQ(gameStatus, 0) << "the game did not end by itself with status 0";
    playedUntil_ = Now();
    // Not TypeAside: the key's press closes the terminal, the session then ends and its X
    // server goes, often before xdotool has sent the key's release ("X connection broken").
    // That xdotool fails then is no fault; a terminal still open would be.
    TypeKey(desktop_, "Return");
    EXPECT_TRUE(WaitFor([&] { return DesktopEnded(desktop_); }, 20s, 20ms))
        << "the terminal did not close at Enter";
    int status = EndOrcaDesktop(desktop_, 10s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the session did not end cleanly: " << desktop_.session.errors;
  }

  // What Orca said after each key: the utterances handed over between it and the next.
  std::vector<std::vector<Utterance>> SpokenForEachKey(std::string& everything)
  {
    std::vector<Utterance> all = ReadSpeechLog(dir_ / "spoken");
    std::vector<std::vector<Utterance>> forKey(keys_.size());
    for (const Utterance& u : all) {
      if (u.said > playedUntil_)
        break;
      std::size_t k = keys_.size();
      while (k > 0 && keys_[k - 1].at > u.said)
        --k;
      if (k > 0) {
        forKey[k - 1].push_back(u);
        everything += std::string(keys_[k - 1].name) + " +" +
                      std::to_string((u.said - keys_[k - 1].at) / 1000) + " ms: " + Describe(u) +
                      "\n";
      }
    }
    return forKey;
  }

  OrcaDesktop desktop_; // ends the session, also when a test fails
  fs::path dir_;
  std::vector<Key> keys_;
  long long playedUntil_ = 0;
};

// The lines the game prints, as a listener would hear each one whole, and Orca's own word
// for the space bar.
bool IsWholeLine(const std::string& line)
{
  static const std::set<std::string> lines = {"Tries: 0", "Tries: 1",         "Tries: 2",
                                              "Tries: 3", "Tries: 4",         "Too High!",
                                              "Too Low!", "Sorry! You lost.", "space"};
  return lines.contains(line);
}

// Nineteen moves up to twenty, half a second apart, then five guesses of it 1.2 s apart:
// always too high, so a loss. With Orca's defaults every line is heard whole and once,
// "space" comes before each feedback, and the next key cuts both off.
TEST_P(Orca, WithItsDefaultsEveryLineIsWholeAndSaidOnce)
{
  Start(false);
  if (IsSkipped() || HasFatalFailure())
    return;
  TypeApart("i", 19, 500ms);
  TypeApart("space", 5, 1200ms);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WaitForSpeech([](const std::vector<Utterance>& all) {
    return AnySays(all, "Sorry! You lost.");
  })) << "the loss message was never said";
  Finish();
  std::string everything;
  std::vector<std::vector<Utterance>> forKey = SpokenForEachKey(everything);
  for (std::size_t k = 0; k < forKey.size(); ++k) {
    // What Orca handed over, and what of it made a sound: a line handed over twice whose first
    // copy was cut off before a sound was heard once.
    std::multiset<std::string> handed;
    std::multiset<std::string> heard;
    for (const Utterance& u : forKey[k]) {
      for (const std::string& line : u.lines) {
        EXPECT_TRUE(IsWholeLine(line))
            << "key " << k + 1 << ": a piece of a line, \"" << line << "\"\n"
            << everything;
        handed.insert(line);
        if (u.sounding >= 0)
          heard.insert(line);
      }
    }
    for (const std::string& line : heard) {
      EXPECT_EQ(heard.count(line), 1u) << "key " << k + 1 << ": \"" << line << "\" said twice\n"
                                       << everything;
    }
    if (k < 19) {
      EXPECT_GE(handed.count("Tries: 0"), 1u) << "move " << k + 1 << "\n" << everything;
    }
  }
}

// The same game with the profile, the last two moves and the guesses 1.2 s apart. Each
// guess's feedback comes at once (no "space" before it) and is heard to its end before the
// next key; each move's count line is one utterance, heard whole or cut off by the next key.
TEST_P(Orca, WithTheGamesProfileEachGuessIsHeardAtOnceAndWhole)
{
  Start(true);
  if (IsSkipped() || HasFatalFailure())
    return;
  TypeApart("i", 17, 500ms);
  TypeApart("i", 2, 1200ms);
  TypeApart("space", 5, 1200ms);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WaitForSpeech([](const std::vector<Utterance>& all) {
    return Says(all.back(), "Sorry! You lost.") && all.back().ended > 0;
  })) << "the loss message was not heard to its end";
  Finish();
  std::string everything;
  std::vector<std::vector<Utterance>> forKey = SpokenForEachKey(everything);
  std::vector<long long> handedAfter;
  for (std::size_t k = 0; k < forKey.size(); ++k) {
    bool guess = std::string(keys_[k].name) == "space";
    const std::vector<Utterance>& spoken = forKey[k];
    ASSERT_FALSE(spoken.empty()) << "nothing was said for key " << k + 1 << "\n" << everything;
    // Orca may read the feedback and the count line after it apart, one after the other.
    std::vector<std::string> lines;
    for (const Utterance& u : spoken) {
      EXPECT_EQ(u.punctuation, "none") << everything;
      for (const std::string& line : u.lines) {
        EXPECT_TRUE(IsWholeLine(line) && line != "space")
            << "key " << k + 1 << ": \"" << line << "\"\n"
            << everything;
        lines.push_back(line);
      }
    }
    if (!guess) {
      // gnome-terminal at times tells Orca of one insertion twice, and Orca hands the line over
      // again at once: the first copy, cut off before it makes a sound, is never heard.
      auto heard = std::count_if(spoken.begin(), spoken.end(),
                                 [](const Utterance& u) { return u.sounding >= 0; });
      EXPECT_LE(heard, 1) << "move " << k + 1 << ": the count line was heard twice\n" << everything;
      lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
      EXPECT_EQ(lines, std::vector<std::string>{"Tries: 0"}) << "move " << k + 1 << "\n"
                                                             << everything;
      // The moves 1.2 s apart leave time for the count line to be heard whole.
      if (k >= 17) {
        EXPECT_GT(spoken.back().ended, 0) << "move " << k + 1 << "\n" << everything;
      }
      continue;
    }
    int tries = static_cast<int>(handedAfter.size()) + 1;
    std::vector<std::string> feedback = {"Too High!", tries < 5 ? "Tries: " + std::to_string(tries)
                                                                : "Sorry! You lost."};
    EXPECT_EQ(lines, feedback) << "guess " << tries << "\n" << everything;
    handedAfter.push_back(spoken.front().said - keys_[k].at);
    long long nextKey = k + 1 < keys_.size() ? keys_[k + 1].at : Now();
    EXPECT_TRUE(spoken.back().ended > 0 && spoken.back().ended < nextKey)
        << "guess " << tries << " was not heard to its end before the next key\n"
        << everything;
  }
  ASSERT_EQ(handedAfter.size(), 5u);
  std::sort(handedAfter.begin(), handedAfter.end());
  EXPECT_LT(handedAfter[2], 150'000) << "median from a guess to its feedback, in µs\n"
                                     << everything;
}

// The profile added, Orca started with the player's own (Default): F12 switches to the game's
// profile and back, as the profile command tells a player. After the way back every guess
// sounds as before the way there: "space" said again, the same rate and punctuation.
TEST_P(Orca, F12SwitchesToTheGamesProfileAndBackToThePlayersOwn)
{
  Start(true, false);
  if (IsSkipped() || HasFatalFailure())
    return;
  TypeApart("i", 19, 150ms);
  // Default, the game's profile, Default: a guess in each, the switches between them.
  for (const char* key : {"space", "F12", "space", "F12", "space"})
    TypeApart(key, 1, 2s);
  // The quit once the last feedback has been heard to its end.
  TypeApart("q", 1, 4s);
  ASSERT_FALSE(HasFatalFailure());
  Finish();
  std::string everything;
  std::vector<std::vector<Utterance>> forKey = SpokenForEachKey(everything);
  ASSERT_EQ(forKey.size(), 25u);
  EXPECT_TRUE(AnySays(forKey[20], "Profile set to Guess by Ear.")) << everything;
  EXPECT_TRUE(AnySays(forKey[22], "Profile set to Default.")) << everything;
  struct Guess {
    bool echo = false; // "space" said
    const Utterance* feedback = nullptr;
  };
  std::vector<Guess> guesses;
  for (std::size_t k : {19u, 21u, 23u}) {
    Guess guess;
    for (const Utterance& u : forKey[k]) {
      guess.echo = guess.echo || Says(u, "space");
      if (!guess.feedback && Says(u, "Too High!"))
        guess.feedback = &u;
    }
    ASSERT_TRUE(guess.feedback) << "no feedback for key " << k + 1 << "\n" << everything;
    guesses.push_back(guess);
  }
  EXPECT_TRUE(guesses[0].echo) << everything;
  EXPECT_FALSE(guesses[1].echo) << everything;
  EXPECT_TRUE(guesses[2].echo) << "the game's settings stayed after the switch back\n"
                               << everything;
  EXPECT_GT(guesses[1].feedback->rate, guesses[0].feedback->rate) << everything;
  EXPECT_EQ(guesses[1].feedback->punctuation, "none") << everything;
  EXPECT_EQ(guesses[2].feedback->rate, guesses[0].feedback->rate) << everything;
  EXPECT_EQ(guesses[2].feedback->punctuation, guesses[0].feedback->punctuation) << everything;
}

INSTANTIATE_TEST_SUITE_P(InTerminal, Orca,
                         testing::Values("sakura", "gnome-terminal", "kgx", "ptyxis"),
                         [](const testing::TestParamInfo<const char*>& terminal) {
                           std::string name = terminal.param;
                           if (name == "gnome-terminal")
                             return std::string("GnomeTerminal");
                           name[0] =
                               static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
                           return name;
                         });

} // namespace
