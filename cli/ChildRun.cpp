/*
 * Runs a program without input, gathers its output and reports how it ended. The wait is cut into
 * short steps, and between them output is collected, stop signals are passed on and the time bound
 * is enforced. The caller must have blocked SIGINT and SIGTERM, or they would act on this process
 * before being taken here.
 */
#include "ChildRun.h"

#include <QElapsedTimer>
#include <QProcess>

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {

constexpr int kPollMs = 50;

void Pass(const QByteArray &bytes, FILE *to)
{
    if (!bytes.isEmpty()) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
        std::fflush(to);
    }
}

// A stop signal held for this process, taken without waiting; 0: none.
int TakeStopSignal(bool &fromKill)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    const timespec now{};
    siginfo_t info{};
    const int signal = sigtimedwait(&set, &info, &now);
    // Tells a signal sent by a process from one the kernel raised for a terminal key.
    fromKill = info.si_code == SI_USER || info.si_code == SI_QUEUE;
    return signal > 0 ? signal : 0;
}

}  // namespace

ChildRunEnd RunChild(const ChildRunSettings &settings)
{
    ChildRunEnd end;
    QProcess process;
    process.setProgram(settings.program);
    process.setArguments(settings.arguments);
    process.setProcessEnvironment(settings.environment);
    process.setStandardInputFile(QProcess::nullDevice());
    const bool ownGroup = settings.ownGroup;
    // Runs between fork and exec, so only async-signal-safe calls belong here.
    process.setChildProcessModifier([ownGroup] {
        // The child starts with the signals as a fresh process has them.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
        if (ownGroup)
            setpgid(0, 0);
    });
    QElapsedTimer clock;
    clock.start();
    process.start();
    if (!process.waitForStarted(10000))
        return end;
    end.started = true;
    const pid_t pid = static_cast<pid_t>(process.processId());
    auto take = [&] {
        const QByteArray out = process.readAllStandardOutput(), err = process.readAllStandardError();
        end.out += out;
        end.err += err;
        if (settings.echo) {
            Pass(out, stdout);
            Pass(err, stderr);
        }
    };
    while (process.state() != QProcess::NotRunning && !process.waitForFinished(kPollMs)) {
        take();
        bool fromKill = false;
        if (const int signal = TakeStopSignal(fromKill)) {
            end.interrupted = true;
            // A terminal's Ctrl+C reached the child's group already.
            if (ownGroup)
                ::kill(-pid, signal);
            else if (fromKill)
                ::kill(pid, signal);
        }
        // A bound of zero or less means no limit. The flag makes the kill happen once, while the
        // loop goes on until the child has ended.
        if (settings.boundMs > 0 && clock.elapsed() > settings.boundMs && !end.pastBound) {
            end.pastBound = true;
            ::kill(ownGroup ? -pid : pid, SIGKILL);
        }
    }
    // Fetches what arrived after the last step.
    take();
    // What the child started may still run in its group: nothing of it may outlive the run.
    if (ownGroup)
        ::kill(-pid, SIGKILL);
    end.elapsedMs = clock.elapsed();
    end.exited = process.exitStatus() == QProcess::NormalExit;
    // A child ended by a signal has no exit code of its own, so -1 stands in.
    end.exitCode = end.exited ? process.exitCode() : -1;
    return end;
}
