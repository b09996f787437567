// kvt3-unit-sim: a KVT3 unit at the far end of a pseudo-terminal, linked as
// a COM number where KVT3_Demo looks for its ports.

#include "protocol.h"
#include "pty_link.h"
#include "reply_shaper.h"
#include "unit_behaviour.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int UsageError = 2;

int signalPipe[2] = {-1, -1};

void onSignal(int signo)
{
    const int savedErrno = errno;
    const char byte = char(signo);
    [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

// SIGINT and SIGHUP stay ignored if we were started with them ignored
// (nohup, or ./run keeping Ctrl-C away from us).
bool catchSignals(QString *error)
{
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = QStringLiteral("pipe2: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) {
        struct sigaction old
        {
        };
        sigaction(signo, nullptr, &old);
        if ((signo == SIGINT || signo == SIGHUP) && old.sa_handler == SIG_IGN)
            continue;
        sigaction(signo, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
    return true;
}

void printError(const QString &text)
{
    std::fprintf(stderr, "kvt3-unit-sim: %s\n", qPrintable(text));
}

QString defaultLinkDir()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/KVT3_Demo/ports");
}

const char *const HelpTail = R"(
The unit answers each command (text followed by one CR) with its payload
followed by one terminator byte:
  ?      OK                U?     KVT3              V?     1.02
  F?     F + rate code     F0..F9, FA  OK (stores the code; other codes: NG)
  M      8-character reading, e.g. +0012.34 (slow sine plus a little noise)
  PP/PM  held peak maximum / minimum (8 characters)
  ZS/ZR  OK: set / release the zero shift
  PS/PH/PR  OK: start / stop / reset peak hold
  anything else: NG

Signals:
  SIGTERM, SIGINT, SIGHUP  remove the link and exit 0 (SIGINT and SIGHUP stay
                           ignored if they were ignored at start, as under nohup)
  SIGUSR1                  toggle line noise: 4 random bytes before each reply
  SIGUSR2                  vanish at once like an unplugged adapter: pending
                           replies are dropped, the pseudo-terminal closed (the
                           program sees a hang-up), the link removed, exit 0

Log (--log), one flushed line per event, times in CLOCK_MONOTONIC ns:
  <ns> RX <command>    a command as received, without its CR
  <ns> TX <bytes>      a reply, noise and terminator included, when its last
                       byte went out (or what went out of it before a vanish)
  <ns> VANISH          the unit vanished
Bytes other than printable ASCII, and the backslash, appear as \xNN.

On start one line is printed to stdout:
  kvt3-unit-sim: COM3 -> /dev/pts/7 (<link path>)

Exit status: 0 when stopped by a signal or after vanishing, 1 if the
pseudo-terminal or the link cannot be made, 2 for a bad option or an
existing link (without --replace).
)";

// Plays one reply piece by piece at its planned times.
class ReplyPlayer : public QObject
{
    Q_OBJECT
public:
    ReplyPlayer(PtyLink *link, const ReplyPlan &plan, qint64 startNs, QObject *parent)
        : QObject(parent)
        , m_link(link)
        , m_plan(plan)
        , m_startNs(startNs)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &ReplyPlayer::step);
    }

    void start() { step(); }
    QByteArray sentSoFar() const { return m_sent; }
    // Nothing more goes out; safe from inside finished().
    void cancel()
    {
        m_timer.stop();
        m_next = m_plan.pieces.size();
        disconnect(this, &ReplyPlayer::finished, nullptr, nullptr);
        deleteLater();
    }

signals:
    void finished(const QByteArray &sent, qint64 atNs, bool vanish);

private:
    void step()
    {
        const qint64 now = PtyLink::nowNs();
        while (m_next < m_plan.pieces.size()) {
            const ReplyPiece &piece = m_plan.pieces.at(m_next);
            const qint64 dueNs = m_startNs + qint64(piece.atMs) * 1000000;
            if (dueNs > now) {
                // Rounded up: never before its time.
                m_timer.start(int((dueNs - now + 999999) / 1000000));
                return;
            }
            m_link->send(piece.bytes);
            m_sent += piece.bytes;
            ++m_next;
        }
        emit finished(m_sent, PtyLink::nowNs(), m_plan.vanishAfter);
    }

    PtyLink *m_link;
    ReplyPlan m_plan;
    qint64 m_startNs;
    qsizetype m_next = 0;
    QByteArray m_sent;
    QTimer m_timer;
};

class UnitSim : public QObject
{
    Q_OBJECT
public:
    UnitSim(const UnitBehaviour &behaviour, QFile *log)
        : m_shaper(behaviour)
        , m_log(log)
        , m_vanishGraceMs(behaviour.vanishGraceMs)
        , m_startNs(PtyLink::nowNs())
    {
        connect(&m_link, &PtyLink::commandReceived, this, &UnitSim::onCommand);
    }

    PtyLink &link() { return m_link; }
    void toggleLineNoise()
    {
        m_shaper.setLineNoise(!m_shaper.lineNoise());
        printError(m_shaper.lineNoise() ? QStringLiteral("line noise on")
                                        : QStringLiteral("line noise off"));
    }

    void vanish()
    {
        if (m_vanished)
            return;
        m_vanished = true;
        const qint64 now = PtyLink::nowNs();
        for (ReplyPlayer *player : findChildren<ReplyPlayer *>()) {
            // A reply cut short is still logged with what did go out.
            if (!player->sentSoFar().isEmpty())
                logLine(now, "TX", player->sentSoFar());
            player->cancel();
        }
        m_link.vanish();
        logLine(now, "VANISH", {});
        printError(QStringLiteral("vanished"));
        emit vanished();
    }

signals:
    void vanished();

private:
    void onCommand(const QByteArray &command, qint64 atNs)
    {
        logLine(atNs, "RX", command);
        if (m_vanishing)
            return; // about to be unplugged: deaf already
        const ReplyPlan plan = m_shaper.handle(command, (atNs - m_startNs) / 1000000);
        if (plan.pieces.isEmpty() && !plan.vanishAfter)
            return;
        auto *player = new ReplyPlayer(&m_link, plan, atNs, this);
        connect(player, &ReplyPlayer::finished, this,
                [this, player](const QByteArray &sent, qint64 at, bool vanishNow) {
                    player->deleteLater();
                    if (!sent.isEmpty())
                        logLine(at, "TX", sent);
                    if (vanishNow && !m_vanishing) {
                        m_vanishing = true;
                        QTimer::singleShot(m_vanishGraceMs, Qt::PreciseTimer, this,
                                           &UnitSim::vanish);
                    }
                });
        player->start();
    }

    void logLine(qint64 atNs, const char *what, const QByteArray &bytes)
    {
        if (!m_log)
            return;
        QByteArray line = QByteArray::number(atNs) + ' ' + what;
        if (qstrcmp(what, "VANISH") != 0)
            line += ' ' + Kvt3Protocol::escapeBytes(bytes);
        line += '\n';
        m_log->write(line);
        m_log->flush();
    }

    PtyLink m_link;
    ReplyShaper m_shaper;
    QFile *m_log;
    int m_vanishGraceMs;
    qint64 m_startNs;
    bool m_vanishing = false;
    bool m_vanished = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kvt3-unit-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated KVT3 measuring unit on a pseudo-terminal.\n"
        "The pseudo-terminal's device is linked as <link-dir>/COMn, where KVT3_Demo\n"
        "finds its COM ports. The fault options make the unit misbehave the ways a\n"
        "real line or unit can; they combine where that makes sense."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("com"), QStringLiteral("COM number 1 to 20 to appear as (default 3)."),
         QStringLiteral("N"), QStringLiteral("3")},
        {QStringLiteral("link-dir"),
         QStringLiteral("Folder for the COMn link (default "
                        "${XDG_CONFIG_HOME:-$HOME/.config}/KVT3_Demo/ports)."),
         QStringLiteral("DIR")},
        {QStringLiteral("replace"), QStringLiteral("Replace an existing COMn link.")},
        {QStringLiteral("log"),
         QStringLiteral("Append every command received and reply sent to FILE."),
         QStringLiteral("FILE")},
    });
    UnitBehaviour::addOptions(parser);

    if (!parser.parse(QCoreApplication::arguments())) {
        printError(parser.errorText() + QStringLiteral(" (see --help)"));
        return UsageError;
    }
    if (parser.isSet(helpOption)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        std::fputs(HelpTail, stdout);
        return 0;
    }
    if (parser.isSet(versionOption))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty()) {
        printError(QStringLiteral("unexpected argument \"%1\" (see --help)")
                       .arg(parser.positionalArguments().constFirst()));
        return UsageError;
    }

    bool ok = false;
    const int com = parser.value(QStringLiteral("com")).toInt(&ok);
    if (!ok || com < 1 || com > 20) {
        printError(QStringLiteral("--com needs a number from 1 to 20, not \"%1\"")
                       .arg(parser.value(QStringLiteral("com"))));
        return UsageError;
    }
    UnitBehaviour behaviour;
    QString error;
    if (!UnitBehaviour::fromParser(parser, &behaviour, &error)) {
        printError(error);
        return UsageError;
    }

    const QString linkDir = parser.isSet(QStringLiteral("link-dir"))
        ? parser.value(QStringLiteral("link-dir"))
        : defaultLinkDir();
    const QString linkPath = QDir(linkDir).absoluteFilePath(QStringLiteral("COM%1").arg(com));
    const QByteArray encodedLink = QFile::encodeName(linkPath);
    struct stat st;
    if (lstat(encodedLink.constData(), &st) == 0) {
        if (!parser.isSet(QStringLiteral("replace"))) {
            printError(QStringLiteral("%1 exists already; is another unit on COM%2? "
                                      "Use --replace to take it over.")
                           .arg(linkPath)
                           .arg(com));
            return UsageError;
        }
        if (!S_ISLNK(st.st_mode)) {
            printError(QStringLiteral("%1 is not a symbolic link; not replacing it").arg(linkPath));
            return UsageError;
        }
        if (unlink(encodedLink.constData()) != 0) {
            printError(QStringLiteral("cannot remove %1: %2")
                           .arg(linkPath, QString::fromLocal8Bit(strerror(errno))));
            return 1;
        }
    }

    std::unique_ptr<QFile> log;
    if (parser.isSet(QStringLiteral("log"))) {
        log = std::make_unique<QFile>(parser.value(QStringLiteral("log")));
        if (!log->open(QIODevice::WriteOnly | QIODevice::Append)) {
            printError(
                QStringLiteral("cannot open log %1: %2").arg(log->fileName(), log->errorString()));
            return UsageError;
        }
    }

    if (!catchSignals(&error)) {
        printError(error);
        return 1;
    }

    UnitSim sim(behaviour, log.get());
    if (!sim.link().open(&error) || !sim.link().linkAs(linkPath, &error)) {
        printError(error);
        return 1;
    }

    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &sim, [&sim] {
        char signos[16];
        const ssize_t n = read(signalPipe[0], signos, sizeof signos);
        for (ssize_t i = 0; i < n; ++i) {
            switch (signos[i]) {
            case SIGUSR1:
                sim.toggleLineNoise();
                break;
            case SIGUSR2:
                sim.vanish();
                break;
            default:
                QCoreApplication::quit();
                break;
            }
        }
    });
    QObject::connect(&sim, &UnitSim::vanished, &app, &QCoreApplication::quit, Qt::QueuedConnection);

    std::printf("kvt3-unit-sim: COM%d -> %s (%s)\n", com, qPrintable(sim.link().slavePath()),
                qPrintable(linkPath));
    std::fflush(stdout);

    app.exec();
    return 0; // the link goes with sim
}

#include "main.moc"
