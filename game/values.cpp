/*
 * Holds the starting state shared by main, HandleKey and the judge.
 */
#include "game/game.h"

std::uint16_t tries = 0;
std::uint16_t selection = 1;
bool rngSeeded = false;
