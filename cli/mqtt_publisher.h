#pragma once

#include "mqtt_target.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class MqttLink;
class QThread;

// --mqtt for a recording: one connection per unit (each has its own will),
// each an MqttLink in a thread of its own. Called from the main thread only;
// the links' news arrive here as queued signals and become the messages on
// stderr.
class MqttPublisher : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        MqttTarget target;
        QByteArray password;
        QString caFile;
        qint64 queueLimit = 100000;
        int keepaliveS = 60;
    };

    // `several` puts each unit's name before its messages.
    MqttPublisher(const Settings &settings, const QStringList &unitNames, bool several,
                  QObject *parent = nullptr);
    ~MqttPublisher() override;

    // Connects every unit's link, waited for. Empty, or one line: why not.
    QString connectAll();
    // Each unit's status "online", after its check.
    void goOnline();
    // A reading of unit `index`: the JSON object, without the newline.
    void publish(int index, const QByteArray &payload);
    // Waits at most drainMs for the queues and ends the connections; gives
    // the number of readings not delivered. stop() cuts the wait short.
    qint64 finish(int drainMs);
    void stop();
    // Disconnects without publishing anything more.
    void close();

    // Each unit's delivered, dropped and undelivered readings, after finish().
    QStringList summaryLines() const;

signals:
    void allFinished();

private:
    struct Unit
    {
        QString name;
        MqttLink *link = nullptr;
        QThread *thread = nullptr;
        bool finished = false;
        qint64 delivered = 0;
        qint64 dropped = 0;
        qint64 undelivered = 0;
    };

    QString message(const Unit &unit, const QString &text) const;
    void endThreads();

    const Settings m_settings;
    const bool m_several;
    QList<Unit> m_units;
};
