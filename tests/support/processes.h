// The programs the tests and the benchmarks start, and the one registry that ends every one of
// them by its id when the test program ends, however it ends: its exit, an uncaught exception,
// a signal it catches (EndEverythingStarted), or its own death (each child is killed when the
// thread that started it ends).
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

using Env = std::vector<std::pair<std::string, std::string>>;
using Clock = std::chrono::steady_clock;

struct Program {
  std::vector<std::string> argv{}; // argv[0] is looked for on PATH when it has no slash
  Env env{};                       // the whole environment, unless `inherit`
  bool inherit = false;            // env set over this program's own environment instead
  std::string dir{};               // where it runs; empty: here
  int out = -1;                    // its standard output; -1: /dev/null
  int err = -1;                    // and its standard error
};

// Starts the program in a process group of its own, registered; -1 if it could not be forked.
// Start programs on the main thread: a child dies with the thread that started it.
pid_t StartProgram(const Program& program);

// Waits for the program at most until the deadline; its wait status, or -1 if it still runs
// (or is not ours). A program that ended is forgotten by the registry.
int WaitUntil(pid_t pid, Clock::time_point deadline);

// Waits at most `limit`; the wait status, or -1 after killing it, with its process group.
int FinishProgram(pid_t pid, std::chrono::milliseconds limit);

// Appends to `into` what the descriptor gives within `waitMs`, and whatever follows it at once;
// false once its far end has closed (or it failed), true when it merely had nothing more.
bool ReadWhatComes(int fd, std::string& into, int waitMs);

// Starts the program and waits for it, at most `limit`; its exit status, or -1 if it died of a
// signal, could not be started or had to be killed. Its standard output goes to `output` when
// given (in place of program.out), as much as came within the limit.
int RunProgram(const Program& program, std::chrono::milliseconds limit = std::chrono::seconds(60),
               std::string* output = nullptr);

// SIGKILL to the process and its group, reaped and forgotten; pid becomes -1.
void EndProgram(pid_t& pid);

// Whether our child still runs, without reaping it.
bool Alive(pid_t pid);

// A fork whose child runs our own code (and may exec, or _exit): the child in a process group
// of its own, killed when the starting thread ends; the parent has it registered. Returns as
// fork() does.
pid_t ForkRegistered();

// For children started some other way (the game in its pseudo-terminal): registered until
// forgotten, which whoever reaps them does.
void Register(pid_t pid);
void Forget(pid_t pid);

// A folder removed with everything in it when the test program ends, unless forgotten first.
void RemoveAtEnd(const std::string& dir);
void ForgetFolder(const std::string& dir);

// Ends every process registered and removes every folder, at once: for a program that catches
// a signal and then ends by it, where no destructor or exit handler runs.
void EndEverythingStarted();

// Sets the variables in this process's own environment, for a sound layer running here; an
// empty value takes the variable away, as for a program started with them.
void SetEnvHere(const Env& env);

// One word for a shell, or for the shell-like splitting fenrir does on the commands in its
// settings: in single quotes, each quote in it closed, escaped and opened again.
std::string ShellWord(const std::string& text);

// The full path of a program found on PATH as a shell would find it, or an empty string.
std::string FindOnPath(const std::string& program);

// Any process's name, state and parent, as /proc/PID/stat gives them; the name is empty when
// the process is gone. The name stands in parentheses and may hold any byte, spaces and
// parentheses too: what follows the last ')' is the state letter (R, S, T when stopped, Z when
// a zombie waits for its parent) and the parent's id.
struct ProcessState {
  std::string name;
  char state = '?';
  pid_t parent = 0;
};
ProcessState StateOf(pid_t pid);
