// Orderly process stop: at-exit hooks run exactly once, in registration
// order, by whichever comes first of a termination signal (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT), the end of gRPC serving, or the entry point leaving.
// The same watcher reopens the log file on SIGUSR1.
//
// (The namespace is "exiting" because POSIX already owns ::shutdown.)
//
// Thread safety: Exit, WaitExit and ShuttingDown may be called from any
// thread. AtExit is called only during start-up, from the entry point's
// thread.
#pragma once

#include <functional>

namespace exiting {

// Blocks the four signals and SIGUSR1 in the calling thread (call it first
// in main, before other threads exist, so that every later thread inherits
// the mask), ignores SIGPIPE and SIGUSR2, and starts the signal watcher. It
// handles the first of the four only: it logs "Получен сигнал: %d, %s" at
// error level under "Main" and runs Exit; later ones are taken and dropped.
// Every SIGUSR1 opens the log file again (logger::ReopenFile) and logs
// "Файл журнала открыт заново: <path>". Calling Init again does nothing.
void Init();

// Appends a hook. A hook added after a run was claimed is never run.
void AtExit(std::function<void()> hook);

// Runs the hooks unless a run was already claimed; returns at once if so.
void Exit();

// Returns when a run of the hooks has finished.
void WaitExit();

// True once a run of the hooks has been claimed.
bool ShuttingDown();

}  // namespace exiting
