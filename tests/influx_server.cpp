/*
 * Starts a private influxd and talks to it over HTTP through curl. start() fills the configuration
 * template into a temporary folder and launches influxd with a minimal environment. It then reads
 * the merged log until a "Listening on HTTP" line gives the port. query() and write() build curl
 * arguments against that port, curl() runs curl and splits the status from the body, and select()
 * turns a query reply into one JSON object per row. The others reach a server only after start()
 * has succeeded; the destructor also calls stop().
 */
#include "influx_server.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

namespace {

// Port 0 everywhere: the system picks free ports, so two servers (or any
// other program) never race for one. Only the HTTP port is needed, and the
// log names it.
const char Configuration[] = R"(reporting-disabled = true
bind-address = "127.0.0.1:0"

[meta]
  dir = "%1/meta"
  logging-enabled = false

[data]
  dir = "%1/data"
  wal-dir = "%1/wal"
  query-log-enabled = false

[retention]
  enabled = false

[shard-precreation]
  enabled = false

[monitor]
  store-enabled = false

[subscriber]
  enabled = false

[continuous_queries]
  enabled = false

[http]
  enabled = true
  bind-address = "127.0.0.1:0"
  log-enabled = false
  pprof-enabled = false

[logging]
  suppress-logo = true
)";

} // namespace

InfluxServer::~InfluxServer()
{
    stop();
}

bool InfluxServer::start()
{
    // The temporary folder may have failed to be created, and every path below lies inside it.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString config = m_dir.filePath(QStringLiteral("influxdb.conf"));
    QFile file(config);
    // arg() replaces every %1, so each directory line gets the folder's path; with the folder
    // /tmp/x, the meta dir becomes /tmp/x/meta.
    const QByteArray text = QString::fromLatin1(Configuration).arg(m_dir.path()).toUtf8();
    // A short write or a failed flush counts as failure, so influxd is never started on a partial
    // configuration.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush()) {
        m_error = QStringLiteral("cannot write %1").arg(config);
        return false;
    }
    file.close();

    // Nothing from the environment: influxd takes INFLUXDB_* variables over
    // its configuration.
    QProcessEnvironment environment;
    // Only PATH and HOME are set, and HOME points into the private folder.
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    m_process.setProcessEnvironment(environment);
    // Both streams go to one channel, so log lines land in m_log whichever stream influxd writes
    // them to.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral("influxd"),
                    {QStringLiteral("run"), QStringLiteral("-config"), config});
    if (!m_process.waitForStarted(CeilingMs)) {
        m_error = QStringLiteral("influxd: %1").arg(m_process.errorString());
        return false;
    }
    // The port is read from the addr field of the log line, because the configuration asks for
    // port 0.
    static const QRegularExpression listening(
        QStringLiteral("msg=\"Listening on HTTP\".* addr=127\\.0\\.0\\.1:(\\d+)"));
    QRegularExpressionMatch match;
    // Each poll appends what was read and re-matches the whole log, so a line split across reads
    // still matches. A server that has ended also ends the wait.
    const auto listensOrEnded = [&] {
        m_log += m_process.readAll();
        match = listening.match(QString::fromUtf8(m_log));
        return match.hasMatch() || m_process.state() == QProcess::NotRunning;
    };
    // Fails on a timeout, or when influxd ended without the line. stop() then ends a server that
    // runs but never listened.
    if (!QTest::qWaitFor(listensOrEnded, CeilingMs) || !match.hasMatch()) {
        m_error
            = QStringLiteral("influxd did not listen on HTTP: %1").arg(QString::fromUtf8(m_log));
        stop();
        return false;
    }
    m_httpPort = match.captured(1).toInt();
    return true;
}

void InfluxServer::stop()
{
    // Returns at once if the server never started or has already ended, so the destructor may
    // follow an explicit stop().
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(CeilingMs)) {
        m_process.kill();
        m_process.waitForFinished(CeilingMs);
    }
}

// -w prints a newline and the status after the body, so the last newline splits them; output
// "{...}\n200" gives status 200 and body "{...}". -sS hides progress but keeps curl's errors on
// stderr.
InfluxServer::Reply InfluxServer::curl(const QStringList &arguments, const QByteArray &body) const
{
    QProcess process;
    // The status on a line of its own after the body; no proxy for loopback.
    process.start(QStringLiteral("curl"),
                  QStringList{QStringLiteral("-sS"), QStringLiteral("--noproxy"),
                              QStringLiteral("*"), QStringLiteral("-w"),
                              QStringLiteral("\n%{http_code}")}
                      + arguments);
    if (!process.waitForStarted(CeilingMs))
        return {};
    // The body goes to curl's stdin, which write() names with "@-". Closing the channel gives curl
    // end of input; with an empty body nothing is written.
    process.write(body);
    process.closeWriteChannel();
    if (!process.waitForFinished(CeilingMs)) {
        process.kill();
        process.waitForFinished(CeilingMs);
        return {};
    }
    const QByteArray out = process.readAllStandardOutput();
    const qsizetype end = out.lastIndexOf('\n');
    // A failed curl, or output without a newline, gives status 0 with curl's stderr as the body,
    // which is the meaning Reply gives to 0.
    if (process.exitCode() != 0 || end < 0)
        return {0, process.readAllStandardError()};
    return {out.mid(end + 1).toInt(), out.left(end)};
}

InfluxServer::Reply InfluxServer::query(const QString &statement, const QString &database) const
{
    // With -XPOST, each --data-urlencode adds an encoded form field to the body. epoch=ns asks for
    // times as integer nanoseconds.
    QStringList arguments{QStringLiteral("-XPOST"), QStringLiteral("--data-urlencode"),
                          QStringLiteral("q=") + statement, QStringLiteral("--data-urlencode"),
                          QStringLiteral("epoch=ns")};
    if (!database.isEmpty())
        arguments << QStringLiteral("--data-urlencode") << QStringLiteral("db=") + database;
    return curl(arguments << QStringLiteral("http://127.0.0.1:%1/query").arg(m_httpPort));
}

InfluxServer::Reply InfluxServer::write(const QString &database, const QByteArray &lines) const
{
    QUrl url(QStringLiteral("http://127.0.0.1:%1/write").arg(m_httpPort));
    // precision=ns makes the timestamps in the lines nanoseconds. FullyEncoded percent-encodes the
    // database name in the URL.
    url.setQuery(QUrlQuery{{QStringLiteral("db"), database},
                           {QStringLiteral("precision"), QStringLiteral("ns")}});
    return curl({QStringLiteral("-XPOST"), QStringLiteral("--data-binary"), QStringLiteral("@-"),
                 url.toString(QUrl::FullyEncoded)},
                lines);
}

QList<QJsonObject> InfluxServer::select(const QString &database, const QString &statement,
                                        QString *error) const
{
    const Reply reply = query(statement, database);
    QJsonParseError parseError;
    // If any step is missing, the chain yields an empty object; a body that is not JSON then lacks
    // statement_id and is reported as an error.
    const QJsonObject result = QJsonDocument::fromJson(reply.body, &parseError)
                                   .object()
                                   .value(QLatin1String("results"))
                                   .toArray()
                                   .at(0)
                                   .toObject();
    // A 200 reply still fails when its first result has an error field or lacks statement_id.
    // error must point somewhere, since this branch writes through it.
    if (reply.status != 200 || parseError.error != QJsonParseError::NoError
        || !result.contains(QLatin1String("statement_id"))
        || result.contains(QLatin1String("error"))) {
        *error = QStringLiteral("%1: %2").arg(reply.status).arg(QString::fromUtf8(reply.body));
        return {};
    }
    QList<QJsonObject> points;
    // Rows of all series are joined in reply order, and each row pairs column i with value i;
    // columns ["time","v"] and row [5,1.5] give {"time":5,"v":1.5}.
    for (const QJsonValue &series : result.value(QLatin1String("series")).toArray()) {
        const QJsonArray columns = series.toObject().value(QLatin1String("columns")).toArray();
        for (const QJsonValue &values :
             series.toObject().value(QLatin1String("values")).toArray()) {
            QJsonObject point;
            for (qsizetype i = 0; i < columns.size(); ++i)
                point.insert(columns.at(i).toString(), values.toArray().at(i));
            points << point;
        }
    }
    return points;
}
