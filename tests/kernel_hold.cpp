#include "kernel_hold.h"

#include "scripted_unit.h"
#include "serial_log.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

namespace {

KernelHoldWatch *active = nullptr;
QThread *activeThread = nullptr;
QtMessageHandler previous = nullptr;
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

KernelHoldWatch::KernelHoldWatch(ScriptedUnit &unit)
    : m_unit(unit)
    , m_backlog(unit.link().unreadByLink())
{
    Q_ASSERT(!active);
    active = this;
    activeThread = QThread::currentThread();
    m_wasEnabled = lcSerial().isDebugEnabled();
    forward = m_wasEnabled;
    serialCategory().setEnabled(QtDebugMsg, true);
    previous = qInstallMessageHandler(observe);
    PtyLink &link = unit.link();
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
    if (message.startsWith(QLatin1String("TX "))) {
        m_unitReadSinceSend = false;
        m_unitSentSinceTake = 0;
    } else if (message.startsWith(QLatin1String("RX "))) {
        m_unitSentSinceTake = 0;
    } else if (message.startsWith(QLatin1String("no reply of "))) {
        judge(message);
    }
}

void KernelHoldWatch::judge(const QString &message)
{
    static const QRegularExpression noReply(QStringLiteral(
        "^no reply of (\\d+) bytes after (\\d+) us \\( *(\\d+) queued, *(\\d+) in the system\\)$"));
    const QRegularExpressionMatch given = noReply.match(message);
    Verdict verdict;
    if (!given.hasMatch()) {
        verdict.why = QStringLiteral("unreadable: ") + message;
        m_verdicts << verdict;
        return;
    }
    const int queued = given.captured(3).toInt();
    const int inSystem = given.captured(4).toInt();
    const int unread = m_unit.link().unreadByLink();
    const QString said = QStringLiteral("%1 (the unit's side holding %2 unread, %3 before)")
                             .arg(message)
                             .arg(unread)
                             .arg(m_backlog);
    if (!m_unit.link().isOpen()) {
        verdict.why = said + QStringLiteral(": the unit is gone");
    } else if (!m_unitReadSinceSend && unread == m_backlog) {
        verdict.held = true;
        verdict.why = said + QStringLiteral(": the command had not reached the unit");
    } else if (m_unitSentSinceTake > 0 && queued == 0 && inSystem == 0) {
        verdict.held = true;
        verdict.why = said
            + QStringLiteral(": %1 bytes the unit wrote had not reached the window")
                  .arg(m_unitSentSinceTake);
    } else {
        verdict.why = said
            + QStringLiteral(": not held (%1, the unit wrote %2 bytes since)")
                  .arg(m_unitReadSinceSend ? QStringLiteral("the unit read the command")
                                           : QStringLiteral("bytes readable but not taken"))
                  .arg(m_unitSentSinceTake);
    }
    m_verdicts << verdict;
}
