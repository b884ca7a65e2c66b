// The one way the tests wait for something that happens elsewhere (another process, the device
// thread): look again and again, and give up at a bound, so that a fault fails the test rather
// than hanging it.
#pragma once

#include <chrono>
#include <thread>

// True as soon as `condition()` is; false when it still is not after `limit`.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10),
             std::chrono::milliseconds poll = std::chrono::milliseconds(5))
{
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}
