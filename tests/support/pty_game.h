// Runs the real game as a player would: in a pseudo-terminal of its own, or on a pipe.
#pragma once

#include "tests/support/processes.h"
#include "tests/support/recording.h"

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <utility>
#include <vector>

// What the game prints, in one language: English as written in the game, or one of its
// catalogues (po/), byte for byte.
// Constant, so that a test's own constants may be made from them in any order.
struct GameText {
  const char* language; // as LANGUAGE names it; empty for English
  const char* locale;   // a player's locale in that language
  const char* instructions;
  const char* countBefore; // the count line: this, the count, this
  const char* countAfter;
  const char* tooLow;
  const char* tooHigh;
  const char* loss;
  const char* win;
  const char* noSound; // how the sound layer's line begins when there is no device
};
inline constexpr GameText english = {
    "",
    "en_US.UTF-8",
    "Please press the keys i and k to navigate among the numbers.\n"
    "You have 5 tries to guess the number.\n",
    "Tries: ",
    "\n",
    "\nToo Low!\n",
    "\nToo High!\n",
    "Sorry! You lost.\n",
    "Congratulations! You guessed it!",
    "guess-by-ear: no sound"};
inline constexpr GameText german = {
    "de",
    "de_DE.UTF-8",
    "Drücke die Tasten i und k, um dich zwischen den Zahlen zu bewegen.\n"
    "Du hast 5 Versuche, um die Zahl zu erraten.\n",
    "Versuche: ",
    "\n",
    "\nZu niedrig!\n",
    "\nZu hoch!\n",
    "Schade, du hast verloren.\n",
    "Glückwunsch! Du hast es erraten!",
    "guess-by-ear: kein Ton"};
inline constexpr GameText french = {
    "fr",
    "fr_FR.UTF-8",
    "Appuie sur les touches i et k pour te déplacer parmi les nombres.\n"
    "Tu as 5 essais pour deviner le nombre.\n",
    "Essais : ",
    "\n",
    "\nTrop petit !\n",
    "\nTrop grand !\n",
    "Dommage, tu as perdu.\n",
    "Bravo ! Tu as trouvé !",
    "guess-by-ear: pas de son"};
inline constexpr GameText spanish = {"es",
                                     "es_ES.UTF-8",
                                     "Pulsa las teclas i y k para moverte entre los números.\n"
                                     "Tienes 5 intentos para adivinar el número.\n",
                                     "Intentos: ",
                                     "\n",
                                     "\n¡Demasiado bajo!\n",
                                     "\n¡Demasiado alto!\n",
                                     "Lo siento, has perdido.\n",
                                     "¡Enhorabuena! ¡Lo has adivinado!",
                                     "guess-by-ear: no hay sonido"};

// The folder (LOCPATH) of a player's German, French, Spanish and US English locales, made from
// the C library's sources once for the build tree, so that neither the machine's locales nor
// root are needed; empty when the locales package is missing.
std::string PlayersLocales();

// The environment that chooses the text's language as a player would, in a locale of
// PlayersLocales; nothing for English.
Env LanguageEnv(const GameText& text);

struct RunningGame {
  pid_t pid = -1;    // the game itself, for signals
  pid_t waiter = -1; // the process whose end FinishGame reports: the game, or the stand-in shell
  int master = -1;   // what the player types and reads; -1 when the game runs on a pipe
  int terminal = -1; // the game's terminal, kept open here so its settings can be read
  int input = -1;    // the write end of the pipe the game reads on a pipe
  termios before{};  // the terminal's settings before the game started
  termios after{};   // and after it ended
  std::string output;
  std::string errors;
  std::string typedAhead; // keys still waiting in the terminal after the game ended
  Clock::time_point lastKeyAt;
  int errorFd = -1;
  bool crlf = false; // line ends arrive as CR LF, from a terminal or from the program itself
  // The Linux game on a terminal ends the win's line, which has no line end of its own, so that
  // the shell's prompt stands alone.
  bool winEndsLine = false;
};

struct StartOptions {
  uid_t user = 0; // run the game as this user; 0 runs it as we are
  // Another program than the Linux game, such as the Windows one under wine: the program and
  // its arguments.
  std::vector<std::string> command;
  // Output on a pipe while the keys still come from the terminal, so that a console emulator
  // between the program and the terminal (wine's) cannot redraw what the program wrote.
  bool outputOnPipe = false;
  bool crlf = false; // the program writes its line ends as CR LF
  // The terminal's size, for a program that draws on it; 0 leaves the pseudo-terminal's own.
  unsigned short rows = 0;
  unsigned short columns = 0;
  // Let the game leave a core when a signal ends it, for a test of its crashes; give it a
  // folder of the test's own to run in, where the core is written.
  bool keepCore = false;
  // The keys on a pipe while the game's output goes to its terminal.
  bool keysOnPipe = false;
  // The game's standard error on its terminal too, rather than on a pipe of its own.
  bool errorsOnTerminal = false;
  // The terminal is not the game's controlling terminal (as after `setsid -w`): the game runs
  // on it as a plain process, not as a job, and no key sends it a signal.
  bool controllingTerminal = true;
  // Standard input (and with it the terminal's other descriptors) set O_NONBLOCK, as a launcher
  // may leave it.
  bool nonBlockingInput = false;
};

// Starts the game in the given folder on ALSA's silent `null` device, in an ALSA configuration
// that holds nothing else, with a runtime folder of its own and no sound server to reach, unless
// env says otherwise (AUDIODEV, ALSA_CONFIG_PATH, PULSE_SERVER, XDG_RUNTIME_DIR); a variable
// given an empty value is taken away. The variables that choose a language are taken away too
// unless env gives them, so that the game speaks English whatever the tester's own locale.
// In a pseudo-terminal the game runs as a job under a stand-in for the shell, which made it the
// terminal's foreground process group, so that job control (Ctrl-Z) works as it does for a
// player; the stand-in ends as the game ended, exit status or signal.
RunningGame StartGame(const Env& env = {}, bool onPipe = false, const std::string& dir = "",
                      const StartOptions& options = {});

void SendKeys(RunningGame& game, const std::string& keys);

// Reads output until it contains `text` (counted from byte `from`); false on timeout or exit.
bool WaitForOutput(RunningGame& game, const std::string& text, std::size_t from = 0,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Types one key, waits for the count line it brings, then lets the given time pass.
void Press(RunningGame& game, char key, std::chrono::milliseconds thenWait);

// Presses i, i and k, then i up to twenty, some quickly enough to cut the word before off and
// some with a pause to hear a word whole; returns the sounds that should have been heard since
// the game started, the intro first. `untilHeard`, when given, is called with the intro before
// the first key and with each word after its key, and returns once the device has it: on a busy
// machine a word can take longer than the pause to reach a paced device, and one cut off before
// it had begun would never be heard at all.
std::vector<Heard> StepThroughTheNumbers(RunningGame& game, const std::string& gameDir,
                                         const std::function<void(const Heard&)>& untilHeard = {});

// Closes the player's side of a pipe, as at the end of a script.
void CloseInput(RunningGame& game);

// Waits for the game to end and returns its wait status; reads all of its output on the way,
// and what was left unread in its terminal. Kills it and returns -1 if it has not ended in time.
int FinishGame(RunningGame& game, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The game's terminal settings now; only while the game runs, since after FinishGame the
// terminal is hung up.
termios TerminalSettings(const RunningGame& game);
bool SameSettings(const termios& a, const termios& b);

// What the game prints, with line ends as a terminal with output processing shows them.
std::string OnTerminal(const std::string& text);

// Plays to a win, searching on the feedback like a player, and adds to expectedOutput what the
// game should have printed on the way. The game must be waiting for its first key.
void PlayToWin(RunningGame& game, std::string& expectedOutput,
               std::chrono::milliseconds pauseAfterMove = std::chrono::milliseconds(0),
               const GameText& text = english);

extern const std::string instructions;

// `times` count lines showing `count` wrong guesses.
std::string CountLines(int count, int times, const GameText& text = english);

// Nineteen steps up to twenty, then five guesses of it: always too high, so always a loss.
extern const std::string losingKeys;
// What the game prints for losingKeys, as written (before a terminal's line-end processing).
std::string LossTranscript(const GameText& text = english);

// What a running process holds: its memory from /proc/PID/status, in KiB, and what each of its
// open file descriptors refers to.
struct ProcessUse {
  long rssKb = -1; // VmRSS: resident now
  long hwmKb = -1; // VmHWM: the most it has ever been
  std::vector<std::string> openFiles;
};
ProcessUse MeasureProcess(pid_t pid);

// `count` keys up through every number and down again, with a key that does nothing between
// rounds: every word is played, and nothing is ever guessed.
std::string LongSessionKeys(std::size_t count);

// Sends keys in batches, each one waited for by its count lines, and measures the game after
// every batch. None of the keys may end the game or make a guess.
std::vector<ProcessUse> PlayLongSession(RunningGame& game, const std::string& keys,
                                        std::size_t batch);
