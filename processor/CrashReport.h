// The crash report: when the host process meets a fatal signal (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS), the log and standard error get
// an empty line, "Kestrin> Crash detected:", the stack backtrace of the
// crashing thread and another empty line. When the log cannot be opened,
// standard error alone gets the line with the reason appended.
//
// Afterwards the handler that was installed before ours runs, or the
// signal's default action when there was none, so the host's own crash
// handling still happens. The handler only uses what is safe in a signal
// handler: the log path and the texts are prepared when it is installed, and
// the report itself is written with open and write.
#pragma once

#include <csignal>

// Installs the crash report for the whole process. Only the first call does
// anything; later calls (every new plug-in instance makes one) keep it.
void installCrashHandler();

// Puts back the handlers that were there before, for each signal where ours
// is still the one installed. Runs by itself when the library is unloaded.
void removeCrashHandler();

// The signal handler itself.
void handleCrash (int signalNumber, siginfo_t* info, void* context);
