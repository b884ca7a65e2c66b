// What the game prints on standard output while this lives, for a test to read: std::cout's
// buffer swapped for a string's, and put back however the test ends.
#pragma once

#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

struct PrintedOnCout {
  PrintedOnCout() : old(std::cout.rdbuf(out.rdbuf())) {}
  ~PrintedOnCout()
  {
    std::cout.rdbuf(old);
  }
  PrintedOnCout(const PrintedOnCout&) = delete;
  PrintedOnCout& operator=(const PrintedOnCout&) = delete;

  std::string Text() const
  {
    return out.str();
  }

  std::ostringstream out;
  std::streambuf* old;
};
