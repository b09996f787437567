/*
 * Wraps one libmosquitto client whose callbacks run on the library's network thread. start()
 * connects, onConnect() subscribes, onSubscribe() sets m_subscribed, which start() polls, and
 * onMessage() appends to m_messages. Both are shared with the test's thread only under m_mutex,
 * and readers get copies.
 */
#include "mqtt_watcher.h"

#include "mosquitto_broker.h"

#include <QTest>

#include <mosquitto.h>

MqttWatcher::~MqttWatcher()
{
    stop();
}

bool MqttWatcher::start(int port, const QByteArray &filter, const QByteArray &clientId)
{
    // A second start() first tears down the previous client; mosquitto_lib_init() here is paired
    // with mosquitto_lib_cleanup() in stop().
    stop();
    mosquitto_lib_init();
    m_filter = filter;
    // clean_session false asks the broker to keep the session under clientId; `this` becomes the
    // user data each callback receives.
    m_mosq = mosquitto_new(clientId.constData(), false, this);
    if (!m_mosq) {
        m_error = QStringLiteral("mosquitto_new failed");
        return false;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_username_pw_set(m_mosq, MosquittoBroker::WatcherUser,
                              MosquittoBroker::WatcherPassword);
    mosquitto_connect_callback_set(m_mosq, &MqttWatcher::onConnect);
    mosquitto_subscribe_callback_set(m_mosq, &MqttWatcher::onSubscribe);
    mosquitto_message_callback_set(m_mosq, &MqttWatcher::onMessage);
    // Back soon after a broker restart.
    mosquitto_reconnect_delay_set(m_mosq, 1, 1, false);
    // Keepalive is 60 s, and the network thread starts only after the first connect has succeeded.
    int rc = mosquitto_connect(m_mosq, "127.0.0.1", port, 60);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_loop_start(m_mosq);
    if (rc != MOSQ_ERR_SUCCESS) {
        m_error = QString::fromUtf8(mosquitto_strerror(rc));
        return false;
    }
    // qWaitFor runs the event loop while it polls the flag under the lock.
    if (!QTest::qWaitFor(
            [this] {
                std::lock_guard lock(m_mutex);
                return m_subscribed;
            },
            MosquittoBroker::CeilingMs)) {
        m_error = QStringLiteral("the subscription was not granted");
        return false;
    }
    return true;
}

void MqttWatcher::stop()
{
    if (!m_mosq)
        return;
    mosquitto_disconnect(m_mosq);
    // Without force, loop_stop waits for the network thread, which the disconnect above ends.
    mosquitto_loop_stop(m_mosq, false);
    mosquitto_destroy(m_mosq);
    m_mosq = nullptr;
    mosquitto_lib_cleanup();
}

QList<MqttWatcher::Message> MqttWatcher::messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

QList<QByteArray> MqttWatcher::payloads(const QByteArray &topic) const
{
    QList<QByteArray> found;
    for (const Message &message : messages()) {
        if (message.topic == topic)
            found << message.payload;
    }
    return found;
}

QByteArray MqttWatcher::last(const QByteArray &topic) const
{
    const QList<QByteArray> found = payloads(topic);
    return found.isEmpty() ? QByteArray() : found.last();
}

void MqttWatcher::onConnect(mosquitto *mosq, void *self, int code)
{
    // Code 0 is an accepted connection; subscribing here on each reconnect restores the
    // subscription at QoS 1.
    if (code == 0)
        mosquitto_subscribe(mosq, nullptr, static_cast<MqttWatcher *>(self)->m_filter.constData(),
                            1);
}

void MqttWatcher::onSubscribe(mosquitto *, void *self, int, int, const int *)
{
    auto *watcher = static_cast<MqttWatcher *>(self);
    std::lock_guard lock(watcher->m_mutex);
    watcher->m_subscribed = true;
}

void MqttWatcher::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *watcher = static_cast<MqttWatcher *>(self);
    std::lock_guard lock(watcher->m_mutex);
    // Topic and payload are copied, since the library's message is only lent to the callback.
    watcher->m_messages << Message{
        QByteArray(message->topic),
        QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
        message->retain};
}
