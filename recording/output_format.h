#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The recording formats, one line per reading, as CSV (RFC 4180 quoting) or
// JSON Lines: what kvt3ctl writes and kvt3-plot reads, defined once.
namespace Kvt3Output {

enum class Format { Csv, Jsonl };

// A reading: the value and, with peaks, the held maximum and minimum, each as
// the window would show it. A gap line has no texts but an error.
struct Row
{
    QDateTime time;
    QStringList texts; // value[, max, min]; empty for a gap
    QString error; // why there are no texts
};

// CSV column names and JSON keys. A CSV of several units names each unit's
// columns "COM3", "COM3 max", "COM3 min"; JSON Lines gives the unit as "port".
inline constexpr char TimeKey[] = "time";
inline constexpr char ErrorKey[] = "error";
inline constexpr char PortKey[] = "port";
inline constexpr const char *TextKeys[] = {"value", "max", "min"};
inline constexpr const char *NumberKeys[] = {"number", "max_number", "min_number"};
// The suffixes of a unit's peak columns in a CSV of several units.
inline constexpr const char *PeakSuffixes[] = {" max", " min"};

// Local time with milliseconds and the UTC offset, "+00:00" rather than "Z"
// so that every line has the same shape.
QString timestamp(const QDateTime &time);

// A time as written in a recording: "yyyy-MM-ddTHH:mm:ss.zzz" and either the
// offset "+hh:mm" / "-hh:mm" or "Z" for UTC.
struct Instant
{
    qint64 msecsSinceEpoch = 0;
    int offsetSeconds = 0;
    bool utc = false; // written with "Z"
};
std::optional<Instant> parseTimestamp(QByteArrayView text);

// The text as a plain decimal number ("+0012.34", "-5", ".5"), if it is one:
// no exponent, no inf or nan, ASCII spaces around it allowed.
std::optional<double> decimal(QByteArrayView text);
std::optional<double> decimal(QStringView text);
inline std::optional<double> decimal(const QString &text)
{
    return decimal(QStringView(text));
}

QString csvField(const QString &text);

// The header row, or nothing for JSON Lines; ends in a newline.
QByteArray header(Format format, bool peak);
// One line, newline included.
QByteArray line(Format format, bool peak, const Row &row);

// CSV of several units: "time,COM3,COM5", with peaks "time,COM3,COM3 max,
// COM3 min,COM5,...", and one line per time with each unit's texts (none
// for a unit without a reading then).
QByteArray unitsHeader(const QStringList &units, bool peak);
QByteArray unitsLine(const QDateTime &time, const QList<QStringList> &texts, bool peak);

} // namespace Kvt3Output
