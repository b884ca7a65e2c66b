// Every test program links this: a step of the harness that failed fails the test it was in,
// as fatally as an assertion, since what the test meant to do next cannot be done.
#include "tests/support/failures.h"

#include <gtest/gtest.h>

namespace {

void FailTheTest(const std::string& what)
{
  FAIL() << what;
}

[[maybe_unused]] const bool reported = (ReportFailuresThrough(FailTheTest), true);

} // namespace
