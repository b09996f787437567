/*
 * Runs a private mosquitto for a test. The first start() has makeFiles() create a CA and two
 * signed certificates with openssl, fill the password file with mosquitto_passwd, write the ACL,
 * pick three loopback ports and write the configuration, and later starts reuse all of it. Output
 * of the broker is kept in m_log, and that of any failing tool in m_error.
 */
#include "mosquitto_broker.h"

#include "cuttable_network.h"

#include <QFile>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

namespace {

// True only when the file was opened, truncated, written in full and flushed; the file closes when
// it leaves scope.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size() && file.flush();
}

} // namespace

MosquittoBroker::~MosquittoBroker()
{
    stop();
}

bool MosquittoBroker::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A tool that hangs past CeilingMs, crashes or exits non-zero fails; its merged output and
    // Qt's error text go into m_error together with the command line.
    if (!process.waitForFinished(CeilingMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        m_error
            = QStringLiteral("%1 %2: %3")
                  .arg(program, arguments.join(QLatin1Char(' ')),
                       QString::fromLocal8Bit(process.readAll() + process.errorString().toUtf8()));
        return false;
    }
    return true;
}

bool MosquittoBroker::makeFiles()
{
    const auto path = [this](const char *name) {
        return m_dir.filePath(QLatin1String(name));
    };
    const QString openssl = QStringLiteral("openssl");
    if (!run(openssl,
             {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
              "/CN=KVT3 test CA", "-keyout", path("ca.key"), "-out", path("ca.crt")}))
        return false;
    // The broker's certificate, and one for a name the tests never connect to.
    const struct
    {
        const char *name;
        const char *cn;
        const char *san;
    } certificates[] = {{"server", "localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1\n"},
                        {"other", "elsewhere.invalid", "subjectAltName=DNS:elsewhere.invalid\n"}};
    for (const auto &c : certificates) {
        const QString name = QLatin1String(c.name);
        // For each certificate, the subjectAltName line goes into an extension file and a key and
        // request with that CN are made. The CA then signs the request with that extension, and
        // -CAcreateserial makes the CA's serial file.
        if (!writeFile(m_dir.filePath(name + ".ext"), c.san)
            || !run(openssl,
                    {"req", "-newkey", "rsa:2048", "-nodes", "-subj",
                     QStringLiteral("/CN=") + QLatin1String(c.cn), "-keyout",
                     m_dir.filePath(name + ".key"), "-out", m_dir.filePath(name + ".csr")})
            || !run(openssl,
                    {"x509", "-req", "-days", "2", "-in", m_dir.filePath(name + ".csr"), "-CA",
                     path("ca.crt"), "-CAkey", path("ca.key"), "-CAcreateserial", "-extfile",
                     m_dir.filePath(name + ".ext"), "-out", m_dir.filePath(name + ".crt")}))
            return false;
    }
    // The password file is made empty and owner-only before mosquitto_passwd -b adds each account
    // to it.
    if (!writeFile(path("passwd"), {})
        || !QFile::setPermissions(path("passwd"), QFile::ReadOwner | QFile::WriteOwner))
        return false;
    for (const auto &[user, password] :
         {std::pair{RecorderUser, RecorderPassword}, std::pair{WatcherUser, WatcherPassword}}) {
        if (!run(QStringLiteral("mosquitto_passwd"),
                 {"-b", path("passwd"), QLatin1String(user), QLatin1String(password)}))
            return false;
    }
    const QByteArray acl = QByteArrayLiteral("user ") + RecorderUser
        + "\ntopic readwrite kvt3/#\n\nuser " + WatcherUser + "\ntopic read kvt3/#\n";
    if (!writeFile(path("acl"), acl))
        return false;
    for (int &port : m_ports) {
        // Another program could take it before mosquitto does; start() then
        // fails with that in the log, and says so.
        port = freeLoopbackPort();
        if (port == 0) {
            m_error = QStringLiteral("no free port");
            return false;
        }
    }
    return writeConfig();
}

bool MosquittoBroker::writeConfig()
{
    const QString dir = m_dir.path();
    // mosquitto started as root changes to the user "mosquitto", who could
    // not read the folder; it stays the user who runs the test.
    const passwd *self = ::getpwuid(::geteuid());
    // Falls back to root when getpwuid finds no entry for the effective user.
    QString config
        = QStringLiteral("user %1\n").arg(QString::fromLocal8Bit(self ? self->pw_name : "root"));
    // %1 is the folder and %2 to %4 the ports in m_ports order. With per_listener_settings false,
    // the password file and ACL hold on every listener, and each certfile and keyfile pair belongs
    // to the listener line above it. Logging to stderr reaches log() through the merged channel.
    config += QStringLiteral(R"(per_listener_settings false
allow_anonymous false
password_file %1/passwd
acl_file %1/acl
persistence true
persistence_location %1/
autosave_interval 0
log_dest stderr
log_type all
log_timestamp_format %Y-%m-%dT%H:%M:%S
listener %2 127.0.0.1
listener %3 127.0.0.1
certfile %1/server.crt
keyfile %1/server.key
listener %4 127.0.0.1
certfile %1/other.crt
keyfile %1/other.key
)")
                  .arg(dir)
                  .arg(m_ports[0])
                  .arg(m_ports[1])
                  .arg(m_ports[2]);
    return writeFile(m_dir.filePath(QStringLiteral("mosquitto.conf")), config.toUtf8());
}

bool MosquittoBroker::start()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // m_made keeps the result of the first successful makeFiles(), so a restart listens on the
    // same ports and finds its persistence in the same folder.
    if (!m_made && !makeFiles())
        return false;
    m_made = true;
    stop();
    log();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(QStringLiteral("mosquitto"),
                     {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    if (!m_process->waitForStarted(CeilingMs)) {
        m_error = QStringLiteral("mosquitto: ") + m_process->errorString();
        return false;
    }
    // Only output from this run is searched, so an earlier run's " running" line cannot count.
    const qsizetype from = m_log.size();
    const bool ended = !QTest::qWaitFor(
        [&] {
            return log().indexOf(" running", from) >= 0
                || m_process->state() == QProcess::NotRunning;
        },
        CeilingMs);
    // Success needs the line to have appeared and the process to still be alive. A timeout and an
    // early exit both fall through to the error, which holds this run's log.
    if (!ended && m_process->state() != QProcess::NotRunning)
        return true;
    m_error = QStringLiteral("mosquitto did not start: ") + QString::fromLocal8Bit(log().mid(from));
    return false;
}

void MosquittoBroker::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(CeilingMs)) {
            m_process->kill();
            m_process->waitForFinished(CeilingMs);
        }
    }
    log();
    m_process.reset();
}

bool MosquittoBroker::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

QByteArray MosquittoBroker::log() const
{
    // Drains what the current process has written since the last call; m_log is mutable so this
    // const getter can append.
    if (m_process)
        m_log += m_process->readAll();
    return m_log;
}
