#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// A program run to its end (or killed after timeoutMs): its exit status (-1 when it did
// not exit normally) and everything it printed.
struct Run
{
    int exitCode = -1;
    QByteArray out, err;
};

// A started process run to its end (or killed after timeoutMs).
inline Run finishProgram(QProcess &process, int timeoutMs)
{
    Run r;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

// process is set up (environment, folder) by the caller and not started yet.
inline Run runProgram(QProcess &process, const QString &program, const QStringList &args, int timeoutMs)
{
    process.start(program, args);
    return finishProgram(process, timeoutMs);
}

inline Run runProgram(const QString &program, const QStringList &args, int timeoutMs = 30000)
{
    QProcess process;
    return runProgram(process, program, args, timeoutMs);
}
