#pragma once

#include "comm_port_driver.h"
#include "kvt3_unit.h"
#include "mqtt_target.h"
#include "output_format.h"
#include "port_map.h"

#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks for, checked before anything touches the port.
struct Options
{
    enum class Command { Check, Read, Record, Rate, Zero, Peak };

    // A unit on the command line: a COM number, or a device path when set.
    struct Unit
    {
        int port = Kvt3PortMap::DefaultPort;
        QString device; // --device PATH, unresolved

        bool operator==(const Unit &) const = default;
    };

    int port = Kvt3PortMap::DefaultPort; // COM number, when no device is given
    QString device; // --device PATH, unresolved
    // Every unit in the order given (record may name several); the first is
    // also port and device above. Never empty.
    QList<Unit> units{Unit{}};
    TCommPortDriver::BaudRate baud = TCommPortDriver::br115200;
    bool quiet = false;

    Command command = Command::Check;
    int rateIndex = -1; // rate VALUE: the item to write; -1 reads the rate
    // What zero on|off and peak start|stop|reset send.
    Kvt3Unit::Command unitCommand = Kvt3Unit::Command::ShiftOn;

    bool peak = false;
    Kvt3Output::Format format = Kvt3Output::Format::Csv;
    int periodMs = 200;
    int count = 0; // 0: no limit
    qint64 durationMs = 0; // 0: no limit
    QString outputFile; // empty: stdout; with --split, a strftime pattern
    qint64 splitMs = 0; // 0: one output; else a new file at each multiple of it
    bool utc = false; // times in UTC ("...Z") rather than local with the offset
    bool append = false;
    bool bom = false;
    bool summary = false;
    bool reconnect = false;
    bool align = false; // ticks on whole multiples of the period in wall-clock time
    std::optional<double> stopAbove; // end once a value reaches or passes it
    std::optional<double> stopBelow;

    // --mqtt: publish every reading; the password is never an option.
    std::optional<MqttTarget> mqtt;
    QString mqttPasswordFile;
    QString mqttCaFile;
    qint64 mqttQueue = 100000;
    int mqttDrainS = 10;
    int mqttKeepaliveS = 60;

    // These options with `unit` as the one port.
    Options forUnit(const Unit &unit) const;
};

struct ParsedOptions
{
    Options options;
    bool help = false;
    bool version = false;
    QString error; // one line; set for any usage error
};

ParsedOptions parseOptions(const QStringList &arguments);

// The whole of --help, exit codes included.
QString helpText();
