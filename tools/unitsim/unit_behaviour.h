#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

class QCommandLineParser;

// How the simulated unit departs from a healthy one, as set on its command
// line. The defaults are a healthy unit.
struct UnitBehaviour
{
    quint32 seed = 1;
    char rateCode = '0';
    bool hasIdentity = false;
    QByteArray identity;

    bool mute = false;
    int muteAfter = -1; // exchanges answered before falling silent; -1: never
    bool noVersion = false;
    std::chrono::milliseconds delay{0};
    QSet<QByteArray> lateCommands; // empty: the delay applies to every reply
    std::optional<std::chrono::milliseconds> pieceGap; // set: one byte at a time, this far apart
    char terminator = '\r';
    bool ng = false;
    bool lowercaseOk = false;
    int noiseBefore = 0;
    int noiseInside = 0;
    int noiseAfter = 0;
    bool longReplies = false;
    bool shortReplies = false;
    bool nulInValue = false;
    bool highBytes = false;
    int vanishAfter = -1; // readings ("M") answered before unplugging
    int vanishMidReply = -1; // the reading whose reply is cut in half by an unplug
    // Between the last bytes and the unplug: a hang-up discards what the
    // program has not read yet, as on a real unplug.
    // Past the program's 50 ms wait with room to spare: a reply it could
    // still take in time is never lost with the line.
    std::chrono::milliseconds vanishGrace{75};

    // The line rather than the unit: bytes paced at the port's speed, the
    // speed the unit is set to, and an adapter holding each reply back.
    bool wire = false;
    int baud = 115200;
    std::chrono::milliseconds adapterLatency{0};

    // Registers the options read by fromParser().
    static void addOptions(QCommandLineParser &parser);
    // False with a message for the user if an option's value is unusable.
    static bool fromParser(const QCommandLineParser &parser, UnitBehaviour *behaviour,
                           QString *error);
};
