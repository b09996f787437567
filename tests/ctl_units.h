// What the tests of kvt3ctl share: running the program, reading what it
// wrote, and simulated units on COM1, COM2, ... in a link folder of their own.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <ctime>
#include <memory>
#include <vector>

class QProcess;
class SimProcess;

struct CtlRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The program run to its end; an empty env keeps the test's own.
CtlRun runProgram(const QString &program, const QStringList &args,
                  const QProcessEnvironment &env = {});
// The program started, or null if it did not start.
std::unique_ptr<QProcess> startProgram(const QString &program, const QStringList &args,
                                       const QProcessEnvironment &env = {});

QByteArray readFile(const QString &path);
QList<QByteArray> linesOf(const QByteArray &text);
// The unit logs a reply once its write has returned, which can be after
// kvt3ctl has read it and ended: wait until every command it saw has its
// reply in the log.
bool allRepliesLogged(const SimProcess &sim);
qint64 nsOf(clockid_t clock);
// The libfaketime library Debian's faketime package installs.
QString fakeTimeLibrary();
// --port COM1 ... --port COMn
QStringList portArgs(int count);

// A configuration folder (XDG_CONFIG_HOME) with the window's link folder, a
// folder for each case's files and the units it starts.
class CtlUnits
{
public:
    CtlUnits();
    ~CtlUnits();

    bool setUp(); // once, before the first case
    void init(); // before each case
    void cleanup(); // after each case

    // Units on COM1, COM2, ... each with its own faults and seed.
    bool startUnits(int count, const QList<QStringList> &faults = {});
    const std::vector<std::unique_ptr<SimProcess>> &units() const { return m_units; }
    const QString &linkDir() const { return m_linkDir; }
    QString tempPath(const QString &name) const { return m_files->filePath(name); }

private:
    QTemporaryDir m_config;
    QString m_linkDir;
    std::unique_ptr<QTemporaryDir> m_files;
    std::vector<std::unique_ptr<SimProcess>> m_units;
};
