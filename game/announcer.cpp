/*
 * Speaks the numbers 1 to 59 from a bank of recorded words, playing one substream or chaining two
 * as a sentence.
 */
#include "game/announcer.h"

#include "audio/core/fsound.h"

namespace {

// Bank layout: one to nineteen at 0..18, then twenty, thirty, forty and fifty at 19..22.
constexpr int twentyIndex = 19;

FSOUND_STREAM* OpenBank()
{
  return FSOUND_Stream_Open(bankFile, 0, 0, 0);
}

void PlayWord(int index)
{
  FSOUND_STREAM* stream = OpenBank();
  FSOUND_Stream_SetSubStream(stream, index);
  FSOUND_Stream_Play(0, stream);
}

} // namespace

// Zero would give -1, so SayTens returns on round tens before calling this.
int DigitIndex(std::uint16_t d)
{
  return d - 1;
}

void SayNumber(std::uint16_t n)
{
  if (n >= 1 && n <= 9)
    PlayWord(n - 1);
  else if (n >= 10 && n <= 19)
    SayTeen(n);
  else
    SayTens(n);
}

void SayTeen(std::uint16_t n)
{
  PlayWord(n - 1);
}

void SayTens(std::uint16_t n)
{
  // SayNumber also sends 0 here, which stays silent just as 60 and above do.
  if (n < 20 || n > 59)
    return;
  // 42 gives 19 + (4 - 2) = 21, the slot of forty.
  int tensWord = twentyIndex + (n / 10 - 2);
  auto unit = static_cast<std::uint16_t>(n % 10);
  if (unit == 0) {
    PlayWord(tensWord);
    return;
  }
  FSOUND_STREAM* stream = OpenBank();
  int sentence[2] = {-1, -1};
  sentence[0] = tensWord;
  sentence[1] = DigitIndex(unit);
  // One stream plays both slots in order, 21 then 1 for 42.
  FSOUND_Stream_SetSubStreamSentence(stream, sentence, 2);
  FSOUND_Stream_Play(0, stream);
}
