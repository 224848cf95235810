// zq640ctl run as a program, the way scripts run it: arguments in, exit code,
// standard output and standard error out.
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

struct CtlResult {
    int exitCode = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
    // The last line of standard output read as a JSON object.
    QJsonObject Json() const
    {
        const QList<QByteArray> lines = out.trimmed().split('\n');
        return QJsonDocument::fromJson(lines.isEmpty() ? QByteArray() : lines.last()).object();
    }
};

class CtlProcess {
public:
    CtlProcess(const QString &program, const QStringList &arguments)
    {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.start();
        m_process.waitForStarted(10000);
    }
    // Sends a signal (SIGINT as Ctrl+C does, SIGTERM).
    void Signal(int signal) { ::kill(Pid(), signal); }
    pid_t Pid() const { return static_cast<pid_t>(m_process.processId()); }
    // True once the program holds the signal, i.e. a signal sent now reaches
    // its handling and not the default action. Any of its threads may show
    // it: one waiting for the signal has it unblocked while it waits. Bounded:
    // a loaded machine may take long to start it.
    bool WaitUntilHolding(int signal, std::chrono::milliseconds bound = std::chrono::seconds(30)) const
    {
        const auto until = std::chrono::steady_clock::now() + bound;
        const std::filesystem::path tasks = "/proc/" + std::to_string(Pid()) + "/task";
        do {
            std::error_code error;
            for (const auto &task : std::filesystem::directory_iterator(tasks, error)) {
                std::ifstream status(task.path() / "status");
                for (std::string line; std::getline(status, line);)
                    if (line.rfind("SigBlk:", 0) == 0 &&
                        (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1))
                        return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }
    CtlResult Finish(int timeoutMs = 30000)
    {
        CtlResult result;
        if (!m_process.waitForFinished(timeoutMs)) {
            m_process.kill();
            m_process.waitForFinished();
        }
        result.crashed = m_process.exitStatus() != QProcess::NormalExit;
        result.exitCode = m_process.exitCode();
        result.out = m_process.readAllStandardOutput();
        result.err = m_process.readAllStandardError();
        return result;
    }

private:
    QProcess m_process;
};

inline CtlResult RunCtl(const QString &program, const QStringList &arguments, int timeoutMs = 30000)
{
    return CtlProcess(program, arguments).Finish(timeoutMs);
}

// Runs a program to its end; its exit code, -1 when it could not run.
inline int RunProgram(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return -1;
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
