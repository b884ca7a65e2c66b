/*
 * Sends each failure message through one replaceable function pointer, which points at a printer
 * to standard error until changed.
 */
#include "tests/support/failures.h"

#include <cstdio>

namespace {

void OnStandardError(const std::string& what)
{
  std::fprintf(stderr, "%s\n", what.c_str());
}

FailureReport reportTo = OnStandardError;

} // namespace

void ReportFailure(const std::string& what)
{
  reportTo(what);
}

void ReportFailuresThrough(FailureReport report)
{
  reportTo = report;
}
