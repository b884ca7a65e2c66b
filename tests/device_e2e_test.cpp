// The game with no sound device, and with one that stops taking sound: it plays in text, and
// the waits for the win and loss cues end.
#include "tests/shared/game_expectations.h"
#include "tests/support/alsa_devices.h"
#include "tests/support/pty_game.h"
#include "tests/support/sound_servers.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

// On a pipe, by a device name that no configuration holds: the sound layer's one line, and
// every word in text.
TEST(GameWithoutSound, TheWinAndTheLossEndInText)
{
  for (bool win : {false, true}) {
    SCOPED_TRACE(win ? "win" : "loss");
    RunningGame game = StartGame({{"AUDIODEV", "no-such-device"}}, true);
    std::string expected = instructions;
    if (win) {
      ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
      PlayToWin(game, expected);
    } else {
      SendKeys(game, losingKeys);
      expected = LossTranscript();
    }
    ExpectCleanExit(FinishGame(game));
    EXPECT_EQ(game.output, expected);
    EXPECT_EQ(game.errors, "guess-by-ear: no sound: there is no device no-such-device, which "
                           "AUDIODEV names; playing on in text (aplay -L lists the devices)\n");
  }
}

// An ALSA device whose far end stops taking sound while the game plays, as a card stuck in its
// driver or a sound server that hangs: ALSA's pulse plug-in at a private server frozen with
// SIGSTOP. Whatever the device thread calls then waits on the server, and that thread cannot be
// joined. Every ending must still end: the waits for the win and loss cues, and the shutdown
// after them or after a quit.
TEST(GameWithAStalledDevice, EveryEndingEnds)
{
  if (std::string missing = MissingPrograms(ServerKind::PulseAudio); !missing.empty())
    GTEST_SKIP() << "not installed: " << missing;
  AlsaFolder alsa;
  for (const char* ending : {"loss", "win", "quit"}) {
    SCOPED_TRACE(ending);
    std::string why;
    auto server = StartServer(ServerKind::PulseAudio, why);
    ASSERT_TRUE(server) << why;
    WriteAlsaConfig(alsa, PulsePcm("card", server->socket));
    Env env = server->clientEnv;
    for (const auto& setting : AlsaEnv(alsa, "card"))
      env.push_back(setting);
    RunningGame game = StartGame(env, true);
    ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
    // The intro plays; then the server stops while it does, and stays stopped.
    std::this_thread::sleep_for(300ms);
    FreezeServer(*server);
    std::this_thread::sleep_for(200ms);
    std::string expected = instructions;
    if (ending == std::string("win")) {
      PlayToWin(game, expected);
    } else if (ending == std::string("loss")) {
      SendKeys(game, losingKeys);
      expected = LossTranscript();
    } else {
      SendKeys(game, "iq");
      expected += CountLines(0, 2);
    }
    ASSERT_TRUE(WaitForOutput(game, expected));
    // A bound that catches a hang, not a figure: the loss's cue is given up a second past its
    // length, about 2.4 s after its text, and the win's and the quit's end at once.
    constexpr auto endsWithin = 10s;
    int status = FinishGame(game, endsWithin);
    EXPECT_NE(status, -1) << "the game had not ended " << endsWithin.count()
                          << " s after its last text";
    ExpectCleanExit(status, game);
    EXPECT_EQ(game.output, expected);
    ThawServer(*server);
  }
}

} // namespace
