#include "tests/support/failures.h"

#include <cstdio>

namespace {

void OnStandardError(const std::string& what)
{
  std::fprintf(stderr, "%s\n", what.c_str());
}

FailureReport report = OnStandardError;

} // namespace

void ReportFailure(const std::string& what)
{
  report(what);
}

void ReportFailuresThrough(FailureReport through)
{
  report = through;
}
