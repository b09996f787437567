/*
 * Starts one MqttLink per unit, each moved into a QThread of its own, and drives them from the
 * main thread only through queued calls. connectAll() and finish() block the main thread in a
 * local QEventLoop until every link has answered with started() or finished(). The links' lost,
 * restored and queueFull signals arrive here queued and become messages on stderr. Each Unit
 * record holds its link, its thread and, once finished() has come, its delivered, dropped and
 * undelivered counts, which finish() and summaryLines() read. endThreads() comes last: it deletes
 * every link inside its own thread, then stops and deletes that thread.
 */
#include "mqtt_publisher.h"

#include "console.h"
#include "messages.h"
#include "mqtt_link.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSysInfo>
#include <QThread>

#include <mosquitto.h>

#include <unistd.h>

MqttPublisher::MqttPublisher(const Settings &settings, const QStringList &unitNames, bool several,
                             QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_several(several)
{
    // Paired with mosquitto_lib_cleanup() in the destructor, which runs only after endThreads()
    // has deleted every link that uses the library.
    mosquitto_lib_init();
    const MqttTarget &target = settings.target;
    for (qsizetype i = 0; i < unitNames.size(); ++i) {
        MqttLink::Settings link;
        link.host = target.host.toUtf8();
        link.port = target.port;
        link.tls = target.tls;
        link.caFile = settings.caFile.toLocal8Bit();
        link.user = target.user.toUtf8();
        link.password = settings.password;
        // Unique per process and unit; a second recorder on the machine does
        // not push this one off the broker.
        link.clientId = QStringLiteral("kvt3ctl-%1-%2-%3")
                            .arg(QSysInfo::machineHostName())
                            .arg(::getpid())
                            .arg(i)
                            .toUtf8();
        link.keepaliveS = settings.keepaliveS;
        // Each unit gets its own pair of topics, e.g. prefix kvt3/rig1 and unit COM3 give
        // kvt3/rig1/COM3/reading and kvt3/rig1/COM3/status.
        link.readingTopic = target.topic(unitNames.at(i), "reading");
        link.statusTopic = target.topic(unitNames.at(i), "status");
        link.queueLimit = settings.queueLimit;

        Unit unit;
        unit.name = unitNames.at(i);
        unit.thread = new QThread(this);
        unit.thread->setObjectName(QStringLiteral("mqtt %1").arg(i));
        // Created without a parent because Qt moves only parentless objects to another thread;
        // endThreads() deletes it.
        unit.link = new MqttLink(link);
        unit.link->moveToThread(unit.thread);
        m_units << unit;

        MqttLink *l = unit.link;
        // The lambdas capture the index rather than a reference to the Unit, since m_units grows
        // within this loop and its elements may move. The link lives in another thread, so these
        // calls are queued and run in the main thread.
        connect(l, &MqttLink::lost, this, [this, i](const QString &reason, qint64 queued) {
            Console::error(message(m_units.at(i),
                                   Kvt3ctl::tr("lost the MQTT broker: %1; keeping the readings "
                                               "(%2 waiting, at most %3)")
                                       .arg(reason)
                                       .arg(queued)
                                       .arg(m_settings.queueLimit)));
        });
        connect(l, &MqttLink::restored, this, [this, i](qint64 queued) {
            Console::info(message(m_units.at(i),
                                  Kvt3ctl::tr("the MQTT broker is back; sending %1 waiting "
                                              "readings")
                                      .arg(queued)));
        });
        connect(l, &MqttLink::queueFull, this, [this, i](qint64 limit) {
            Console::error(message(m_units.at(i),
                                   Kvt3ctl::tr("the MQTT queue is full (%1 readings); dropping "
                                               "the oldest")
                                       .arg(limit)));
        });
        // Stores the link's final counts; allFinished is emitted once every unit has finished,
        // which ends the wait in finish().
        connect(l, &MqttLink::finished, this,
                [this, i](qint64 delivered, qint64 dropped, qint64 undelivered) {
                    Unit &u = m_units[i];
                    u.finished = true;
                    u.delivered = delivered;
                    u.dropped = dropped;
                    u.undelivered = undelivered;
                    if (std::all_of(m_units.cbegin(), m_units.cend(),
                                    [](const Unit &x) { return x.finished; }))
                        emit allFinished();
                });
        // Started only after the connections are made, so no signal from the link can come before
        // its handler exists.
        unit.thread->start();
    }
}

MqttPublisher::~MqttPublisher()
{
    endThreads();
    mosquitto_lib_cleanup();
}

// Each link answers started() once, with an empty text on success. `waiting` counts the answers
// down, and only the first failure is kept. Example: with three units, if the second answers
// "refused", the loop still waits for the third and then returns "cannot connect to ...: refused".
QString MqttPublisher::connectAll()
{
    QEventLoop loop;
    int waiting = int(m_units.size());
    QString failure;
    QList<QMetaObject::Connection> connections;
    for (const Unit &unit : std::as_const(m_units)) {
        connections << connect(unit.link, &MqttLink::started, &loop, [&](const QString &why) {
            if (!why.isEmpty() && failure.isEmpty())
                failure = why;
            if (--waiting == 0)
                loop.quit();
        });
        // Queued, so start() runs in the link's own thread and not here.
        QMetaObject::invokeMethod(unit.link, &MqttLink::start, Qt::QueuedConnection);
    }
    // The lambdas refer to locals of this frame by reference, so they are disconnected below,
    // before those locals go out of scope.
    loop.exec();
    for (const QMetaObject::Connection &c : std::as_const(connections))
        disconnect(c);
    if (failure.isEmpty()) {
        Console::info(Kvt3ctl::tr("connected to %1").arg(m_settings.target.display()));
        return {};
    }
    return Kvt3ctl::tr("cannot connect to %1: %2").arg(m_settings.target.display(), failure);
}

void MqttPublisher::goOnline()
{
    for (const Unit &unit : std::as_const(m_units))
        QMetaObject::invokeMethod(unit.link, &MqttLink::goOnline, Qt::QueuedConnection);
}

void MqttPublisher::publish(int index, const QByteArray &payload)
{
    MqttLink *link = m_units.at(index).link;
    // The payload is captured by value, so the queued call keeps its own reference after the
    // caller's buffer is gone.
    QMetaObject::invokeMethod(
        link, [link, payload] { link->publishReading(payload); }, Qt::QueuedConnection);
}

qint64 MqttPublisher::finish(int drainMs)
{
    QEventLoop loop;
    // Connected before any finish() is queued, and the signal can only be delivered once exec()
    // runs, so no finished unit is missed. stop() shortens the wait by having each link abandon
    // its drain.
    connect(this, &MqttPublisher::allFinished, &loop, &QEventLoop::quit);
    for (const Unit &unit : std::as_const(m_units)) {
        MqttLink *link = unit.link;
        QMetaObject::invokeMethod(
            link, [link, drainMs] { link->finish(drainMs); }, Qt::QueuedConnection);
    }
    loop.exec();
    // For each unit, undelivered readings are reported in preference to dropped ones; only the
    // undelivered total is returned.
    qint64 undelivered = 0;
    for (const Unit &unit : std::as_const(m_units)) {
        undelivered += unit.undelivered;
        if (unit.undelivered > 0)
            Console::error(message(
                unit,
                Kvt3ctl::tr("%1 readings not delivered to the MQTT broker").arg(unit.undelivered)));
        else if (unit.dropped > 0)
            Console::error(message(
                unit,
                Kvt3ctl::tr("%1 readings dropped from the full MQTT queue").arg(unit.dropped)));
    }
    // Only after the counts have been read, since endThreads() deletes the links.
    endThreads();
    return undelivered;
}

void MqttPublisher::stop()
{
    for (const Unit &unit : std::as_const(m_units))
        QMetaObject::invokeMethod(unit.link, &MqttLink::abandon, Qt::QueuedConnection);
}

void MqttPublisher::close()
{
    for (const Unit &unit : std::as_const(m_units))
        QMetaObject::invokeMethod(unit.link, &MqttLink::close, Qt::QueuedConnection);
    // The queued close() reaches each link's thread before the blocking delete that endThreads()
    // queues behind it, so it runs first.
    endThreads();
}

QStringList MqttPublisher::summaryLines() const
{
    QStringList lines;
    for (const Unit &unit : m_units)
        lines << message(unit,
                         Kvt3ctl::tr("MQTT: %1 readings delivered, %2 dropped (queue full), %3 "
                                     "not delivered")
                             .arg(unit.delivered)
                             .arg(unit.dropped)
                             .arg(unit.undelivered));
    return lines;
}

QString MqttPublisher::message(const Unit &unit, const QString &text) const
{
    // With several units, e.g. "COM3: the MQTT queue is full (100000 readings); dropping the
    // oldest".
    return m_several ? QStringLiteral("%1: %2").arg(unit.name, text) : text;
}

// Safe to call more than once: a unit whose thread is already null is skipped, so finish() or
// close() and then the destructor do not end a thread twice.
void MqttPublisher::endThreads()
{
    for (Unit &unit : m_units) {
        if (!unit.thread)
            continue;
        // The link, its socket notifiers and timers go in their own thread.
        MqttLink *link = unit.link;
        // Blocks until the link is deleted in its own thread, where its notifiers and timers were
        // created; the thread must still be running for that, so quit() comes after.
        QMetaObject::invokeMethod(
            link, [link] { delete link; }, Qt::BlockingQueuedConnection);
        unit.link = nullptr;
        unit.thread->quit();
        unit.thread->wait();
        delete unit.thread;
        unit.thread = nullptr;
    }
}
