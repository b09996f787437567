#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Debian's InfluxDB 1.x server for a test: influxd with a configuration of its
// own in a private folder (meta, data and WAL there too), HTTP and the backup
// service on loopback ports that the system picks, read back from its log; no
// usage reporting, no other listener, nothing kept after stop(). Spoken to
// over HTTP with curl.
class InfluxServer
{
public:
    // The one ceiling for every wait: far above anything the server takes, so
    // only a hang reaches it, even on a busy machine.
    static constexpr int CeilingMs = 60'000;

    InfluxServer() = default;
    InfluxServer(const InfluxServer &) = delete;
    InfluxServer &operator=(const InfluxServer &) = delete;
    ~InfluxServer();

    // Starts influxd and waits until it listens on HTTP. False if it ended
    // first or the wait reached the ceiling; errorString() says why.
    bool start();
    // SIGTERM, waited for; the folder goes with the object.
    void stop();
    QString errorString() const { return m_error; }
    int httpPort() const { return m_httpPort; }

    struct Reply
    {
        int status = 0; // the HTTP status, 0 if curl failed
        QByteArray body;
    };
    // /query with q, and db when given; times in ns.
    Reply query(const QString &statement, const QString &database = {}) const;
    // /write?db=...&precision=ns with the lines as the body.
    Reply write(const QString &database, const QByteArray &lines) const;

    // The points of a SELECT as objects keyed by column ("time", the tag,
    // the fields; null where a point has no such field), in the order of the
    // reply. Sets `error` for an HTTP error or a reply that is not a result.
    QList<QJsonObject> select(const QString &database, const QString &statement,
                              QString *error) const;

private:
    Reply curl(const QStringList &arguments, const QByteArray &body = {}) const;

    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_log;
    QString m_error;
    int m_httpPort = 0;
};
