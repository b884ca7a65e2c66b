// The cues: short recordings played on channel 0 at fixed moments of the game.
#pragma once

inline constexpr char introCue[] = "Intro.wav";
inline constexpr char tooLowCue[] = "TooLow.wav";
inline constexpr char tooHighCue[] = "TooHigh.wav";
inline constexpr char winCue[] = "Congratulations.wav";
inline constexpr char lossCue[] = "YouLost.wav";

// The longest the feedback cues may last: each answers a guess, and the next key cuts it off.
// The shipped ones last under a second. The intro and the endings may last up to cueMaxSeconds
// (fsound.h), twice the shipped intro: the endings are waited for to their end.
inline constexpr double feedbackCueMaxSeconds = 4;

// Loads the cue into the given sample slot (0, or -1 for any free one) and starts it on
// channel 0.
void PlayCue(const char* file, int slot);

// Reads every cue and the number bank now, so that a file that cannot be used is named at the
// start, all in one go, rather than at its first play in the middle of a game.
void LoadSounds();

// Blocks until channel 0 falls silent.
void WaitForSilence();
