// How the harness tells of a step of its own that failed, such as a pipe it could not make or
// keys it could not send: on standard error, which is what a benchmark wants, unless a program
// reports them some other way. A test program makes each a failure of the test it was in
// (tests/shared/failures_in_tests.cpp), so that the harness itself needs no GoogleTest.
#pragma once

#include <string>

void ReportFailure(const std::string& what);

using FailureReport = void (*)(const std::string& what);
void ReportFailuresThrough(FailureReport report);
