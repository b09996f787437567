#include "ctl_units.h"

#include "sim_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace {
constexpr int WaitMs = SimProcess::CeilingMs;
}

CtlRun runProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess process;
    if (!env.isEmpty())
        process.setProcessEnvironment(env);
    process.start(program, args);
    CtlRun run;
    if (!process.waitForFinished(WaitMs)) {
        process.kill();
        process.waitForFinished(WaitMs);
        run.err = "did not finish in time";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

std::unique_ptr<QProcess> startProgram(const QString &program, const QStringList &args,
                                       const QProcessEnvironment &env)
{
    auto process = std::make_unique<QProcess>();
    if (!env.isEmpty())
        process->setProcessEnvironment(env);
    process->start(program, args);
    if (!process->waitForStarted(WaitMs))
        return {};
    return process;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QList<QByteArray> linesOf(const QByteArray &text)
{
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool allRepliesLogged(const SimProcess &sim)
{
    return QTest::qWaitFor([&] { return sim.sent().size() >= sim.received().size(); }, WaitMs);
}

qint64 nsOf(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

QString fakeTimeLibrary()
{
    for (const QFileInfo &dir : QDir(QStringLiteral("/usr/lib")).entryInfoList(QDir::Dirs)) {
        const QString path = dir.filePath() + QStringLiteral("/faketime/libfaketime.so.1");
        if (QFile::exists(path))
            return path;
    }
    return {};
}

QStringList portArgs(int count)
{
    QStringList args;
    for (int i = 0; i < count; ++i)
        args << "--port" << QStringLiteral("COM%1").arg(i + 1);
    return args;
}

CtlUnits::CtlUnits() = default;
CtlUnits::~CtlUnits() = default;

bool CtlUnits::setUp()
{
    if (!m_config.isValid())
        return false;
    qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    m_linkDir = m_config.path() + QStringLiteral("/KVT3_Demo/ports");
    return QDir().mkpath(m_linkDir);
}

void CtlUnits::init()
{
    m_files = std::make_unique<QTemporaryDir>();
}

void CtlUnits::cleanup()
{
    m_units.clear();
    m_files.reset();
}

bool CtlUnits::startUnits(int count, const QList<QStringList> &faults)
{
    for (int i = 0; i < count; ++i) {
        auto sim = std::make_unique<SimProcess>();
        if (!sim->start(
                {.com = i + 1,
                 .linkDir = m_linkDir,
                 .extra = faults.value(i) + QStringList{"--seed", QString::number(i + 1)}})) {
            qWarning("%s", qPrintable(sim->errorString()));
            return false;
        }
        m_units.push_back(std::move(sim));
    }
    return true;
}
