#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Where --mqtt publishes: mqtt://[USER@]HOST[:PORT][/PREFIX] or mqtts://...
struct MqttTarget
{
    static constexpr int DefaultPort = 1883;
    static constexpr int DefaultTlsPort = 8883;

    bool tls = false;
    QString host;
    int port = DefaultPort;
    QString user; // empty: no user name
    QString prefix; // topic prefix, never ending in '/'

    // "mqtts://user@host:8883/kvt3/rig1", for messages; never a password.
    QString display() const;
    // PREFIX/<unit>/<leaf>, the unit's name made one topic level.
    QByteArray topic(const QString &unitName, const char *leaf) const;
};

// The URL read, or a usage error in `error`. A password in the URL is
// refused: the command line is visible to every user through ps.
std::optional<MqttTarget> parseMqttUrl(const QString &url, const QString &hostName, QString *error);

// A name made one safe topic level: '/' would split it into two, '+' and '#'
// are wildcards no published topic may hold, and NUL is not allowed at all.
// These, '%' itself and control characters become %XX of their UTF-8 bytes,
// as in a URL, so that the name can be read back.
QString mqttTopicLevel(const QString &name);

// The broker password: from `file` when given, which must be a regular file
// of the user's own with no permission bits for group or others, else from
// the environment variable KVT3_MQTT_PASSWORD; empty when neither is set.
// Only the first line counts. False with `error` when the file is refused.
bool readMqttPassword(const QString &file, QByteArray *password, QString *error);
