#pragma once

#include "port_map.h"
#include "unit_behaviour.h"

#include <QString>
#include <QStringList>

#include <optional>

struct ParsedSimOptions;

// The simulator's command line: the options it offers, their help, and the
// values asked for.
class SimOptions
{
public:
    // The exit status for a bad option or a link in the way.
    static constexpr int UsageError = 2;

    // Reads the command line without printing anything or ending the program.
    static ParsedSimOptions parse(const QStringList &arguments);

    int com = Kvt3PortMap::DefaultPort;
    QString linkDirectory;
    bool replace = false;
    std::optional<QString> logPath;
    UnitBehaviour behaviour;
};

struct ParsedSimOptions
{
    SimOptions options;
    QString help; // set for --help: the whole text, for stdout
    bool version = false;
    QString error; // one line; set for any usage error
};
