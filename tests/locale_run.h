// For the tests of a program's texts: the program run to its end under the
// locale settings of a user's session.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct LocaleRun
{
    int exitCode = -1;
    QByteArray out;
    QString err;
};

// This process's environment with `locale` ("LANG=ja_JP.UTF-8", ...) as the
// session's settings, nothing else of the kind set.
inline QProcessEnvironment sessionLocale(const QStringList &locale)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        env.remove(QString::fromLatin1(name));
    for (const QString &setting : locale)
        env.insert(setting.section('=', 0, 0), setting.section('=', 1));
    return env;
}

inline LocaleRun runInLocale(const QString &program, const QStringList &locale,
                             const QStringList &args)
{
    constexpr int WaitMs = 30'000;
    QProcess process;
    process.setProcessEnvironment(sessionLocale(locale));
    process.start(program, args);
    LocaleRun run;
    if (!process.waitForFinished(WaitMs)) {
        process.kill();
        process.waitForFinished(WaitMs);
        run.err = QStringLiteral("did not finish in time");
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}
