/*
 * Reads the --mqtt URL into an MqttTarget, builds its display text and its topics, and reads the
 * broker password. parseMqttUrl() checks the URL and fills the target, with a prefix free of
 * leading and trailing slashes. topic() joins that prefix, the unit's name and a leaf, and
 * mqttTopicLevel() escapes the name into one level. readMqttPassword() takes the first line of a
 * checked file, or else the environment variable.
 */
#include "mqtt_target.h"

#include "messages.h"

#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString MqttTarget::display() const
{
    QString text = tls ? QStringLiteral("mqtts://") : QStringLiteral("mqtt://");
    if (!user.isEmpty())
        text += user + QLatin1Char('@');
    const bool v6 = host.contains(QLatin1Char(':'));
    text += (v6 ? QLatin1Char('[') + host + QLatin1Char(']') : host) + QLatin1Char(':')
        + QString::number(port);
    // The prefix never ends in '/', so exactly one separator stands between port and prefix.
    return text + QLatin1Char('/') + prefix;
}

QByteArray MqttTarget::topic(const QString &unitName, const char *leaf) const
{
    return (prefix + QLatin1Char('/') + mqttTopicLevel(unitName) + QLatin1Char('/')
            + QLatin1String(leaf))
        .toUtf8();
}

QString mqttTopicLevel(const QString &name)
{
    const QByteArray bytes = name.toUtf8();
    QByteArray level;
    // Works on UTF-8 bytes, so a non-ASCII character passes through whole and only single ASCII
    // bytes are escaped. For example, "a/b" becomes "a%2Fb", "50%" becomes "50%25" and a tab
    // becomes "%09".
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '+' || c == '#' || c == '%' || u < 0x20 || u == 0x7f) {
            level += '%';
            level += QByteArray::number(u, 16).rightJustified(2, '0').toUpper();
        } else {
            level += c;
        }
    }
    return QString::fromUtf8(level);
}

std::optional<MqttTarget> parseMqttUrl(const QString &text, const QString &hostName, QString *error)
{
    // Strict mode makes malformed input, such as a bad percent escape, fail isValid() instead of
    // being repaired.
    const QUrl url(text, QUrl::StrictMode);
    MqttTarget target;
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts"))
        || url.host().isEmpty()) {
        *error = Kvt3ctl::tr("--mqtt needs mqtt://[USER@]HOST[:PORT][/PREFIX] or mqtts://..., "
                             "not \"%1\"")
                     .arg(text);
        return std::nullopt;
    }
    // Checked before any field is taken, so a password never reaches the target.
    if (!url.password().isEmpty()) {
        *error = Kvt3ctl::tr("--mqtt takes no password, which anyone could read in the process "
                             "list; give --mqtt-password-file or KVT3_MQTT_PASSWORD");
        return std::nullopt;
    }
    if (url.hasQuery() || url.hasFragment()) {
        *error = Kvt3ctl::tr("--mqtt takes no query or fragment: \"%1\"").arg(text);
        return std::nullopt;
    }
    target.tls = scheme == QLatin1String("mqtts");
    target.host = url.host();
    // The explicit port if the URL has one, otherwise 8883 for mqtts and 1883 for mqtt.
    target.port = url.port(target.tls ? MqttTarget::DefaultTlsPort : MqttTarget::DefaultPort);
    target.user = url.userName();
    QString prefix = url.path();
    while (prefix.startsWith(QLatin1Char('/')))
        prefix.remove(0, 1);
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    if (prefix.isEmpty())
        prefix = QStringLiteral("kvt3/") + mqttTopicLevel(hostName);
    if (prefix.contains(QLatin1Char('+')) || prefix.contains(QLatin1Char('#'))) {
        *error = Kvt3ctl::tr("the topic prefix of --mqtt may not hold + or #: \"%1\"").arg(prefix);
        return std::nullopt;
    }
    target.prefix = prefix;
    return target;
}

bool readMqttPassword(const QString &file, QByteArray *password, QString *error)
{
    password->clear();
    if (file.isEmpty()) {
        *password = qgetenv("KVT3_MQTT_PASSWORD");
        return true;
    }
    const QByteArray path = file.toLocal8Bit();
    // Checked on the file opened, not on its name, which could change meanwhile.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = Kvt3ctl::tr("cannot open the password file %1: %2")
                     .arg(file, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st = {};
    QString refusal;
    // Checked in this order: a regular file, then owned by the effective user, then no group or
    // other bits. The mode is shown as four octal digits, e.g. 0644.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        refusal = Kvt3ctl::tr("the password file %1 is not a regular file").arg(file);
    else if (st.st_uid != ::geteuid())
        refusal = Kvt3ctl::tr("the password file %1 does not belong to you; refused").arg(file);
    else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        refusal = Kvt3ctl::tr("the password file %1 is open to group or others (mode %2); "
                              "refused: chmod 600 %1")
                      .arg(file)
                      .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    QByteArray content;
    if (refusal.isEmpty()) {
        char buffer[4096];
        // Reads to end of file, retrying a read interrupted by a signal; a read error refuses the
        // file like the checks above.
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                refusal = Kvt3ctl::tr("cannot read the password file %1: %2")
                              .arg(file, QString::fromLocal8Bit(std::strerror(errno)));
                break;
            }
            if (n == 0)
                break;
            content.append(buffer, n);
        }
    }
    ::close(fd);
    if (!refusal.isEmpty()) {
        *error = refusal;
        return false;
    }
    // Only the first line is kept, and a trailing CR is dropped for CRLF files, so "abc\r\nrest"
    // gives "abc".
    const qsizetype end = content.indexOf('\n');
    *password = end < 0 ? content : content.left(end);
    if (password->endsWith('\r'))
        password->chop(1);
    content.fill('\0');
    return true;
}
