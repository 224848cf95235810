#include "WorkerThread.h"

#include <new>

#include <pthread.h>

namespace {

struct WorkerStart {
    WorkerProc proc;
    void *param;
};

void *RunWorker(void *arg)
{
    const WorkerStart start = *static_cast<WorkerStart *>(arg);
    delete static_cast<WorkerStart *>(arg);
    start.proc(start.param);
    return nullptr;
}

}  // namespace

bool BeginWorkerThread(WorkerProc proc, void *param)
{
    auto *start = new (std::nothrow) WorkerStart{proc, param};
    if (!start)
        return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete start;
        return false;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attr, RunWorker, start) == 0;
    pthread_attr_destroy(&attr);
    if (!started)
        delete start;
    return started;
}
