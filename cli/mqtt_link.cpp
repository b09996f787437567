/*
 * Carries readings to one MQTT broker as QoS 1 publishes through libmosquitto, with its socket run
 * by the Qt event loop. Two socket notifiers call libmosquitto's read and write loops, a
 * one-second timer calls its misc loop, and afterLoop checks each result. Readings wait in
 * m_queue: the first m_inFlight entries carry a message id, and the rest have 0 until pump() hands
 * them out. A lost connection clears every id and retries after growing waits, so unacknowledged
 * readings are sent again from the front. start() comes first and reports through started;
 * finish() drains the queue, publishes a retained "offline" status and disconnects.
 */
#include "mqtt_link.h"

#include "messages.h"

#include <QSocketNotifier>

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Readings handed to libmosquitto before their PUBACK: enough to fill a slow
// link, few enough that a lost connection puts little back.
constexpr int InFlightWindow = 20;
// The first connection's wait for the broker's CONNACK; later ones wait a
// keep-alive period.
constexpr int StartTimeoutMs = 30'000;
// Retry waits double from the first to the last and then stay there: 250, 500, 1000, 2000, 4000,
// 5000, 5000 ms.
constexpr int FirstRetryMs = 250;
constexpr int LastRetryMs = 5'000;
constexpr int MiscPeriodMs = 1'000; // keep-alive and retries are counted in seconds
const QByteArray Online = QByteArrayLiteral("online");
const QByteArray Offline = QByteArrayLiteral("offline");

} // namespace

MqttLink::MqttLink(const Settings &settings)
    : m_settings(settings)
    , m_misc(this)
    , m_retry(this)
    , m_connackTimeout(this)
    , m_drainTimeout(this)
{
    m_retry.setSingleShot(true);
    m_connackTimeout.setSingleShot(true);
    m_drainTimeout.setSingleShot(true);
    connect(&m_misc, &QTimer::timeout, this, [this] {
        if (m_mosq)
            afterLoop(mosquitto_loop_misc(m_mosq));
    });
    connect(&m_retry, &QTimer::timeout, this, &MqttLink::retry);
    // The message names the wait that ran out: 30 s for the first connection and the keep-alive
    // for a reconnect, as start() and retry() arm it.
    connect(&m_connackTimeout, &QTimer::timeout, this, [this] {
        connectionLost(Kvt3ctl::tr("no answer from the broker within %1 s")
                           .arg(m_starting ? StartTimeoutMs / 1000 : m_settings.keepaliveS));
    });
    connect(&m_drainTimeout, &QTimer::timeout, this, &MqttLink::abandon);
}

MqttLink::~MqttLink()
{
    dropConnection();
}

void MqttLink::start()
{
    // While starting, any failure ends the link as Done instead of retrying, and started carries
    // the reason; it is empty once the first CONNACK succeeds.
    m_starting = true;
    QString reason;
    if (!openConnection(&reason)) {
        m_state = State::Done;
        emit started(reason);
        return;
    }
    m_connackTimeout.start(StartTimeoutMs);
}

void MqttLink::publishReading(const QByteArray &payload)
{
    if (m_state == State::Done)
        return;
    if (qint64(m_queue.size()) >= m_settings.queueLimit) {
        // The oldest goes, in flight or not: an acknowledgement of it later
        // finds nothing and counts nothing.
        if (m_queue.front().mid != 0)
            --m_inFlight;
        m_queue.pop_front();
        ++m_dropped;
        // Said once per connection: m_fullSaid is reset only when a connected link is lost.
        if (!m_fullSaid) {
            m_fullSaid = true;
            emit queueFull(m_settings.queueLimit);
        }
    }
    // A new entry has mid 0: it has not been handed to libmosquitto yet, and pump() sends it if
    // the window has room.
    m_queue.push_back({payload, 0});
    pump();
    updateNotifiers();
}

void MqttLink::goOnline()
{
    m_online = true;
    if (m_state != State::Connected)
        return; // said on connecting
    // The retained status gets its own mid, so onPublished can tell its acknowledgement apart from
    // a reading's.
    int mid = 0;
    if (mosquitto_publish(m_mosq, &mid, m_settings.statusTopic.constData(), int(Online.size()),
                          Online.constData(), 1, true)
        == MOSQ_ERR_SUCCESS)
        m_statusMid = mid;
    updateNotifiers();
}

void MqttLink::finish(int drainMs)
{
    // A link that already ended reports its counts at once; the queue's size is what was never
    // delivered.
    if (m_state == State::Done) {
        emit finished(m_delivered, m_dropped, qint64(m_queue.size()));
        return;
    }
    // With m_online cleared, a reconnect during the drain does not publish "online" again; the
    // drain timer bounds how long checkDrained may take.
    m_finishing = true;
    m_online = false;
    m_drainTimeout.start(drainMs);
    checkDrained();
}

void MqttLink::abandon()
{
    if (m_state == State::Done)
        return;
    // Gone without DISCONNECT: the broker sends the will, "offline".
    dropConnection();
    endDrain();
}

void MqttLink::close()
{
    dropConnection();
    m_state = State::Done;
}

bool MqttLink::openConnection(QString *reason)
{
    // Clean session, with this object as userdata, so the static callbacks reach it.
    m_mosq = mosquitto_new(m_settings.clientId.constData(), true, this);
    if (!m_mosq) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // The window is kept here (InFlightWindow); libmosquitto holds nothing back.
    mosquitto_max_inflight_messages_set(m_mosq, 0);
    mosquitto_connect_callback_set(m_mosq, &MqttLink::connectCallback);
    mosquitto_publish_callback_set(m_mosq, &MqttLink::publishCallback);
    mosquitto_log_callback_set(m_mosq, &MqttLink::logCallback);
    if (!m_settings.user.isEmpty())
        mosquitto_username_pw_set(m_mosq, m_settings.user.constData(),
                                  m_settings.password.isEmpty() ? nullptr
                                                                : m_settings.password.constData());
    // Set before connecting: if the link dies without a DISCONNECT, the broker publishes this
    // retained "offline".
    mosquitto_will_set(m_mosq, m_settings.statusTopic.constData(), int(Offline.size()),
                       Offline.constData(), 1, true);
    int rc = MOSQ_ERR_SUCCESS;
    if (m_settings.tls) {
        // The certificate and the host name are always verified.
        if (m_settings.caFile.isEmpty())
            rc = mosquitto_int_option(m_mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        else
            rc = mosquitto_tls_set(m_mosq, m_settings.caFile.constData(), nullptr, nullptr, nullptr,
                                   nullptr);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_opts_set(m_mosq, 1, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_insecure_set(m_mosq, false);
    }
    m_lastError.clear();
    int error = 0;
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_connect(m_mosq, m_settings.host.constData(), m_settings.port,
                               m_settings.keepaliveS);
        // Saved straight after connecting and put back before reasonFor, which reads errno for
        // MOSQ_ERR_ERRNO.
        error = errno;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        errno = error;
        *reason = reasonFor(rc);
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
        return false;
    }
    const int fd = mosquitto_socket(m_mosq);
    m_read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    m_write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    connect(m_read, &QSocketNotifier::activated, this,
            [this] { afterLoop(mosquitto_loop_read(m_mosq, 1)); });
    connect(m_write, &QSocketNotifier::activated, this,
            [this] { afterLoop(mosquitto_loop_write(m_mosq, 1)); });
    m_misc.start(MiscPeriodMs);
    m_state = State::Connecting;
    updateNotifiers();
    return true;
}

void MqttLink::dropConnection()
{
    for (QSocketNotifier *notifier : {m_read, m_write}) {
        if (notifier) {
            notifier->setEnabled(false);
            // Perhaps inside its own signal.
            notifier->deleteLater();
        }
    }
    m_read = nullptr;
    m_write = nullptr;
    m_misc.stop();
    m_connackTimeout.stop();
    if (m_mosq) {
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
    }
    // Every entry becomes unsent again and the window empties, so the next connection publishes
    // the queue from its front.
    for (Entry &entry : m_queue)
        entry.mid = 0;
    m_inFlight = 0;
    m_statusMid = 0;
    m_offlineSent = false;
    m_offlineAcked = false;
    // Done stays Done, so neither retry() nor a reconnect starts again after close() or the end of
    // a drain.
    if (m_state != State::Done)
        m_state = State::Idle;
}

void MqttLink::connectionLost(const QString &reason)
{
    const bool wasConnected = m_state == State::Connected;
    dropConnection();
    if (m_starting) {
        m_state = State::Done;
        emit started(reason);
        return;
    }
    // Only the loss of a working connection is reported; failed reconnect attempts stay silent and
    // only back off.
    if (wasConnected) {
        m_fullSaid = false;
        emit lost(reason, qint64(m_queue.size()));
    }
    retryLater();
}

void MqttLink::retryLater()
{
    // m_backoffMs is reset to 0 only by a successful CONNACK, so each loss after a good connection
    // starts again at 250 ms.
    m_backoffMs = m_backoffMs == 0 ? FirstRetryMs : std::min(m_backoffMs * 2, LastRetryMs);
    m_state = State::Waiting;
    m_retry.start(m_backoffMs);
}

void MqttLink::retry()
{
    // A retry timer that fires after the link moved on, for example to Done, does nothing.
    if (m_state != State::Waiting)
        return;
    QString reason;
    if (!openConnection(&reason)) {
        retryLater();
        return;
    }
    m_connackTimeout.start(m_settings.keepaliveS * 1000);
}

void MqttLink::onConnack(int code)
{
    // A refused CONNACK is only noted here; afterLoop acts on it once the loop call that ran this
    // callback has returned, instead of destroying the handle from inside it.
    if (code != 0) {
        m_failure = QString::fromUtf8(mosquitto_connack_string(code));
        if (m_failure.endsWith(QLatin1Char('.')))
            m_failure.chop(1);
        return;
    }
    m_connackTimeout.stop();
    m_state = State::Connected;
    m_backoffMs = 0;
    if (m_starting) {
        m_starting = false;
        emit started(QString());
    } else {
        emit restored(qint64(m_queue.size()));
    }
    // The status is published on every connection once goOnline() has asked for it.
    if (m_online)
        goOnline();
    pump();
}

void MqttLink::onPublished(int mid)
{
    // The "offline" status's acknowledgement is the one checkDrained waits for before
    // disconnecting.
    if (mid == m_statusMid) {
        m_statusMid = 0;
        if (m_offlineSent)
            m_offlineAcked = true;
        return;
    }
    // Only the first m_inFlight entries hold mids; an acknowledgement for an entry already dropped
    // by the queue limit matches nothing.
    for (int i = 0; i < m_inFlight && i < int(m_queue.size()); ++i) {
        if (m_queue[i].mid != mid)
            continue;
        m_queue.erase(m_queue.begin() + i);
        --m_inFlight;
        ++m_delivered;
        break;
    }
    pump();
}

void MqttLink::afterLoop(int rc)
{
    if (!m_failure.isEmpty()) {
        const QString reason = m_failure;
        m_failure.clear();
        connectionLost(reason);
        return;
    }
    // A success code with the socket gone still means libmosquitto closed the connection.
    if (rc != MOSQ_ERR_SUCCESS || (m_mosq && mosquitto_socket(m_mosq) < 0)) {
        connectionLost(reasonFor(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : rc));
        return;
    }
    updateNotifiers();
    checkDrained();
}

void MqttLink::pump()
{
    if (m_state != State::Connected)
        return;
    // For example, with 50 queued and none in flight, entries 0 to 19 are published and m_inFlight
    // becomes 20; each PUBACK erases one entry and frees a slot for the next.
    while (m_inFlight < InFlightWindow && m_inFlight < int(m_queue.size())) {
        Entry &entry = m_queue[m_inFlight];
        int mid = 0;
        if (mosquitto_publish(m_mosq, &mid, m_settings.readingTopic.constData(),
                              int(entry.payload.size()), entry.payload.constData(), 1, false)
            != MOSQ_ERR_SUCCESS)
            return; // the loop finds the lost connection
        entry.mid = mid;
        ++m_inFlight;
    }
}

void MqttLink::updateNotifiers()
{
    if (!m_mosq || !m_read)
        return;
    m_read->setEnabled(true);
    // Write readiness is asked for only while libmosquitto has bytes to send; otherwise a writable
    // socket would wake the loop again and again.
    m_write->setEnabled(mosquitto_want_write(m_mosq));
}

void MqttLink::checkDrained()
{
    // The drain goes in steps over several calls: an empty queue, then "offline" published, then
    // its acknowledgement, then DISCONNECT.
    if (!m_finishing || m_state != State::Connected || !m_queue.empty())
        return;
    if (!m_offlineSent) {
        int mid = 0;
        if (mosquitto_publish(m_mosq, &mid, m_settings.statusTopic.constData(), int(Offline.size()),
                              Offline.constData(), 1, true)
            == MOSQ_ERR_SUCCESS) {
            m_statusMid = mid;
            m_offlineSent = true;
        }
        updateNotifiers();
        return;
    }
    if (!m_offlineAcked)
        return;
    // A DISCONNECT of our own: the broker drops the will.
    mosquitto_disconnect(m_mosq);
    // One write pass sends the DISCONNECT before the handle is destroyed.
    mosquitto_loop_write(m_mosq, 1);
    dropConnection();
    endDrain();
}

void MqttLink::endDrain()
{
    m_state = State::Done;
    m_drainTimeout.stop();
    m_retry.stop();
    emit finished(m_delivered, m_dropped, qint64(m_queue.size()));
}

QString MqttLink::reasonFor(int rc) const
{
    switch (rc) {
    case MOSQ_ERR_ERRNO:
        return QString::fromLocal8Bit(std::strerror(errno));
    case MOSQ_ERR_EAI:
        return Kvt3ctl::tr("unknown host %1").arg(QString::fromUtf8(m_settings.host));
    case MOSQ_ERR_TLS:
        // m_lastError holds what logCallback collected during the handshake; without it the
        // generic TLS text is used.
        if (!m_lastError.isEmpty())
            return Kvt3ctl::tr("TLS failed: %1").arg(m_lastError);
        break;
    default:
        break;
    }
    QString text = QString::fromUtf8(mosquitto_strerror(rc));
    // It ends a sentence; here it is a part of one.
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

void MqttLink::connectCallback(mosquitto *, void *self, int code)
{
    static_cast<MqttLink *>(self)->onConnack(code);
}

void MqttLink::publishCallback(mosquitto *, void *self, int mid)
{
    static_cast<MqttLink *>(self)->onPublished(mid);
}

void MqttLink::logCallback(mosquitto *, void *self, int level, const char *text)
{
    if (!(level & MOSQ_LOG_ERR))
        return;
    // Why a TLS handshake failed ("certificate verify failed") comes only here.
    auto *link = static_cast<MqttLink *>(self);
    const QString line = QString::fromUtf8(text);
    // A repeated log line is added only once, so the reason stays short.
    if (!link->m_lastError.contains(line))
        link->m_lastError
            += (link->m_lastError.isEmpty() ? QString() : QStringLiteral("; ")) + line;
}
