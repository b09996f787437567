#pragma once

#include "unit_error.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <deque>
#include <functional>
#include <variant>

class TCommPortDriver;

// One line to a unit, and the rule that it carries one exchange at a time.
//
// An exchange purges the port, sends the framed command and reads one whole
// reply within its timeout. Work on the line waits its turn in one queue, in
// the order it came, and nothing else goes on the line meanwhile:
//  - a job is synchronous work of several exchanges (a window's handler): its
//    exchanges (exchange()) wait with the event loop running, and whatever
//    that loop dispatches cannot start other work in the middle of it;
//  - a sequence (submit()) is a list of exchanges run one after the other
//    without blocking anyone, up to the first that fails; the replies come
//    as replied(). This is how several lines are served on one schedule.
// Once closed, the line takes no new work and drops what waits; the work
// running then ends as it would, and drained() follows if close() had to
// wait for it.
//
// Kvt3Unit says which exchanges to make; front ends use that.
class Kvt3Line : public QObject
{
    Q_OBJECT
public:
    using Job = std::function<void()>;

    // Built by Kvt3Unit from the command set. A reply is payloadLength
    // characters and a terminator; when `expected` is not empty the payload
    // must equal it.
    struct Request
    {
        QByteArray command;
        int payloadLength = 0;
        QByteArray expected;
        std::chrono::milliseconds timeout{0};
    };
    struct Reply
    {
        UnitError error = UnitError::None;
        QByteArray raw; // the bytes read, terminator included (none on a timeout)
        QByteArray payload; // raw without the terminator, if whole

        bool ok() const { return error == UnitError::None; }
    };

    explicit Kvt3Line(TCommPortDriver *port = nullptr, QObject *parent = nullptr);
    ~Kvt3Line() override;

    // The port the exchanges go to; none (or a deleted one): every exchange
    // fails as not open. Set only while the line is idle or from its job.
    void setPort(TCommPortDriver *port);
    TCommPortDriver *port() const;

    // Runs `job` now if the line is idle and nothing waits, else once
    // everything before it is done.
    void run(Job job);
    // Runs `job` now if the line is idle and nothing waits; else not at all.
    void runIfIdle(const Job &job);
    // Queues a sequence; its replies (as many as were made) come as
    // replied(ticket, ...) from the event loop, never from inside submit().
    quint64 submit(QList<Request> requests);

    // The requests one after the other up to the first failure, waited for
    // here with the event loop running. From the running job they go out at
    // once; from anywhere else they are a job of their own.
    QList<Reply> exchange(const QList<Request> &requests);

    // Takes no new work. True if nothing is running; otherwise drained()
    // follows once the running work has ended.
    bool close();
    bool isClosed() const { return m_closed; }
    // True while a job or a sequence runs.
    bool isBusy() const { return m_state != State::Idle; }

signals:
    void replied(quint64 ticket, const QList<Kvt3Line::Reply> &replies);
    void drained();
    // After each exchange and each job, for the waits of exchange().
    void stepped(QPrivateSignal);

private:
    enum class State { Idle, Job, Sequence };
    struct Sequence
    {
        quint64 ticket = 0;
        QList<Request> requests;
        QList<Reply> replies;
    };
    struct Item
    {
        std::variant<Job, Sequence> work;
        bool waitedFor = false; // a caller of exchange() waits for it: never dropped
    };

    void runJob(const Job &job);
    void pump();
    void schedulePump();
    void startSequence(Sequence sequence);
    void continueSequence();
    void endSequence();
    QList<Reply> exchangeAll(const QList<Request> &requests);
    Reply exchangeNow(const Request &request);
    void startExchange(const Request &request, std::function<void(const Reply &)> done);
    void onReadFinished();
    void finishExchange(UnitError error, QByteArray raw);

    QPointer<TCommPortDriver> m_port;
    State m_state = State::Idle;
    bool m_closed = false;
    bool m_drainOwed = false;
    bool m_pumpScheduled = false;
    quint64 m_lastTicket = 0;
    std::deque<Item> m_queue;
    Sequence m_sequence;
    bool m_startingExchange = false; // inside startExchange() of a sequence
    bool m_repliedInStart = false; // and its reply came before it returned

    // The exchange on the line.
    bool m_inFlight = false;
    Request m_request;
    std::function<void(const Reply &)> m_done;
};
