// libFuzzer target: arbitrary reply bytes, split into pieces at arbitrary
// gaps, from a unit at the far end of a real pseudo-terminal, through the
// real exchange primitives and serial-port object.
//
// Input:
//   byte 0      which command of the unit's command set is exchanged
//   then pieces, each: control byte, length byte, up to 23 bytes
//     control bits 0-2  gap before the piece, in ms
//     control bits 3-5  0-4: a piece of the reply
//                       5:   line noise already queued before the command
//                       6:   the piece (and every later one) goes out late,
//                            long after the exchange has given up
//                       7:   the unit vanishes here (far end closed) instead
//
// Checked on every input (a failed check aborts, which libFuzzer reports):
//   - the command goes out as its text and one carriage return, nothing else;
//   - success only if the first n + 1 bytes the unit sent after the command
//     are a reply the protocol accepts (n payload characters and any
//     terminator; for a command exchange the payload equals the expected
//     reply), and the payload returned is exactly those n characters;
//   - noise queued before the command never becomes part of a reply;
//   - an exchange returns within a bounded time, and a vanished unit leaves
//     the port closed;
//   - the rate read's judging accepts exactly '0'-'9' and 'A'.
// Timing outcomes near the deadline depend on the machine's load, so they are
// counted and printed rather than treated as failures.
#include "comm_port_driver.h"
#include "commands.h"
#include "exchange.h"
#include "protocol.h"
#include "rate_codes.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

// Short enough for many exchanges a second, long enough to tell in-time
// pieces from late ones on a loaded machine.
constexpr std::chrono::milliseconds Timeout{20};
constexpr int LateMs = 80;
constexpr int InTimeMs = int(Timeout.count()) / 2;
constexpr qint64 HangMs = 5000;
constexpr int MaxPieces = 32;
constexpr int MaxPieceBytes = 23;

struct Exchange
{
    QByteArray command;
    bool isQuery; // QueryDevice with n characters, else CommandDevice
    int n;
};

const Exchange Exchanges[] = {
    {Kvt3Commands::Probe, false, 2},
    {Kvt3Commands::Identity, true, Kvt3Commands::IdentityLength},
    {Kvt3Commands::Version, true, Kvt3Commands::VersionLength},
    {Kvt3Commands::ReadRate, true, Kvt3Commands::RateReplyLength},
    {"FA", false, 2},
    {Kvt3Commands::Measure, true, Kvt3Commands::ValueLength},
    {Kvt3Commands::PeakMax, true, Kvt3Commands::ValueLength},
    {Kvt3Commands::PeakMin, true, Kvt3Commands::ValueLength},
    {Kvt3Commands::ShiftOn, false, 2},
    {Kvt3Commands::ShiftOff, false, 2},
    {Kvt3Commands::PeakHoldStart, false, 2},
    {Kvt3Commands::PeakHoldStop, false, 2},
    {Kvt3Commands::PeakHoldReset, false, 2},
};

struct Piece
{
    int gapMs = 0;
    bool late = false;
    bool before = false;
    bool vanish = false;
    QByteArray bytes;
};

// What the unit did in one exchange, in its own clock (zero when it had read
// the whole command).
struct Played
{
    QByteArray commandSeen;
    bool gotCommand = false;
    QByteArray sent; // after the command, up to a vanish
    QList<qint64> sentAtUs; // per byte: when its write began
    QList<bool> sentLate; // per byte: scheduled late
    bool vanished = false;
    qsizetype sentBeforeVanish = 0;
};

struct Stats
{
    quint64 execs = 0;
    quint64 successes = 0;
    quint64 failures = 0;
    quint64 vanishes = 0;
    quint64 missedInTime = 0; // complete, acceptable reply well inside the timeout, yet failed
    quint64 tookLate = 0; // success that needed a byte sent after LateMs
} stats;

[[noreturn]] void fail(const char *what, const QByteArray &detail = {})
{
    std::fprintf(stderr, "fuzz_exchange: %s %s\n", what, detail.toHex(' ').constData());
    std::abort();
}

qint64 nowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

void sleepUntilUs(qint64 due)
{
    for (qint64 left = due - nowUs(); left > 0; left = due - nowUs()) {
        timespec ts{time_t(left / 1'000'000), long(left % 1'000'000) * 1000};
        nanosleep(&ts, nullptr);
    }
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        } else {
            return false;
        }
    }
    return true;
}

// The far end: a pseudo-terminal master, with a slave descriptor kept open so
// that the program's own close and reopen never hang the line up, linked as
// COM3 in a private link folder.
class FarEnd
{
public:
    bool open(const QString &linkPath)
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return false;
        char name[128];
        if (ptsname_r(master, name, sizeof name) != 0)
            return false;
        slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (slave < 0)
            return false;
        termios tio{};
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        tcsetattr(slave, TCSANOW, &tio);
        QFile::remove(linkPath);
        return QFile::link(QString::fromLocal8Bit(name), linkPath);
    }
    void vanish()
    {
        if (master >= 0)
            ::close(std::exchange(master, -1));
    }
    void close()
    {
        vanish();
        if (slave >= 0)
            ::close(std::exchange(slave, -1));
    }
    // Bytes waiting in the line's input queue, not yet taken by the program.
    int queued() const
    {
        int n = 0;
        if (slave < 0 || ::ioctl(slave, FIONREAD, &n) != 0)
            return -1;
        return n;
    }
    // Waits until what was written to the master has reached the queue.
    void settle() const
    {
        int last = queued();
        const qint64 end = nowUs() + 100'000;
        qint64 stableSince = nowUs();
        while (nowUs() < end) {
            sleepUntilUs(nowUs() + 200);
            const int now = queued();
            if (now != last) {
                last = now;
                stableSince = nowUs();
            } else if (nowUs() - stableSince > 1000) {
                return;
            }
        }
    }

    int master = -1;
    int slave = -1;
};

// The unit's side of one exchange, on its own thread: wait for the command,
// then send the pieces on schedule.
void playUnit(int master, const QByteArray &expected, const QList<Piece> &pieces, Played &out)
{
    const qint64 giveUp = nowUs() + 2'000'000;
    while (!out.commandSeen.endsWith('\r') && out.commandSeen.size() < 64) {
        const qint64 left = giveUp - nowUs();
        if (left <= 0)
            return; // nothing sent: the port was already closed
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, int(left / 1000) + 1) <= 0)
            continue;
        char c;
        const ssize_t n = ::read(master, &c, 1);
        if (n == 1)
            out.commandSeen.append(c);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
    }
    out.gotCommand = out.commandSeen == expected;
    if (!out.gotCommand)
        return;

    const qint64 t0 = nowUs();
    qint64 atMs = 0;
    bool late = false;
    for (const Piece &piece : pieces) {
        if (piece.before)
            continue;
        late = late || piece.late;
        atMs += piece.gapMs;
        if (late)
            atMs = qMax<qint64>(atMs, LateMs);
        sleepUntilUs(t0 + atMs * 1000);
        if (piece.vanish) {
            out.vanished = true;
            out.sentBeforeVanish = out.sent.size();
            return;
        }
        const qint64 startedUs = nowUs() - t0;
        if (!writeAll(master, piece.bytes))
            return;
        out.sent += piece.bytes;
        for (qsizetype i = 0; i < piece.bytes.size(); ++i) {
            out.sentAtUs.append(startedUs);
            out.sentLate.append(late);
        }
    }
    out.sentBeforeVanish = out.sent.size();
}

QList<Piece> decode(const uint8_t *data, size_t size)
{
    QList<Piece> pieces;
    size_t at = 1;
    while (at < size && pieces.size() < MaxPieces) {
        const uint8_t control = data[at++];
        const int length = at < size ? data[at++] % (MaxPieceBytes + 1) : 0;
        Piece piece;
        piece.gapMs = control & 7;
        const int kind = (control >> 3) & 7;
        piece.before = kind == 5;
        piece.late = kind == 6;
        piece.vanish = kind == 7;
        const size_t take = qMin<size_t>(size_t(length), size - at);
        piece.bytes = QByteArray(reinterpret_cast<const char *>(data + at), qsizetype(take));
        at += take;
        pieces.append(piece);
    }
    return pieces;
}

QString linkPath;
FarEnd farEnd;
TCommPortDriver *port = nullptr;

void reconnect()
{
    delete port;
    port = nullptr;
    farEnd.close();
    if (!farEnd.open(linkPath))
        fail("cannot make a pseudo-terminal");
    port = new TCommPortDriver;
    port->SetPort(3);
    if (!port->Connect())
        fail("cannot open the port", port->lastError().toLocal8Bit());
}

void printStats()
{
    std::fprintf(stderr,
                 "fuzz_exchange: %llu exchanges, %llu succeeded, %llu failed, %llu vanished; "
                 "%llu missed although complete within %d ms, %llu took bytes sent after %d ms\n",
                 (unsigned long long)stats.execs, (unsigned long long)stats.successes,
                 (unsigned long long)stats.failures, (unsigned long long)stats.vanishes,
                 (unsigned long long)stats.missedInTime, InTimeMs,
                 (unsigned long long)stats.tookLate, LateMs);
}

void checkRateJudging(const QByteArray &payload)
{
    const char code = payload.at(1);
    const std::optional<int> index = Kvt3Rates::indexForCode(code);
    const bool valid = (code >= '0' && code <= '9') || code == 'A';
    if (index.has_value() != valid)
        fail("rate code judged wrongly:", payload);
    if (index
        && (*index < 0 || *index >= Kvt3Rates::RateCount
            || Kvt3Rates::codeForIndex(*index) != code))
        fail("rate code mapped wrongly:", payload);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char dir[] = "/tmp/kvt3-fuzz.XXXXXX";
    if (!mkdtemp(dir))
        fail("no temporary folder");
    setenv("XDG_CONFIG_HOME", dir, 1);
    static int argc = 1;
    static char name[] = "fuzz_exchange";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    linkPath = QString::fromLocal8Bit(dir) + QStringLiteral("/KVT3_Demo/ports/COM3");
    QDir().mkpath(QString::fromLocal8Bit(dir) + QStringLiteral("/KVT3_Demo/ports"));
    static const QString base = QString::fromLocal8Bit(dir);
    std::atexit([] {
        printStats();
        delete port;
        port = nullptr;
        farEnd.close();
        QDir(base).removeRecursively();
    });
    reconnect();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const Exchange &exchange = Exchanges[data[0] % std::size(Exchanges)];
    const QList<Piece> pieces = decode(data, size);

    if (!port->Connected())
        reconnect();

    // Noise that is already on the line when the exchange begins.
    QByteArray noise;
    for (const Piece &piece : pieces) {
        if (piece.before)
            noise += piece.bytes;
    }
    if (!noise.isEmpty()) {
        const int before = farEnd.queued();
        writeAll(farEnd.master, noise);
        const qint64 end = nowUs() + 200'000;
        while (farEnd.queued() < before + noise.size() && nowUs() < end)
            sleepUntilUs(nowUs() + 100);
    }

    Played played;
    const QByteArray framed = Kvt3Protocol::frameCommand(exchange.command);
    std::thread unit(playUnit, farEnd.master, framed, std::cref(pieces), std::ref(played));

    QElapsedTimer clock;
    clock.start();
    QByteArray reply;
    const bool ok = exchange.isQuery
        ? Kvt3Exchange::QueryDevice(*port, exchange.command, reply, exchange.n, Timeout)
        : Kvt3Exchange::CommandDevice(*port, exchange.command, Kvt3Commands::Ok, Timeout);
    const qint64 tookMs = clock.elapsed();
    unit.join();

    ++stats.execs;
    ok ? ++stats.successes : ++stats.failures;
    if (tookMs > HangMs)
        fail("the exchange hung", QByteArray::number(tookMs));
    if (!played.gotCommand)
        fail("the command went out wrong:", played.commandSeen);

    // What the protocol accepts: the first n + 1 bytes after the command.
    const int needed = exchange.n + 1;
    const bool complete = played.sentBeforeVanish >= needed;
    const QByteArray payload = played.sent.left(exchange.n);
    const bool acceptable
        = complete && (exchange.isQuery || payload == QByteArray(Kvt3Commands::Ok));
    if (ok) {
        if (!acceptable)
            fail("success for a reply the protocol refuses:", played.sent);
        if (exchange.isQuery && reply != payload)
            fail("success with other bytes than the unit sent:", reply);
        if (played.sentLate.value(needed - 1))
            ++stats.tookLate;
        const QString text = Kvt3Protocol::replyToText(reply);
        if (Kvt3Protocol::payloadText(reply).size() > exchange.n || text.size() > exchange.n)
            fail("reply text longer than the reply:", reply);
        if (exchange.command == Kvt3Commands::ReadRate)
            checkRateJudging(reply);
    } else if (acceptable && !played.sentLate.value(needed - 1)
               && played.sentAtUs.value(needed - 1) < InTimeMs * 1000) {
        ++stats.missedInTime;
    }

    if (played.vanished) {
        ++stats.vanishes;
        farEnd.vanish();
        QElapsedTimer lost;
        lost.start();
        while (port->Connected() && lost.elapsed() < HangMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (port->Connected())
            fail("the port stayed open after the unit vanished");
        char buffer[4];
        if (port->SendZString("?\r")
            || port->ReadData_inTime(buffer, 3, std::chrono::milliseconds(10)) != 0)
            fail("a lost port still takes part in exchanges");
    } else {
        // Late pieces reach the line's queue before the next exchange purges it.
        farEnd.settle();
        QCoreApplication::processEvents();
    }
    if (stats.execs % 5000 == 0)
        printStats();
    return 0;
}
