/*
 * Decides whether a "no reply" failure in the serial exchange with a scripted unit came from the
 * kernel holding bytes rather than from the program. Only one KernelHoldWatch exists at a time. It
 * installs a message handler that passes each kvt3.serial line from its constructing thread to
 * onSerialLine, and it counts from the unit link's signals what the unit read and wrote. Each "no
 * reply of" line is judged from those counts, from the line's figures, and from the run-queue time
 * since the last TX. runHeld runs an attempt again while every verdict says held, at most twice
 * more.
 */
#include "kernel_hold.h"

#include "scripted_unit.h"
#include "serial_log.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

namespace {

// The single live watch and the thread it was made on; only that thread's serial lines are judged.
KernelHoldWatch *active = nullptr;
QThread *activeThread = nullptr;
// The handler in place before the watch, restored by its destructor.
QtMessageHandler previous = nullptr;
// Whether the category's debug output was on before the watch; only then do its debug lines still
// reach the previous handler.
bool forward = false;

// The category is an object of its own; only its declaration hands it out
// const. Setting it leaves the filter rules other tests set alone.
QLoggingCategory &serialCategory()
{
    return const_cast<QLoggingCategory &>(lcSerial());
}

void observe(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const bool serial = qstrcmp(context.category, "kvt3.serial") == 0;
    if (serial && active && QThread::currentThread() == activeThread)
        active->onSerialLine(message);
    // The category's debug lines go on only where they went before.
    if (!serial || type != QtDebugMsg || forward) {
        if (previous)
            previous(type, context, message);
    }
}

} // namespace

// m_backlog is what the unit's side held unread when the watch began, so a later count can be told
// apart from bytes left over from earlier.
KernelHoldWatch::KernelHoldWatch(ScriptedUnit &unit)
    : m_unit(unit)
    , m_backlog(unit.link().unreadByLink())
{
    // The globals hold one watch, so a second live watch would overwrite the first.
    Q_ASSERT(!active);
    active = this;
    activeThread = QThread::currentThread();
    m_wasEnabled = lcSerial().isDebugEnabled();
    forward = m_wasEnabled;
    // Debug is turned on so that TX, RX and "no reply" lines are produced even when the test had
    // it off; observe keeps them from the output in that case.
    serialCategory().setEnabled(QtDebugMsg, true);
    previous = qInstallMessageHandler(observe);
    PtyLink &link = unit.link();
    // bytesReceived marks that the unit read something since the last TX. bytesSent adds up what
    // the unit wrote since the last TX or RX.
    m_connections << QObject::connect(&link, &PtyLink::bytesReceived,
                                      [this] { m_unitReadSinceSend = true; });
    m_connections << QObject::connect(&link, &PtyLink::bytesSent, [this](const QByteArray &bytes) {
        m_unitSentSinceTake += bytes.size();
    });
}

KernelHoldWatch::~KernelHoldWatch()
{
    for (const QMetaObject::Connection &c : std::as_const(m_connections))
        QObject::disconnect(c);
    // The handler, the category setting and the globals go back to how they were, so the next
    // watch may be made.
    qInstallMessageHandler(previous);
    previous = nullptr;
    serialCategory().setEnabled(QtDebugMsg, m_wasEnabled);
    active = nullptr;
    activeThread = nullptr;
}

bool KernelHoldWatch::isWatching()
{
    return active != nullptr;
}

// Empty as soon as one verdict is not held, and also when there are no verdicts, because joining
// an empty list gives an empty string. runHeld then treats the failure as not held.
QString KernelHoldWatch::heldProof() const
{
    QStringList proofs;
    for (const Verdict &v : m_verdicts) {
        if (!v.held)
            return {};
        proofs << v.why;
    }
    return proofs.join(QStringLiteral("; "));
}

// Waits until the unit is open, has read since the last TX, holds nothing unread, and the
// program's side holds at least what the unit sent since then.
bool KernelHoldWatch::settle(int ceilingMs)
{
    PtyLink &link = m_unit.link();
    return QTest::qWaitFor(
        [&] {
            return link.isOpen() && m_unitReadSinceSend && link.unreadByLink() == 0
                && link.unreadByProgram() >= m_unitSentSinceTake;
        },
        ceilingMs);
}

void KernelHoldWatch::onSerialLine(const QString &message)
{
    // A TX starts a new exchange: the counts reset and the run-queue time at the send is taken. An
    // RX means the program took the unit's bytes, so the sent count resets.
    if (message.startsWith(QLatin1String("TX "))) {
        m_unitReadSinceSend = false;
        m_unitSentSinceTake = 0;
        m_runQueueAtSendNs = runQueueNs();
    } else if (message.startsWith(QLatin1String("RX "))) {
        m_unitSentSinceTake = 0;
    } else if (message.startsWith(QLatin1String("no reply of "))) {
        judge(message);
    }
}

// The calling thread's time waiting on the run queue (the second figure of
// its schedstat), or -1 where the kernel keeps none.
qint64 KernelHoldWatch::runQueueNs()
{
    // -1 when the file is missing or its second field does not parse, and the judgement then
    // leaves run-queue time out.
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = file.readLine().simplified().split(' ');
    bool ok = false;
    const qint64 ns = fields.size() >= 2 ? fields.at(1).toLongLong(&ok) : -1;
    return ok ? ns : -1;
}

void KernelHoldWatch::judge(const QString &message)
{
    // Captures the bytes expected, the wait in us, and the queued and in-system counts. A line
    // that does not match gives a not-held verdict, which empties heldProof.
    static const QRegularExpression noReply(QStringLiteral(
        "^no reply of (\\d+) bytes after (\\d+) us \\( *(\\d+) queued, *(\\d+) in the system\\)$"));
    const QRegularExpressionMatch given = noReply.match(message);
    if (!given.hasMatch()) {
        m_verdicts << Verdict{false, QStringLiteral("unreadable: ") + message};
        return;
    }
    const qint64 now = runQueueNs();
    Facts facts;
    facts.unitOpen = m_unit.link().isOpen();
    facts.unitReadSinceSend = m_unitReadSinceSend;
    facts.unitUnread = m_unit.link().unreadByLink();
    facts.unitBacklog = m_backlog;
    facts.unitSentSinceTake = m_unitSentSinceTake;
    facts.queued = given.captured(3).toInt();
    facts.inSystem = given.captured(4).toInt();
    facts.waitUs = given.captured(2).toLongLong();
    // A negative replyDueMs stays -1 (unknown); otherwise ms become us, so 20 ms becomes 20000 us.
    facts.replyDueUs = m_unit.replyDueMs() < 0 ? -1 : m_unit.replyDueMs() * qint64(1000);
    // Run-queue time of this thread since the TX, in us; -1 if either reading failed.
    facts.runQueueUs = now < 0 || m_runQueueAtSendNs < 0 ? -1 : (now - m_runQueueAtSendNs) / 1000;
    Verdict verdict = judge(facts);
    verdict.why = QStringLiteral("%1 (the unit's side holding %2 unread, %3 before): %4")
                      .arg(message)
                      .arg(facts.unitUnread)
                      .arg(facts.unitBacklog)
                      .arg(verdict.why);
    m_verdicts << verdict;
}

KernelHoldWatch::Verdict KernelHoldWatch::judge(const Facts &f)
{
    // The checks run in order, and a unit that has gone proves nothing, so it comes first.
    if (!f.unitOpen)
        return {false, QStringLiteral("the unit is gone")};
    // The unit read nothing since the TX and its unread count still equals the backlog, so the new
    // command had not arrived on its side.
    if (!f.unitReadSinceSend && f.unitUnread == f.unitBacklog)
        return {true, QStringLiteral("the command had not reached the unit")};
    // If the unit wrote 12 bytes since the TX and the program sees 4 queued plus 3 in the system,
    // then 5 of the 12 are still in transit.
    if (f.unitSentSinceTake > f.queued + f.inSystem) {
        return {true,
                QStringLiteral("%1 of the %2 bytes the unit wrote had not reached the window")
                    .arg(f.unitSentSinceTake - f.queued - f.inSystem)
                    .arg(f.unitSentSinceTake)};
    }
    // Waiting 100000 us for a reply due at 20000 us leaves a spare of 80000 us. It counts as held
    // only if the thread spent at least that long on the run queue since the TX.
    const qint64 spare = f.waitUs - f.replyDueUs;
    if (f.unitReadSinceSend && f.replyDueUs >= 0 && spare > 0 && f.runQueueUs >= spare) {
        return {true,
                QStringLiteral("the window's thread waited %1 us on the run queue, the "
                               "reply had %2 us to spare")
                    .arg(f.runQueueUs)
                    .arg(spare)};
    }
    return {false,
            QStringLiteral("not held (%1, the unit wrote %2 bytes since; %3 us on the run "
                           "queue, the reply due at %4 us)")
                .arg(f.unitReadSinceSend ? QStringLiteral("the unit read the command")
                                         : QStringLiteral("bytes readable but not taken"))
                .arg(f.unitSentSinceTake)
                .arg(f.runQueueUs)
                .arg(f.replyDueUs)};
}

// unit() is called on each round, so afresh() may replace the unit. The watch ends before afresh()
// runs, so each round installs a fresh handler. Repeats = 2 allows up to three attempts.
bool KernelHoldWatch::runHeld(const std::function<ScriptedUnit &()> &unit,
                              const std::function<bool()> &attempt,
                              const std::function<bool()> &afresh)
{
    constexpr int Repeats = 2;
    for (int repeat = 0;; ++repeat) {
        QString held;
        {
            KernelHoldWatch watch(unit());
            if (attempt())
                return true;
            held = watch.heldProof();
            // When a failure is not held, or on the last round, every verdict is logged before
            // giving up.
            if (held.isEmpty() || repeat == Repeats) {
                for (const Verdict &v : watch.verdicts())
                    qWarning("a failed read: %s", qPrintable(v.why));
                return false;
            }
        }
        qWarning("a read was held in the kernel (%s); running the case afresh", qPrintable(held));
        // If the case cannot be set up again, the failure stands.
        if (!afresh())
            return false;
    }
}
