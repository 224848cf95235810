// Starts a worker thread; failure comes back as a value, never as an exception.
#pragma once

using WorkerProc = unsigned (*)(void *param);

// Runs proc(param) on a new detached thread. Returns false when no thread
// could be started (proc is then never called).
bool BeginWorkerThread(WorkerProc proc, void *param);
