#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>

struct mosquitto;
class QSocketNotifier;

// One unit's connection to the MQTT broker (libmosquitto), in a thread of its
// own so that a slow broker, a name look-up or a TLS handshake never holds
// up the recording's schedule. The socket is watched with QSocketNotifier,
// libmosquitto's keep-alive and retries run on a QTimer, and a lost
// connection is made again with growing pauses.
//
// The readings not yet acknowledged (PUBACK, QoS 1) are kept here, in order,
// at most `queueLimit` of them: a lost connection puts those in flight back
// at the front, and they go out again once it is back. A full queue drops
// its oldest reading. The unit's status topic is retained: "online" while
// recording (again after every reconnect), "offline" at the end, and the
// same "offline" as the connection's will.
class MqttLink : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        QByteArray host;
        int port = 1883;
        bool tls = false;
        QByteArray caFile; // empty: the system's CAs
        QByteArray user;
        QByteArray password;
        QByteArray clientId;
        int keepaliveS = 60;
        QByteArray readingTopic;
        QByteArray statusTopic;
        qint64 queueLimit = 100000;
    };

    explicit MqttLink(const Settings &settings);
    ~MqttLink() override;

    // Each is called in the link's thread (a queued call).
    // The first connection: started() with an empty text once the broker
    // has accepted it, else with why not.
    void start();
    void publishReading(const QByteArray &payload);
    // Retained "online" on the status topic, now and after each reconnect.
    void goOnline();
    // Waits at most drainMs for the queue, sends "offline" and disconnects;
    // finished() follows.
    void finish(int drainMs);
    // Ends a drain at once.
    void abandon();
    // Closes without a word to the broker (no status; a start that failed,
    // a unit that did not check).
    void close();

signals:
    void started(const QString &failure);
    void lost(const QString &reason, qint64 queued);
    void restored(qint64 queued);
    void queueFull(qint64 limit);
    void finished(qint64 delivered, qint64 dropped, qint64 undelivered);

private:
    enum class State { Idle, Connecting, Connected, Waiting, Done };

    bool openConnection(QString *reason);
    void dropConnection();
    void connectionLost(const QString &reason);
    void retryLater();
    void retry();
    void onConnack(int code);
    void onPublished(int mid);
    void afterLoop(int rc);
    void pump();
    void updateNotifiers();
    void checkDrained();
    void endDrain();
    QString reasonFor(int rc) const;

    static void connectCallback(mosquitto *, void *self, int code);
    static void publishCallback(mosquitto *, void *self, int mid);
    static void logCallback(mosquitto *, void *self, int level, const char *text);

    const Settings m_settings;
    mosquitto *m_mosq = nullptr;
    QSocketNotifier *m_read = nullptr;
    QSocketNotifier *m_write = nullptr;
    QTimer m_misc;
    QTimer m_retry;
    QTimer m_connackTimeout;
    QTimer m_drainTimeout;
    State m_state = State::Idle;
    bool m_starting = true;
    bool m_online = false;
    bool m_finishing = false;
    int m_backoffMs = 0;
    QString m_lastError; // libmosquitto's error lines (TLS)
    QString m_failure; // a refused CONNACK, acted on after the loop call

    struct Entry
    {
        QByteArray payload;
        int mid = 0; // 0: not handed over yet
    };
    std::deque<Entry> m_queue; // oldest first; those in flight at the front
    int m_inFlight = 0;
    int m_statusMid = 0; // "online"/"offline" awaiting PUBACK
    bool m_offlineSent = false;
    bool m_offlineAcked = false;
    qint64 m_delivered = 0;
    qint64 m_dropped = 0;
    bool m_fullSaid = false;
};
