// The game as a blind player hears it through a real screen reader: Debian's fenrir in its PTY
// mode runs the game, and its speech goes to a command of ours that writes each utterance on a
// line of its own. A home and a settings file of the test's own keep the player's fenrir
// settings out of it. The game's own sound goes to a private PulseAudio: played in real time, so
// that the last cue holds the game's end back as long as on a player's machine, while fenrir
// reads the last lines.
#include "tests/support/fenrir_session.h"
#include "tests/support/pty_game.h"
#include "tests/support/sound_servers.h"
#include "tests/support/temp_folder.h"
#include "tests/support/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A message's line, without the line ends around it.
std::string Line(const std::string& message)
{
  std::size_t first = message.find_first_not_of('\n');
  std::size_t last = message.find_last_not_of('\n');
  return first == std::string::npos ? "" : message.substr(first, last - first + 1);
}

// fenrir 1.9.5's help and 2026's, as they list their options.
TEST(FenrirDialect, ChosenByTheOptionsItsHelpLists)
{
  const std::string old =
      "usage: fenrir [-h] [-s SETTING-FILE] [-o SECTION#SETTING=VALUE;..] [-d] [-p]\n"
      "              [-e] [-E]\n\noptions:\n"
      "  -h, --help            show this help message and exit\n"
      "  -e, --emulated-pty    Use PTY emulation and escape sequences for input\n"
      "  -E, --emulated-evdev  Use PTY emulation and evdev for input (single\n";
  const std::string now =
      "usage: fenrir [-h] [-v] [-f] [-s SETTING-FILE] [-o SECTION#SETTING=VALUE;..]\n"
      "              [-d] [-p] [-x] [--x11-window-id WINDOWID] [-F] [-i SCREEN]\n"
      "\noptions:\n"
      "  -f, --foreground      Run Fenrir in the foreground (default: run as daemon)\n"
      "  -x, --x11             Use PTY emulation with X11 keyboard input scoped to\n"
      "  --x11-window-id WINDOWID\n"
      "                        X11 window id to use for --x11 terminal mode\n";
  EXPECT_FALSE(DialectFromHelp(old).snakeCase);
  EXPECT_EQ(DialectFromHelp(old).ptyMode, std::vector<std::string>{"-e"});
  EXPECT_TRUE(DialectFromHelp(now).snakeCase);
  EXPECT_EQ(DialectFromHelp(now).ptyMode, std::vector<std::string>{"-f"});
  // A help that cannot be read: fenrir's older, longer-lived form.
  EXPECT_FALSE(DialectFromHelp("").snakeCase);
}

// An utterance as a listener hears it: spaces collapsed, and the pauses fenrir makes of line
// ends (" , ") dropped where nothing follows or comes before them.
std::string Heard(const std::string& utterance)
{
  std::string collapsed;
  for (char c : utterance) {
    bool space = c == ' ' || c == '\t';
    if (space && (collapsed.empty() || collapsed.back() == ' '))
      continue;
    collapsed += space ? ' ' : c;
  }
  std::size_t first = collapsed.find_first_not_of(", ");
  if (first == std::string::npos)
    return "";
  return collapsed.substr(first, collapsed.find_last_not_of(", ") - first + 1);
}

class ScreenReader : public testing::Test {
protected:
  void SetUp() override
  {
    fenrir_ = FindOnPath("fenrir");
    if (fenrir_.empty())
      GTEST_SKIP() << "fenrir is not installed (tools/install-deps.sh test installs it)";
    ASSERT_FALSE(dir_.empty()) << "no folder under /tmp";
    fs::create_directory(dir_ / "home");
    spoken_ = dir_ / "spoken";
    if (std::string missing = MissingPrograms(ServerKind::PulseAudio); !missing.empty())
      GTEST_SKIP() << "not installed: " << missing;
    std::string why;
    server_ = StartServer(ServerKind::PulseAudio, why);
    ASSERT_TRUE(server_) << why;

    fenrirDialect_ = InstalledDialect(fenrir_);
    // In another language, a real voice of espeak-ng's says each utterance, and the voice it
    // was said in is logged beside it (fenrir_session.h).
    voices_ = dir_ / "voices";
  }

  void TearDown() override
  {
    // A test that stopped half-way leaves fenrir running: end it, and the game with it.
    if (game_.waiter > 0 && !finished_)
      EndFenrirHere();
    if (gamePid_ > 0 && Runs(gamePid_))
      kill(gamePid_, SIGKILL);
  }

  // Starts fenrir with the game as its shell, with the game's profile or with fenrir's own,
  // and waits until it has spoken the first screen. With `slowWrites`, the game runs under
  // strace, which holds it up at every system call: the pieces of a message written in pieces
  // then reach fenrir apart, as they do on a busy machine.
  void Start(bool withProfile, bool slowWrites = false)
  {
    if (*text_.language != '\0') {
      std::string espeak = FindOnPath("espeak-ng");
      if (espeak.empty() || RunProgram({.argv = {espeak, "-v", text_.language, "-q", "x"}}) != 0)
        GTEST_SKIP() << "espeak-ng, with its voice " << text_.language
                     << ", is not installed (tools/install-deps.sh test installs it)";
    }
    std::string shell = ShellWord(GBE_GAME_DIR "/guess-by-ear");
    Env env = server_->clientEnv;
    env.push_back({"AUDIODEV", ""});
    for (const auto& setting : LanguageEnv(text_))
      env.push_back(setting);
    env.push_back({"HOME", (dir_ / "home").string()});
    // fenrir says goodbye in the player's language where its catalogues have it (fenrir 2026
    // has German), as Python's gettext finds it for fenrir.
    goodbye_ = "Quit Fenrir";
    if (std::string python = FindOnPath("python3"); !python.empty()) {
      std::string said;
      if (RunProgram({.argv = {python, "-c",
                               "import gettext; print(gettext.translation('fenrir', "
                               "fallback=True).gettext('Quit Fenrir'), end='')"},
                      .env = LanguageEnv(text_)},
                     20s, &said) == 0 &&
          !said.empty())
        goodbye_ = said;
    }
    if (slowWrites) {
      std::string strace = FindOnPath("strace");
      if (strace.empty())
        GTEST_SKIP() << "strace is not installed (tools/install-deps.sh test installs it)";
      shell = ShellWord(strace) + " -qq -o /dev/null -e trace=write " + shell;
      // LeakSanitizer cannot work under a tracer; the other tests look for leaks.
      const char* asan = std::getenv("ASAN_OPTIONS");
      env.push_back({"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"});
    }
    WriteFenrirFiles(dir_, fenrirDialect_, text_.language, shell);
    StartOptions options;
    options.command =
        FenrirCommand(fenrir_, fenrirDialect_, dir_, withProfile ? GBE_FENRIR_PROFILE : "");
    // Tall enough that the screen never scrolls: fenrir says nothing for a screen that looks
    // the same after a scroll, and every key must bring an utterance here.
    options.rows = 200;
    options.columns = 80;
    game_ = StartGame(env, false, "", options);
    ASSERT_TRUE(WaitForOutput(game_, std::string(text_.countBefore) + "0", 0, 20s))
        << game_.output << game_.errors;
    for (auto deadline = Clock::now() + 5s; gamePid_ <= 0 && Clock::now() < deadline;
         std::this_thread::sleep_for(10ms))
      gamePid_ = FindGameBelow(game_.pid);
    ASSERT_GT(gamePid_, 0) << "the game is not among fenrir's processes";
    // The instructions' second line, as fenrir may say it apart from the first.
    std::string instructions = text_.instructions;
    std::string secondLine = instructions.substr(instructions.find('\n') + 1);
    secondLine.pop_back();
    ASSERT_TRUE(WaitForSpeech([secondLine](const std::vector<std::string>& lines) {
      return std::ranges::any_of(lines, [&](const std::string& line) {
        return line.find(secondLine) != std::string::npos;
      });
    })) << "fenrir never read the instructions";
    // The count line may come as an utterance of its own, a moment later.
    std::size_t seen = 0;
    auto quietSince = Clock::now();
    for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
      std::size_t now = Lines(ReadText(spoken_)).size();
      if (now != seen) {
        seen = now;
        quietSince = Clock::now();
      } else if (Clock::now() - quietSince > 500ms) {
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    startLines_ = seen;
  }

  template <typename Condition> bool WaitForSpeech(const Condition& condition)
  {
    for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
      if (condition(Lines(ReadText(spoken_))))
        return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Types one key once fenrir has spoken for every key before it, and waits until the game
  // has answered it and fenrir has said something for it. `accepted` lists what may be heard
  // for it, each a list of utterances. Returns what the game printed.
  std::string Press(char key, std::vector<std::vector<std::string>> accepted)
  {
    if (broken_)
      return "";
    std::size_t from = game_.output.size();
    std::size_t before = Lines(ReadText(spoken_)).size();
    pressed_.push_back({key, before, std::move(accepted)});
    SendKeys(game_, std::string(1, key));
    // The count line, or the loss or the win message after the last guess; or the game's end,
    // since fenrir may end before it hands on the game's last line.
    auto answered = [&] {
      return game_.output.find(text_.countBefore, from) != std::string::npos ||
             game_.output.find(Line(text_.loss), from) != std::string::npos ||
             game_.output.find(text_.win, from) != std::string::npos ||
             (gamePid_ > 0 && !Runs(gamePid_));
    };
    for (auto deadline = Clock::now() + 10s; !answered() && Clock::now() < deadline;)
      WaitForOutput(game_, "!", game_.output.size(), 20ms);
    if (!answered()) {
      ADD_FAILURE() << "the game did not answer key " << pressed_.size() << ": " << game_.output;
      broken_ = true;
    }
    // The win's line has no line end, and the game ends right after it.
    if (game_.output.find(text_.win, from) != std::string::npos)
      return game_.output.substr(from);
    // A feedback line and the line after it are two messages, and fenrir may read them apart
    // on a busy machine: then wait for the second one too.
    bool complete = WaitForSpeech([this, before](const std::vector<std::string>& lines) {
      if (lines.size() <= before)
        return false;
      std::string first = Heard(lines[before]);
      return lines.size() > before + 1 ||
             (first != Line(text_.tooLow) && first != Line(text_.tooHigh));
    });
    if (!complete) {
      ADD_FAILURE() << "fenrir said nothing, or only part, for key " << pressed_.size();
      broken_ = true;
    }
    return game_.output.substr(from);
  }

  void EndFenrirHere()
  {
    EndFenrir(game_);
    finished_ = true;
  }

  // Once the game has ended and fenrir has said all it had to, fenrir is ended here: the test
  // does not count on fenrir's own end (see EndFenrir). Then each key must have been heard as
  // one of the ways accepted for it; fenrir's own goodbye at the end is left out.
  void FinishAndCheck()
  {
    for (auto deadline = Clock::now() + 30s; Runs(gamePid_) && Clock::now() < deadline;)
      std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(Runs(gamePid_)) << "the game did not end";
    // fenrir reads the last screen after the game has ended: wait until it has been quiet a
    // while.
    std::size_t seen = Lines(ReadText(spoken_)).size();
    auto quietSince = Clock::now();
    for (auto deadline = Clock::now() + 10s;
         Clock::now() - quietSince < 1s && Clock::now() < deadline;) {
      std::this_thread::sleep_for(20ms);
      if (std::size_t now = Lines(ReadText(spoken_)).size(); now != seen) {
        seen = now;
        quietSince = Clock::now();
      }
    }
    EndFenrirHere();
    EXPECT_FALSE(Runs(game_.pid)) << "fenrir is still running";
    std::vector<std::string> lines = Lines(ReadText(spoken_)), heard;
    for (const std::string& line : lines)
      heard.push_back(Heard(line));
    if (!heard.empty() && (heard.back() == "Quit Fenrir" || heard.back() == goodbye_))
      heard.pop_back();
    std::string all;
    for (std::size_t i = startLines_; i < heard.size(); ++i)
      all += "[" + heard[i] + "]\n";
    for (std::size_t k = 0; k < pressed_.size(); ++k) {
      const Pressed& p = pressed_[k];
      std::size_t end = k + 1 < pressed_.size() ? pressed_[k + 1].spokenBefore : heard.size();
      std::vector<std::string> forKey(heard.begin() + static_cast<long>(p.spokenBefore),
                                      heard.begin() + static_cast<long>(end));
      bool ok = p.accepted.empty(); // nothing is asked of the win's last line
      for (const auto& way : p.accepted)
        ok = ok || forKey == way;
      if (!ok) {
        std::string said, wanted;
        for (const std::string& u : forKey)
          said += "[" + u + "]";
        for (const auto& way : p.accepted) {
          wanted += "\n  ";
          for (const std::string& u : way)
            wanted += "[" + u + "]";
        }
        ADD_FAILURE() << "key " << k + 1 << " ('" << p.key << "') was heard as " << said
                      << "; accepted:" << wanted << "\neverything heard:\n"
                      << all;
        return;
      }
      // Together, the feedback and its count are one utterance.
      if (p.accepted.size() > 1 && forKey.size() == 1 &&
          forKey.front().find(Line(text_.countBefore).substr(0, 4)) != std::string::npos)
        ++guessesHeardWithTheirCount_;
    }
  }

  struct Pressed {
    char key;
    std::size_t spokenBefore; // utterances logged before the key
    std::vector<std::vector<std::string>> accepted;
  };

  GameText text_ = english; // the language the game is started in
  std::string fenrir_;
  FenrirDialect fenrirDialect_;
  std::string goodbye_; // what fenrir says as it ends, in its language
  std::unique_ptr<SoundServer> server_;
  TempFolder temp_{"fenrir"};
  const fs::path& dir_ = temp_.path;
  fs::path spoken_, voices_;
  bool broken_ = false; // a key went unanswered: the keys after it are not typed
  bool finished_ = false;
  RunningGame game_;
  pid_t gamePid_ = -1; // not ours to wait for: fenrir's, or strace's under fenrir
  std::size_t startLines_ = 0;
  std::vector<Pressed> pressed_;
  int guessesHeardWithTheirCount_ = 0;
};

// What fenrir should say for a count line.
std::string Count(int tries, bool withProfile, const GameText& text = english)
{
  return withProfile ? "" : Heard(text.countBefore + std::to_string(tries));
}

// A feedback line followed by the count line: best heard together, with the count; fenrir
// may also read the two lines apart, and then says each one whole. With the profile, the
// count's word loses its colon.
std::vector<std::vector<std::string>> Feedback(const std::string& line, int tries, bool withProfile,
                                               const GameText& text = english)
{
  std::string word = Line(text.countBefore);
  word = Heard(word.substr(0, word.rfind(':')));
  std::string together = withProfile ? line + ", " + word + " " + std::to_string(tries)
                                     : line + " , " + Count(tries, false, text);
  return {{together}, {line, Count(tries, withProfile, text)}};
}

struct Setting {
  bool withProfile;
  bool slowWrites;
  const char* name;
  const GameText* text = &english; // the language the game and fenrir's voice speak
};

void PrintTo(const Setting& setting, std::ostream* os)
{
  *os << setting.name;
}

class ScreenReaderGame : public ScreenReader, public testing::WithParamInterface<Setting> {};

// Steps back and forth, then up to twenty and five guesses of it: always too high, so a loss.
// Forty-four keys, enough that a line heard in pieces one key in six would show.
TEST_P(ScreenReaderGame, EveryLineIsSpokenWholeWithItsCount)
{
  const bool withProfile = GetParam().withProfile;
  const GameText& text = *GetParam().text;
  text_ = text;
  Start(withProfile, GetParam().slowWrites);
  if (IsSkipped() || HasFatalFailure())
    return;
  const std::vector<std::vector<std::string>> move = {{Count(0, withProfile, text)}};
  for (int i = 0; i < 10; ++i) {
    Press('i', move);
    Press('k', move);
  }
  for (int n = 2; n <= 20; ++n)
    Press('i', move);
  const std::string tooHigh = Line(text.tooHigh), loss = Line(text.loss);
  for (int tries = 1; tries < 5; ++tries)
    Press(' ', Feedback(tooHigh, tries, withProfile, text));
  Press(' ', {{tooHigh + " , " + loss}, {tooHigh, loss}});
  FinishAndCheck();
  // Every utterance in the game's language was said by espeak-ng's voice for it.
  if (*text.language != '\0') {
    std::vector<std::string> voices = Lines(ReadText(voices_));
    EXPECT_FALSE(voices.empty()) << "espeak-ng said nothing";
    for (const std::string& voice : voices)
      EXPECT_EQ(voice, text.language);
  }
  // That the profile keeps the count after a guess shows whenever fenrir reads the feedback
  // and the count line together, as it does unless the machine is very busy.
  if (withProfile && !GetParam().slowWrites) {
    EXPECT_GT(guessesHeardWithTheirCount_, 0) << "no guess was heard with its count";
  }
}

INSTANTIATE_TEST_SUITE_P(
    , ScreenReaderGame,
    testing::Values(Setting{false, false, "WithFenrirsOwn"},
                    Setting{true, false, "WithTheGamesProfile"},
                    Setting{false, true, "WithFenrirsOwnAndSlowWrites"},
                    Setting{true, true, "WithTheGamesProfileAndSlowWrites"},
                    Setting{false, false, "InGermanWithFenrirsOwn", &german},
                    Setting{true, false, "InGermanWithTheGamesProfile", &german}),
    [](const testing::TestParamInfo<Setting>& setting) { return std::string(setting.param.name); });

// A search to a win hears "Too Low!" as well as "Too High!", each with its count, and nothing
// for the moves in between.
TEST_F(ScreenReader, WithTheGamesProfileASearchHearsOnlyItsGuesses)
{
  Start(true);
  if (HasFatalFailure())
    return;
  unsigned low = 1, high = 20, at = 1;
  for (int tries = 0; tries < 5; ++tries) {
    unsigned pick = (low + high) / 2;
    while (at != pick) {
      Press(pick > at ? 'i' : 'k', {{Count(tries, true)}});
      at = pick > at ? at + 1 : at - 1;
    }
    // What is to be heard follows from what the game answers.
    std::string answer = Press(' ', {});
    if (answer.find("Too Low!") != std::string::npos) {
      low = pick + 1;
      pressed_.back().accepted = Feedback("Too Low!", tries + 1, true);
    } else if (answer.find("Too High!") != std::string::npos) {
      high = pick - 1;
      pressed_.back().accepted = Feedback("Too High!", tries + 1, true);
    } else {
      // What fenrir makes of the win's line, printed with no line end as the game ends, is
      // its own affair, and fenrir may end before it hands the line on: a guess neither low
      // nor high that ended the game is the win.
      ASSERT_TRUE(answer.find("Congratulations! You guessed it!") != std::string::npos ||
                  !Runs(gamePid_))
          << answer;
      break;
    }
  }
  FinishAndCheck();
}

} // namespace
