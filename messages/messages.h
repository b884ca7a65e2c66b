// What the game and its sound layer say to the player, in the player's language: GNU gettext's
// catalogues, chosen by LANGUAGE, LC_ALL, LC_MESSAGES and LANG as every GNU program chooses
// them. Where no catalogue has a message, it is said as written, in English.
#pragma once

#include <initializer_list>
#include <string>

// Chooses the player's language for every message after it. Only the messages and the
// characters they are written in follow the player's locale: numbers and everything else the
// game and its libraries read or write stay as they are in the C locale.
void ChooseLanguage();

// The message in the player's language.
const char* Translate(const char* message);

// The message with its %s, or %1$s and on, filled in with the words given, in that order. A
// translation that asks for more than is given gets nothing there, and a stray % stays as it
// is: a damaged catalogue cannot make the game read past what it was given.
std::string Fill(const char* message, std::initializer_list<std::string> words);
