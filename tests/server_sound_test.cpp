// The sound layer alone at a real server of the test's own: what the game itself cannot ask for.
#include "audio/fsound.h"
#include "tests/recording.h"
#include "tests/sound_servers.h"
#include "tests/wait_until_silent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

TEST(SoundLayerAtAServer, ASentencePlaysItsWordsBackToBack)
{
  for (ServerKind kind : {ServerKind::PulseAudio, ServerKind::PipeWire}) {
    SCOPED_TRACE(kind == ServerKind::PulseAudio ? "PulseAudio" : "PipeWire");
    if (!MissingPrograms(kind).empty())
      continue;
    std::string why;
    auto server = StartServer(kind, why);
    ASSERT_TRUE(server) << why;
    auto recording = StartRecording(*server, why);
    ASSERT_TRUE(recording) << why;
    for (const auto& [name, value] : server->clientEnv)
      setenv(name.c_str(), value.c_str(), 1);
    unsetenv("AUDIODEV");
    setenv("ALSA_CONFIG_PATH", GBE_TEST_ALSA_CONFIG, 1);

    const std::string bank = GBE_GAME_DIR "/Numbers.fsb";
    ASSERT_TRUE(FSOUND_Init(22050, 1, 0));
    FSOUND_STREAM* stream = FSOUND_Stream_Open(bank.c_str(), 0, 0, 0);
    ASSERT_NE(stream, nullptr);
    const int fiftyNine[2] = {22, 8};
    FSOUND_Stream_SetSubStreamSentence(stream, fiftyNine, 2);
    FSOUND_Stream_Play(0, stream);
    WaitUntilSilent(std::chrono::seconds(5));
    FSOUND_Close();

    Samples joined = BankWord(bank, 22);
    Samples nine = BankWord(bank, 8);
    joined.insert(joined.end(), nine.begin(), nine.end());
    EXPECT_EQ(
        CheckHeardOnServer(*server, StopRecording(*recording), {{"fifty nine", joined, true}}), "");
  }
}

} // namespace
