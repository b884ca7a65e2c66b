// Every core kept busy, for the figures of a loaded machine.
#pragma once

#include "tests/support/processes.h"

#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

// One spinning process a core; each ends by itself after `seconds`, whatever happens to the
// benchmark that started it.
inline void StartBusy(std::vector<pid_t>& busy, unsigned seconds)
{
  for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i) {
    pid_t p = ForkRegistered();
    if (p == 0) {
      alarm(seconds);
      volatile unsigned long spins = 0;
      for (;;)
        spins = spins + 1;
    }
    if (p > 0)
      busy.push_back(p);
  }
}

inline void StopBusy(std::vector<pid_t>& busy)
{
  for (pid_t& p : busy)
    EndProgram(p);
  busy.clear();
}
