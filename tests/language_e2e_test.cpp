// The game in the player's language: its whole text in each catalogue, the language chosen as
// every GNU program chooses it, the sound layer's lines in the same language, and English, every
// word of it, where a catalogue is missing, damaged or lacks a message.
#include "tests/shared/game_expectations.h"
#include "tests/shared/game_on_terminal_checks.h"
#include "tests/support/bytes.h"
#include "tests/support/pty_game.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

Env With(Env env, const Env& more)
{
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

GameProgram InLanguage(const char* name, const GameText& text)
{
  Env env = LanguageEnv(text);
  Env noDevice = With(env, {{"AUDIODEV", "no-such-device"}});
  return GameProgram{.name = name,
                     .start = [env] { return StartGame(env); },
                     .startWithoutADevice = [noDevice] { return StartGame(noDevice); },
                     .readyForKeys =
                         [text](RunningGame& game) {
                           return WaitForOutput(game, std::string(text.countBefore) + "0");
                         },
                     .text = text};
}

// Every terminal check, in each language the game has a catalogue for.
INSTANTIATE_TEST_SUITE_P(, GameOnTerminal,
                         testing::Values(InLanguage("German", german), InLanguage("French", french),
                                         InLanguage("Spanish", spanish)),
                         ProgramName);

struct Choice {
  Env env;
  const GameText* text; // the language the game should speak
};

// A few keys on a pipe: the instructions and the count lines in the language chosen, and not a
// word on standard error on the silent device.
void ExpectChosen(const Choice& c, const Env& more = {})
{
  std::string shown;
  for (const auto& [name, value] : c.env)
    shown += name + "=" + value + " ";
  RunningGame game = StartGame(With(c.env, more), true);
  SendKeys(game, "ikq");
  ExpectCleanExit(FinishGame(game), game);
  EXPECT_EQ(game.output, c.text->instructions + CountLines(0, 3, *c.text)) << shown;
  EXPECT_EQ(game.errors, "") << shown;
}

// In a player's locale LANGUAGE chooses; C and POSIX mean English whatever LANGUAGE says (and
// so does C.UTF-8 with Debian testing's glibc, not with Debian 12's: the C library's to say).
TEST(Language, ChosenByLanguageAsInEveryGnuProgram)
{
  if (PlayersLocales().empty())
    GTEST_SKIP() << "no locales could be made: localedef and the locales package are needed "
                    "(tools/install-deps.sh test installs them)";
  const Choice choices[] = {
      {{}, &english},
      {{{"LANG", "C"}, {"LANGUAGE", "de"}}, &english},
      {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "POSIX"}, {"LANGUAGE", "de"}}, &english},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "de"}}, &german},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "de_AT"}}, &german},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr"}}, &french},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "es_MX"}}, &spanish},
      // The first language in the list that has a catalogue.
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "it:fr:de"}}, &french},
      // No catalogue: today's English, byte for byte.
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "it"}}, &english},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "en_GB"}}, &english},
  };
  for (const Choice& c : choices)
    ExpectChosen(c, {{"LOCPATH", PlayersLocales()}});
}

// A player's own locales, made from the C library's sources (PlayersLocales), so that neither
// the machine's locales nor root are needed.
class PlayersLocale : public testing::Test {
protected:
  void SetUp() override
  {
    if (PlayersLocales().empty())
      GTEST_SKIP() << "no locales could be made: localedef and the locales package are needed "
                      "(tools/install-deps.sh test installs them)";
  }
  static Env Locales()
  {
    return {{"LOCPATH", PlayersLocales()}};
  }
};

TEST_F(PlayersLocale, ChoosesByLcAllThenLcMessagesThenLang)
{
  const Choice choices[] = {
      {{{"LANG", "de_DE.UTF-8"}}, &german},
      {{{"LANG", "en_US.UTF-8"}}, &english},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, &french},
      {{{"LC_ALL", "es_ES.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}, {"LANG", "de_DE.UTF-8"}},
       &spanish},
      // LANGUAGE comes before all of them, once the locale is not C.
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "es"}}, &spanish},
      // Numbers and the rest keep the C locale's ways: only the words change.
      {{{"LANG", "de_DE.UTF-8"}, {"LC_NUMERIC", "de_DE.UTF-8"}}, &german},
  };
  for (const Choice& c : choices)
    ExpectChosen(c, Locales());
}

// The sound layer's lines on standard error, whole sentences in the player's language: a cue
// missing, one cut short, and a bank cut short.
TEST(Language, TheSoundLayerTellsInTheSameLanguage)
{
  struct Case {
    const GameText* text;
    std::string errors;
  };
  const Case cases[] = {
      {&english, "guess-by-ear: Intro.wav is missing; that sound will not be played\n"
                 "guess-by-ear: TooHigh.wav cannot be used (it is cut short); that sound will "
                 "not be played\n"
                 "guess-by-ear: Numbers.fsb cannot be used (it is cut short); numbers will not "
                 "be spoken\n"},
      {&german, "guess-by-ear: Intro.wav fehlt; dieser Ton wird nicht abgespielt\n"
                "guess-by-ear: TooHigh.wav ist unbrauchbar (abgeschnitten); dieser Ton wird "
                "nicht abgespielt\n"
                "guess-by-ear: Numbers.fsb ist unbrauchbar (abgeschnitten); die Zahlen werden "
                "nicht angesagt\n"},
      {&french, "guess-by-ear: Intro.wav est introuvable ; ce son ne sera pas joué\n"
                "guess-by-ear: TooHigh.wav est inutilisable (tronqué) ; ce son ne sera pas joué\n"
                "guess-by-ear: Numbers.fsb est inutilisable (tronqué) ; les nombres ne seront "
                "pas prononcés\n"},
      {&spanish, "guess-by-ear: falta Intro.wav; ese sonido no se oirá\n"
                 "guess-by-ear: TooHigh.wav no se puede usar (truncado); ese sonido no se oirá\n"
                 "guess-by-ear: Numbers.fsb no se puede usar (truncado); los números no se "
                 "pronunciarán\n"},
  };
  TempFolder folder{"language-files"};
  ASSERT_FALSE(folder.path.empty()) << "no folder under /tmp";
  for (const char* f : {"TooLow.wav", "TooHigh.wav", "Congratulations.wav", "YouLost.wav"})
    fs::copy_file(fs::path(GBE_GAME_DIR) / f, folder.path / f);
  fs::resize_file(folder.path / "TooHigh.wav", 30);
  std::ofstream(folder.path / "Numbers.fsb") << "GBNK";
  for (const Case& c : cases) {
    RunningGame game = StartGame(LanguageEnv(*c.text), true, folder.path.string());
    SendKeys(game, losingKeys);
    ExpectCleanExit(FinishGame(game), game);
    EXPECT_EQ(game.output, LossTranscript(*c.text));
    EXPECT_EQ(game.errors, c.errors);
  }
}

// Without sound, one line says what was tried and what the player can do, in the player's
// language, and it is out by the first count line: a screen reader reads it at the same place
// every time. A device AUDIODEV names that is not there; no server and no ALSA default device.
TEST(Language, NoSoundSaysWhatWasTriedBeforeTheFirstCountLine)
{
  struct Case {
    const GameText* text;
    std::string noSuchDevice;
    std::string nothingAtAll;
  };
  const Case cases[] = {
      {&english,
       "guess-by-ear: no sound: there is no device nosuch, which AUDIODEV names; playing on in "
       "text (aplay -L lists the devices)\n",
       "guess-by-ear: no sound: no sound server was found, and ALSA's default device cannot be "
       "used (no such device); playing on in text (start PulseAudio or PipeWire, or name a "
       "device in AUDIODEV)\n"},
      {&german,
       "guess-by-ear: kein Ton: das Gerät nosuch, das AUDIODEV nennt, gibt es nicht; das Spiel "
       "läuft im Textmodus weiter (aplay -L listet die Geräte auf)\n",
       "guess-by-ear: kein Ton: kein Audioserver gefunden, und das Standardgerät von ALSA ist "
       "unbrauchbar (kein solches Gerät); das Spiel läuft im Textmodus weiter (starte PulseAudio "
       "oder PipeWire, oder nenne ein Gerät in AUDIODEV)\n"},
      {&french,
       "guess-by-ear: pas de son : le périphérique nosuch, que nomme AUDIODEV, n'existe pas ; le "
       "jeu continue en mode texte (aplay -L liste les périphériques)\n",
       "guess-by-ear: pas de son : aucun serveur audio trouvé, et le périphérique par défaut "
       "d'ALSA est inutilisable (aucun périphérique de ce nom) ; le jeu continue en mode texte "
       "(lance PulseAudio ou PipeWire, ou nomme un périphérique dans AUDIODEV)\n"},
      {&spanish,
       "guess-by-ear: no hay sonido: no existe el dispositivo nosuch que indica AUDIODEV; el "
       "juego sigue en modo texto (aplay -L muestra los dispositivos)\n",
       "guess-by-ear: no hay sonido: no se ha encontrado ningún servidor de sonido y el "
       "dispositivo predeterminado de ALSA no se puede usar (no existe ese dispositivo); el "
       "juego sigue en modo texto (inicia PulseAudio o PipeWire, o indica un dispositivo en "
       "AUDIODEV)\n"},
  };
  for (const Case& c : cases) {
    for (const auto& [device, line] :
         {std::pair{"nosuch", c.noSuchDevice}, std::pair{"", c.nothingAtAll}}) {
      RunningGame game = StartGame(With(LanguageEnv(*c.text), {{"AUDIODEV", device}}));
      ASSERT_TRUE(WaitForOutput(game, std::string(c.text->countBefore) + "0"));
      EXPECT_EQ(game.errors, line) << "by the first count line";
      SendKeys(game, "q");
      ExpectCleanExit(FinishGame(game), game);
      EXPECT_EQ(game.errors, line);
    }
  }
}

// A game folder of the test's own: a copy of the program, with the German catalogue beside it
// as the test makes it. The sound files stay in the build tree's game folder, where it runs.
class Catalogue : public testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_FALSE(folder_.path.empty()) << "no folder under /tmp";
    fs::copy_file(GBE_GAME_DIR "/guess-by-ear", program_);
    fs::create_directories(mo_.parent_path());
    good_ = ReadBytes(GBE_GAME_DIR "/locale/de/LC_MESSAGES/guess-by-ear.mo");
    ASSERT_GT(good_.size(), 28u) << "the build made no German catalogue";
  }
  void Write(const Bytes& bytes)
  {
    ASSERT_TRUE(WriteBytes(mo_, bytes));
  }
  // The German game's scripted loss, as the copy plays it.
  RunningGame PlayTheLoss()
  {
    StartOptions options;
    options.command = {program_.string()};
    RunningGame game = StartGame(LanguageEnv(german), true, "", options);
    SendKeys(game, losingKeys);
    ExpectCleanExit(FinishGame(game), game);
    return game;
  }
  static Bytes WithWord(Bytes bytes, std::size_t at, std::uint32_t value)
  {
    PutAt(bytes, at, value);
    return bytes;
  }
  // The good catalogue with a hash table of these slots in place of its own; each slot holds
  // one more than the number of the original it names, 0 where it is empty.
  Bytes WithHashTable(const std::vector<std::uint32_t>& slots) const
  {
    Bytes bytes = WithWord(good_, 20, static_cast<std::uint32_t>(slots.size()));
    for (std::size_t i = 0; i < slots.size(); ++i)
      bytes = WithWord(bytes, U32At(good_, 24) + 4 * i, slots[i]);
    return bytes;
  }
  // One more than the number of the original that is this message, as a hash slot names it.
  std::uint32_t Slot(const std::string& message) const
  {
    for (std::uint32_t i = 0; i < U32At(good_, 8); ++i) {
      std::size_t entry = U32At(good_, 12) + 8 * i;
      if (U32At(good_, entry) == message.size() && TagAt(good_, U32At(good_, entry + 4), message))
        return i + 1;
    }
    ADD_FAILURE() << "the catalogue has no " << message;
    return 0;
  }
  // The loss as the copy plays it with these variables.
  RunningGame PlayTheLossWith(const Env& env, const std::string& dir = "")
  {
    StartOptions options;
    options.command = {program_.string()};
    RunningGame game = StartGame(env, true, dir, options);
    SendKeys(game, losingKeys);
    FinishGame(game);
    return game;
  }

  TempFolder folder_{"catalogue"};
  fs::path program_ = folder_.path / "guess-by-ear";
  fs::path mo_ = folder_.path / "locale" / "de" / "LC_MESSAGES" / "guess-by-ear.mo";
  Bytes good_;
};

TEST_F(Catalogue, TheCopyFindsItsOwnBesideIt)
{
  Write(good_);
  EXPECT_EQ(PlayTheLoss().output, LossTranscript(german));
}

// Cut short, not a catalogue at all, or tables and strings pointing past the file's end: the C
// library would crash on the last three. The game plays on in English, every word of it.
TEST_F(Catalogue, MissingOrDamagedLeavesEveryWordInEnglish)
{
  struct Case {
    const char* what;
    bool there;
    Bytes bytes;
  };
  std::uint32_t translations = U32At(good_, 16);
  Bytes larger = good_;
  larger.resize(good_.size() + (1u << 20));
  const Case cases[] = {
      {"missing", false, {}},
      {"empty", true, {}},
      {"cut short", true, Bytes(good_.begin(), good_.begin() + 40)},
      {"not a catalogue", true, Bytes(4096, 'x')},
      {"the table of originals past the end", true, WithWord(good_, 12, 0xffffff00)},
      {"the table of translations past the end", true, WithWord(good_, 16, 0x7ffffff0)},
      {"a translation past the end", true, WithWord(good_, translations + 12, 0xffffff00)},
      // The C library's lookups never end in a hash table without an empty slot to meet: here
      // every slot names the header, so every message is looked for forever.
      {"a hash table with no empty slot", true, WithHashTable({1, 1, 1})},
      // Six slots, half of them empty: the count line's message is found at its own slot 2,
      // but the instructions' start at slot 4 and step by 3, between 4 and 1, forever.
      {"a hash table whose step never meets its empty slots", true,
       WithHashTable({0, 1, Slot("Tries: %s\n"), 0, 1, 0})},
      {"a hash table naming an original that is not there", true,
       WithHashTable({0, U32At(good_, 8) + 1, 0, 0, 0})},
      // Whole and good but for its length: one far larger than the game's messages take is not
      // read into memory at all.
      {"larger than a catalogue of the game's can be", true, larger},
  };
  for (const Case& c : cases) {
    fs::remove(mo_);
    if (c.there)
      Write(c.bytes);
    RunningGame game = PlayTheLoss();
    EXPECT_EQ(game.output, LossTranscript()) << c.what;
    EXPECT_EQ(game.errors, "") << c.what;
  }
}

// A catalogue in its place that cannot be read as a file: the game does not wait on it.
TEST_F(Catalogue, AFifoInItsPlaceIsPassedOver)
{
  ASSERT_EQ(mkfifo(mo_.c_str(), 0600), 0);
  EXPECT_EQ(PlayTheLoss().output, LossTranscript());
}

// An older catalogue that lacks messages: those are said in English, the rest in German.
TEST_F(Catalogue, AMessageItLacksIsSaidInEnglish)
{
  std::string msgfmt = FindOnPath("msgfmt");
  if (msgfmt.empty())
    GTEST_SKIP() << "msgfmt is not installed (tools/install-deps.sh play installs gettext)";
  fs::path po = folder_.path / "de.po";
  std::ofstream(po) << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                       "msgid \"Tries: %s\\n\"\nmsgstr \"Versuche: %s\\n\"\n";
  ASSERT_EQ(RunProgram({.argv = {msgfmt, "-o", mo_.string(), po.string()}, .inherit = true}), 0);
  GameText mixed = english;
  mixed.countBefore = german.countBefore;
  EXPECT_EQ(PlayTheLoss().output, LossTranscript(mixed));
}

// Names in LANGUAGE that lead out of the catalogue folder, or into it: the C library would load
// the catalogue there, which no check has seen. Here one waits there that would hang it. Each is
// passed over, and the game plays in English.
TEST_F(Catalogue, LanguagesOutsideTheFolderArePassedOver)
{
  if (PlayersLocales().empty())
    GTEST_SKIP() << "no locales could be made: localedef and the locales package are needed";
  Write(good_);
  Bytes hangs = WithHashTable({1, 1, 1});
  for (const fs::path& planted : {folder_.path / "outside", folder_.path / "locale"}) {
    fs::create_directories(planted / "LC_MESSAGES");
    ASSERT_TRUE(WriteBytes(planted / "LC_MESSAGES" / "guess-by-ear.mo", hangs));
  }
  const std::string values[] = {
      "../outside",
      "de/../../outside",
      "de/../../outside:../outside",
      ".",
      "_DE",
      "@euro",
      (folder_.path / "outside").string(),
  };
  for (const std::string& value : values) {
    RunningGame game = PlayTheLossWith(
        {{"LOCPATH", PlayersLocales()}, {"LANG", "en_US.UTF-8"}, {"LANGUAGE", value}});
    EXPECT_EQ(game.output, LossTranscript()) << value;
  }
  // A name that stays inside still chooses, beside those that do not.
  RunningGame game = PlayTheLossWith(
      {{"LOCPATH", PlayersLocales()}, {"LANG", "en_US.UTF-8"}, {"LANGUAGE", "../outside:de"}});
  EXPECT_EQ(game.output, LossTranscript(german));
}

// Without /proc the program cannot learn where it is: the catalogues are then looked for where
// they were installed, never from the working folder, where one waits here that would hang it.
TEST_F(Catalogue, WithoutProcTheWorkingFolderIsNeverTakenForTheProgramsOwn)
{
  if (PlayersLocales().empty())
    GTEST_SKIP() << "no locales could be made: localedef and the locales package are needed";
  if (geteuid() != 0 || FindOnPath("unshare").empty())
    GTEST_SKIP() << "hiding /proc needs root and unshare";
  fs::path working = folder_.path / "a" / "b" / "c";
  fs::create_directories(working);
  for (const char* f : {"Intro.wav", "TooLow.wav", "TooHigh.wav", "Congratulations.wav",
                        "YouLost.wav", "Numbers.fsb"})
    fs::copy_file(fs::path(GBE_GAME_DIR) / f, working / f);
  // Where the installed layout's folder, taken from the working folder, would lead, and beside.
  Bytes hangs = WithHashTable({1, 1, 1});
  for (const fs::path& locale : {working / GBE_LOCALE_FROM_PROGRAM, working / "locale"}) {
    fs::create_directories(locale / "de" / "LC_MESSAGES");
    ASSERT_TRUE(WriteBytes(locale / "de" / "LC_MESSAGES" / "guess-by-ear.mo", hangs));
  }
  StartOptions options;
  options.command = {FindOnPath("unshare"),
                     "--mount",
                     "--propagation",
                     "private",
                     "sh",
                     "-c",
                     "mount -t tmpfs none /proc && exec \"$0\"",
                     program_.string()};
  RunningGame game = StartGame(LanguageEnv(german), true, working.string(), options);
  SendKeys(game, losingKeys);
  FinishGame(game);
  EXPECT_EQ(game.output, LossTranscript()) << game.errors;
}

// A locale the environment names that is not installed: one line in English names it and how
// to make it, and the game plays in English, whatever else the environment chooses.
TEST(Language, ALocaleThatIsNotInstalledIsNamedAndTheGamePlaysInEnglish)
{
  if (PlayersLocales().empty())
    GTEST_SKIP() << "no locales could be made: localedef and the locales package are needed";
  struct Case {
    Env env;
    std::string named;
  };
  const Case cases[] = {
      {{{"LANG", "xx_YY.UTF-8"}}, "xx_YY.UTF-8"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "de_AT.UTF-8"}}, "de_AT.UTF-8"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "nl_NL.UTF-8"}, {"LANGUAGE", "de"}},
       "nl_NL.UTF-8"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_CTYPE", "nl_NL.UTF-8"}}, "nl_NL.UTF-8"},
      // Read aloud as far as it can be: cut, and what is not a printable character masked.
      {{{"LANG", "de_DE\x01\xff" + std::string(100, 'x')}},
       "de_DE??" + std::string(57, 'x') + "..."},
  };
  for (const Case& c : cases) {
    RunningGame game = StartGame(With(c.env, {{"LOCPATH", PlayersLocales()}}), true);
    SendKeys(game, "ikq");
    ExpectCleanExit(FinishGame(game), game);
    EXPECT_EQ(game.output, instructions + CountLines(0, 3)) << c.named;
    EXPECT_EQ(game.errors, "guess-by-ear: the locale " + c.named +
                               " is not installed, so the game plays in English; as root, make "
                               "it with dpkg-reconfigure locales (or add it to /etc/locale.gen "
                               "and run locale-gen)\n");
  }
}

} // namespace
