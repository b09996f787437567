#include "kvt3_line.h"

#include "comm_port_driver.h"
#include "protocol.h"
#include "serial_log.h"

#include <QEventLoop>

#include <optional>

namespace {

// Why a send or read on `port` came to nothing.
UnitError portFailure(const TCommPortDriver &port, UnitError otherwise)
{
    if (port.isLineLost())
        return UnitError::LineLost;
    if (!port.Connected())
        return UnitError::NotOpen;
    return otherwise;
}

// Waits in a nested event loop until `done` is true, if it is not already;
// `step` is emitted whenever it may have become true.
template<typename Sender, typename Signal>
void waitUntil(const bool &done, Sender *sender, Signal step)
{
    if (done)
        return;
    QEventLoop loop;
    const QMetaObject::Connection c = QObject::connect(sender, step, &loop, [&] {
        if (done)
            loop.quit();
    });
    if (!done)
        loop.exec();
    QObject::disconnect(c);
}

} // namespace

Kvt3Line::Kvt3Line(TCommPortDriver *port, QObject *parent)
    : QObject(parent)
{
    setPort(port);
}

Kvt3Line::~Kvt3Line() = default;

void Kvt3Line::setPort(TCommPortDriver *port)
{
    if (m_port == port)
        return;
    Q_ASSERT(!m_inFlight);
    if (m_port)
        disconnect(m_port, &TCommPortDriver::readFinished, this, &Kvt3Line::onReadFinished);
    m_port = port;
    if (m_port)
        connect(m_port, &TCommPortDriver::readFinished, this, &Kvt3Line::onReadFinished);
}

TCommPortDriver *Kvt3Line::port() const
{
    return m_port.data();
}

// --- The queue -------------------------------------------------------------

void Kvt3Line::run(Job job)
{
    if (m_closed)
        return;
    if (isBusy() || !m_queue.empty()) {
        m_queue.push_back({std::move(job)});
        schedulePump();
        return;
    }
    runJob(job);
    pump();
}

void Kvt3Line::runIfIdle(const Job &job)
{
    if (m_closed || isBusy() || !m_queue.empty())
        return;
    runJob(job);
    pump();
}

quint64 Kvt3Line::submit(QList<Request> requests)
{
    const quint64 ticket = ++m_lastTicket;
    if (m_closed)
        return ticket;
    m_queue.push_back({Sequence{ticket, std::move(requests), {}}});
    // From the event loop, so that the replies never come inside this call.
    schedulePump();
    return ticket;
}

bool Kvt3Line::close()
{
    m_closed = true;
    std::erase_if(m_queue, [](const Item &item) { return !item.waitedFor; });
    if (!isBusy())
        return true;
    m_drainOwed = true;
    return false;
}

void Kvt3Line::runJob(const Job &job)
{
    m_state = State::Job;
    job();
    m_state = State::Idle;
    emit stepped(QPrivateSignal());
}

void Kvt3Line::schedulePump()
{
    if (m_pumpScheduled)
        return;
    m_pumpScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_pumpScheduled = false;
            pump();
        },
        Qt::QueuedConnection);
}

void Kvt3Line::pump()
{
    while (!isBusy() && !m_queue.empty()) {
        Item item = std::move(m_queue.front());
        m_queue.pop_front();
        if (m_closed && !item.waitedFor)
            continue;
        if (auto *job = std::get_if<Job>(&item.work))
            runJob(*job);
        else
            startSequence(std::get<Sequence>(std::move(item.work)));
    }
    if (!isBusy() && m_drainOwed) {
        m_drainOwed = false;
        emit drained();
    }
}

// --- Sequences ---------------------------------------------------------------

void Kvt3Line::startSequence(Sequence sequence)
{
    m_state = State::Sequence;
    m_sequence = std::move(sequence);
    continueSequence();
}

void Kvt3Line::continueSequence()
{
    // A good reply goes straight on to the next command, with no pass of the
    // event loop between them, so that a line's turnaround does not wait for
    // whatever else that pass holds (the other lines' replies). One taken
    // within its own send (a unit that answers at once) goes on in the loop
    // below; one that came later, in the port's read notification, calls
    // this from there, one level deep: the exchange it starts either
    // replies within its send too or is left for a later notification. A
    // failure goes on from the event loop: it may come in the notification
    // that the line was lost, where the port is not to be used again.
    for (;;) {
        const qsizetype next = m_sequence.replies.size();
        const bool failed = next > 0 && !m_sequence.replies.constLast().ok();
        if (next >= m_sequence.requests.size() || failed)
            break;
        m_startingExchange = true;
        m_repliedInStart = false;
        startExchange(m_sequence.requests.at(next), [this](const Reply &reply) {
            m_sequence.replies.append(reply);
            if (m_startingExchange)
                m_repliedInStart = true;
            else if (reply.ok())
                continueSequence();
            else
                QMetaObject::invokeMethod(this, &Kvt3Line::continueSequence, Qt::QueuedConnection);
        });
        m_startingExchange = false;
        if (!m_repliedInStart)
            return;
    }
    // The replies from the event loop, never from inside the caller that
    // started the sequence nor from a port's notification.
    QMetaObject::invokeMethod(this, &Kvt3Line::endSequence, Qt::QueuedConnection);
}

void Kvt3Line::endSequence()
{
    const Sequence done = std::exchange(m_sequence, {});
    m_state = State::Idle;
    emit replied(done.ticket, done.replies);
    pump();
}

// --- Waited-for exchanges ------------------------------------------------------

QList<Kvt3Line::Reply> Kvt3Line::exchange(const QList<Request> &requests)
{
    if (m_state == State::Job)
        return exchangeAll(requests);
    QList<Reply> replies;
    bool ran = false;
    Job job = [&] {
        replies = exchangeAll(requests);
        ran = true;
    };
    if (isBusy() || !m_queue.empty()) {
        m_queue.push_back({std::move(job), true});
        schedulePump();
        waitUntil(ran, this, &Kvt3Line::stepped);
        return replies;
    }
    runJob(job);
    pump();
    return replies;
}

QList<Kvt3Line::Reply> Kvt3Line::exchangeAll(const QList<Request> &requests)
{
    QList<Reply> replies;
    for (const Request &request : requests) {
        replies.append(exchangeNow(request));
        if (!replies.constLast().ok())
            break;
    }
    return replies;
}

Kvt3Line::Reply Kvt3Line::exchangeNow(const Request &request)
{
    // A handler dispatched inside a wait that exchanges on its own waits for
    // the exchange on the line first.
    while (m_inFlight) {
        QEventLoop loop;
        connect(this, &Kvt3Line::stepped, &loop, &QEventLoop::quit);
        loop.exec();
    }
    Reply reply;
    bool done = false;
    startExchange(request, [&](const Reply &r) {
        reply = r;
        done = true;
    });
    waitUntil(done, this, &Kvt3Line::stepped);
    return reply;
}

// --- One exchange ----------------------------------------------------------------

void Kvt3Line::startExchange(const Request &request, std::function<void(const Reply &)> done)
{
    Q_ASSERT(!m_inFlight);
    m_inFlight = true;
    m_request = request;
    m_done = std::move(done);
    if (!m_port) {
        finishExchange(UnitError::NotOpen, {});
        return;
    }
    m_port->FlushBuffers(true, true);
    if (!m_port->SendZString(Kvt3Protocol::frameCommand(request.command))) {
        finishExchange(portFailure(*m_port, UnitError::SendFailed), {});
        return;
    }
    // Ends in onReadFinished, possibly before this returns.
    m_port->startRead(request.payloadLength + 1, request.timeout);
}

void Kvt3Line::onReadFinished()
{
    if (!m_inFlight || !m_port)
        return;
    QByteArray raw = m_port->takeRead();
    if (raw.size() == m_request.payloadLength + 1) {
        finishExchange(UnitError::None, std::move(raw));
        return;
    }
    finishExchange(
        portFailure(*m_port,
                    m_port->lastReadQueued() > 0 ? UnitError::ShortReply : UnitError::NoReply),
        std::move(raw));
}

void Kvt3Line::finishExchange(UnitError error, QByteArray raw)
{
    Reply reply{error, std::move(raw), {}};
    if (reply.ok()) {
        if (!Kvt3Protocol::takePayload(reply.raw, m_request.payloadLength, reply.payload)
            || (!m_request.expected.isEmpty() && reply.payload != m_request.expected))
            reply.error = UnitError::UnexpectedReply;
    }
    if (!reply.ok()) {
        const QString name = m_port ? m_port->logName() : QString();
        qCDebug(lcSerial).noquote()
            << SerialLogName{name} << m_request.command << "failed:" << unitErrorText(reply.error);
    }
    m_inFlight = false;
    const auto done = std::exchange(m_done, {});
    done(reply);
    emit stepped(QPrivateSignal());
}
