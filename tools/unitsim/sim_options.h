#pragma once

#include "port_map.h"
#include "unit_behaviour.h"

#include <QString>
#include <QStringList>

#include <optional>

// The simulator's command line: the options it offers, their help, and the
// values asked for.
class SimOptions
{
public:
    // The exit status for a bad option or a link in the way.
    static constexpr int UsageError = 2;

    // False when the program is to end at once with *exitCode: after --help,
    // or for a bad option, which is then explained on stderr. --version
    // prints and exits right here.
    bool parse(const QStringList &arguments, int *exitCode);

    int com = Kvt3PortMap::DefaultPort;
    QString linkDirectory;
    bool replace = false;
    std::optional<QString> logPath;
    UnitBehaviour behaviour;
};
