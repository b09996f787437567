#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <mutex>

struct mosquitto;

// A subscriber of the test's own, on libmosquitto's threaded loop: QoS 1, a
// session the broker keeps while it is away (so that a restarted broker still
// has the messages published meanwhile), subscribed again on every connect.
class MqttWatcher
{
public:
    struct Message
    {
        QByteArray topic;
        QByteArray payload;
        bool retained = false;
    };

    MqttWatcher() = default;
    MqttWatcher(const MqttWatcher &) = delete;
    MqttWatcher &operator=(const MqttWatcher &) = delete;
    ~MqttWatcher();

    // Connects to 127.0.0.1:port and subscribes to `filter`; waits until the
    // subscription is granted. `clientId` names the session.
    bool start(int port, const QByteArray &filter, const QByteArray &clientId);
    void stop();
    QString errorString() const { return m_error; }

    QList<Message> messages() const;
    // The payloads that came on `topic`, in order.
    QList<QByteArray> payloads(const QByteArray &topic) const;
    // The last payload on `topic`, or an empty one.
    QByteArray last(const QByteArray &topic) const;

private:
    static void onConnect(mosquitto *, void *self, int code);
    static void onSubscribe(mosquitto *, void *self, int, int, const int *);
    static void onMessage(mosquitto *, void *self, const struct mosquitto_message *message);

    mosquitto *m_mosq = nullptr;
    QByteArray m_filter;
    QString m_error;
    mutable std::mutex m_mutex;
    QList<Message> m_messages;
    bool m_subscribed = false;
};
