/*
 * Sets up a fenrir run for a test, and finds and ends the processes it leads to. The dialect read
 * from the help text picks setting names, script quoting and PTY flags together, so the same one
 * must go to WriteFenrirFiles and FenrirCommand. The two also share a directory, as the command
 * line names the settings.conf written there. Runs and FindGameBelow ask StateOf afresh at each
 * call, so their answers hold only for that moment.
 */
#include "tests/support/fenrir_session.h"

#include "tests/support/processes.h"

#include <csignal>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Whether an option is among those a --help lists ("  -x, --x11  ..."), by its first word.
bool ListsOption(const std::string& help, const std::string& option)
{
  std::size_t at = 0;
  while ((at = help.find(option, at)) != std::string::npos) {
    std::size_t lineStart = help.rfind('\n', at);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    std::size_t after = at + option.size();
    // In "  -x, --x11" the option is found at 2, which is also the line's first non-space; a
    // mention further along a line fails this test.
    bool firstWord = help.find_first_not_of(' ', lineStart) == at;
    // The character after must end the word, or "-e" would be found in a longer option such as
    // "-extra".
    if (firstWord &&
        (after == help.size() || help[after] == ',' || help[after] == ' ' || help[after] == '\n'))
      return true;
    // Searching on from behind this match keeps the loop moving forward.
    at = after;
  }
  return false;
}

// A value in fenrir's settings file, where % would start an interpolation.
std::string SettingValue(const std::string& text)
{
  // "50%" becomes "50%%", which reads back as "50%".
  std::string escaped;
  for (char c : text)
    escaped += c == '%' ? std::string("%%") : std::string(1, c);
  return escaped;
}

} // namespace

FenrirDialect DialectFromHelp(const std::string& help)
{
  FenrirDialect dialect;
  // Both tests are needed: help that lists neither option, such as an empty text, keeps the
  // default dialect and its -e.
  if (!ListsOption(help, "-e") && ListsOption(help, "-x")) {
    dialect.snakeCase = true;
    dialect.ptyMode = {"-f"};
  }
  return dialect;
}

FenrirDialect InstalledDialect(const std::string& fenrir)
{
  std::string help;
  Program helpCommand{{fenrir, "--help"}};
  helpCommand.inherit = true;
  RunProgram(helpCommand, 20s, &help);
  return DialectFromHelp(help);
}

// Both scripts are written whatever the language; it only decides which of them the settings name,
// and the voice.
void WriteFenrirFiles(const fs::path& dir, const FenrirDialect& d, const std::string& language,
                      const std::string& shell)
{
  const fs::path say = dir / "say", sayIn = dir / "say-in";
  // These paths are pasted into script text, so each is quoted to stay one word there.
  const std::string spoken = ShellWord(dir / "spoken"), voices = ShellWord(dir / "voices");
  // fenrir 2026 quotes the text for a shell: unquoted here, it is the text fenrir read.
  std::ofstream(say) << "#!/bin/sh\n"
                     << (d.snakeCase ? "eval \"set -- $1\"\n" : "") << "printf '%s\\n' \"$1\" >>"
                     << spoken << "\n";
  // The temporary stream above closed at the end of its statement, so the script is complete
  // before it becomes executable.
  fs::permissions(say, fs::perms::owner_all);
  // fenrir 2026 quotes the text alone; the voice comes as it is, and may be empty.
  std::ofstream(sayIn) << "#!/bin/sh\n"
                       << (d.snakeCase ? "eval \"set -- \\\"\\$1\\\" $2\"\n" : "")
                       << "printf '%s\\n' \"$2\" >>" << spoken << "\nprintf '%s\\n' \"$1\" >>"
                       << voices << "\nexec espeak-ng -v \"$1\" -w /dev/null -- \"$2\"\n";
  fs::permissions(sayIn, fs::perms::owner_all);

  // Stays open to the end of the function, as the snake-case dialect adds a section; closing it
  // there writes out what is buffered. Command values are quoted for the shell first and have %
  // doubled last, since the settings reader undoes its own layer before a shell sees the text.
  std::ofstream settings(dir / "settings.conf");
  settings << "[sound]\nenabled=False\n"
           << "[speech]\nenabled=True\ndriver=genericDriver\n"
           << d.Name("autoReadIncoming", "auto_read_incoming") << "=True\n"
           << d.Name("genericSpeechCommand", "generic_speech_command") << "="
           << SettingValue(language.empty()
                               ? ShellWord(say) + d.Name(" fenrirText", " fenrir_text")
                               : ShellWord(sayIn) +
                                     d.Name(" fenrirVoice fenrirText", " fenrir_voice fenrir_text"))
           << "\n"
           << "voice=" << (language.empty() ? "en-us" : language) << "\n"
           << "[keyboard]\n"
           << (d.snakeCase ? "driver=dummyDriver\n" : "")
           << d.Name("interruptOnKeyPress", "interrupt_on_key_press") << "=False\n"
           << d.Name("charEcho=False", "char_echo_mode=0") << "\n"
           << d.Name("wordEcho", "word_echo") << "=False\n"
           << "[general]\n"
           << d.Name("debugLevel", "debug_level") << "=0\n"
           << d.Name("punctuationLevel", "punctuation_level") << "=some\n"
           << d.Name("newLinePause", "new_line_pause") << "=True\n"
           << d.Name("autoSpellCheck", "auto_spell_check") << "=False\n"
           << "emoticons=True\n"
           << "shell=" << SettingValue(shell) << "\n"
           << "[remote]\ndriver=dummyDriver\n"
           << "[promote]\nenabled=False\n"
           << "[time]\nenabled=False\n";
  if (d.snakeCase)
    settings << "[screen]\ndriver=ptyDriver\n";
}

std::vector<std::string> FenrirCommand(const std::string& fenrir, const FenrirDialect& d,
                                       const fs::path& dir, const std::string& profile)
{
  std::vector<std::string> command = {fenrir};
  command.insert(command.end(), d.ptyMode.begin(), d.ptyMode.end());
  command.insert(command.end(), {"-s", (dir / "settings.conf").string()});
  // An empty profile adds no -o at all, rather than one with an empty value.
  if (!profile.empty())
    command.insert(command.end(),
                   {"-o", std::string("general#") +
                              d.Name("punctuationProfile", "punctuation_profile") + "=" + profile});
  return command;
}

bool Runs(pid_t pid)
{
  // Read once, so that name and state come from the same look; an empty name counts as gone.
  ProcessState now = StateOf(pid);
  return !now.name.empty() && now.state != 'Z' && now.state != 'X';
}

pid_t FindGameBelow(pid_t fenrir)
{
  // If /proc cannot be opened the loop has no entries, and the result is -1.
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    // Only names made wholly of digits are processes, and only those may reach std::stol.
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    auto pid = static_cast<pid_t>(std::stol(name));
    if (StateOf(pid).name != "guess-by-ear")
      continue;
    // Climbs parent by parent: with fenrir 100, strace 200 and the game 300, it sees 200, then
    // 100, and returns 300. Reaching process 1 or below means this game belongs to another run,
    // and the search goes on.
    for (pid_t up = StateOf(pid).parent; up > 1; up = StateOf(up).parent)
      if (up == fenrir)
        return pid;
  }
  return -1;
}

void EndFenrir(RunningGame& fenrir)
{
  kill(fenrir.pid, SIGTERM);
  // Looks every 10 ms, so a fenrir that ends promptly does not cost the full 3 seconds.
  for (auto deadline = Clock::now() + 3s; Runs(fenrir.pid) && Clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  // The loop also ends at the deadline, so look again; SIGKILL cannot be ignored. FinishGame comes
  // only after this, when fenrir no longer holds things up.
  if (Runs(fenrir.pid))
    kill(fenrir.pid, SIGKILL);
  FinishGame(fenrir, 10s);
}
