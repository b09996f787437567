#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The recording formats, one line per reading, as CSV (RFC 4180 quoting),
// JSON Lines or InfluxDB line protocol: what kvt3ctl writes and kvt3-plot
// reads, defined once.
namespace Kvt3Output {

enum class Format { Csv, Jsonl, Influx };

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
// The line protocol: measurement, tag and the string fields of texts that
// are not numbers (the float fields take TextKeys).
inline constexpr char InfluxMeasurement[] = "kvt3";
inline constexpr char InfluxPortTag[] = "port";
inline constexpr const char *InfluxTextKeys[] = {"text", "max_text", "min_text"};

// A time with milliseconds: in UTC as "2026-12-17T05:03:07.215Z" when it is
// a UTC time (Qt::UTC), otherwise local with the offset, "+00:00" rather than
// "Z" so that every line of a local recording has the same shape.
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

// The header row, or nothing for JSON Lines and the line protocol; ends in a
// newline.
QByteArray header(Format format, bool peak);
// One line, newline included. The line protocol's line has no port tag here:
// influxLine() gives it one.
QByteArray line(Format format, bool peak, const Row &row);
// The same for one unit of several: in JSON Lines the object also carries
// "port", in the line protocol it is the tag; CSV has unitsLine() instead.
QByteArray line(Format format, bool peak, const Row &row, const QString &port);

// One point of InfluxDB line protocol, newline included:
//   kvt3,port=COM3 value=12.67,max=12.7,min=12.6 1765947787215000000
// Each reading is a float field when its text is a number (decimal()),
// otherwise a string field ("text", "max_text", "min_text"), an empty text
// too: text="". A gap is error="<reason>". The time is in ns since the
// epoch, the CSV's instant. `port` is the unit's tag, left out when empty.
// The protocol cannot carry a line break in a value, so CR and LF are
// written as spaces.
QByteArray influxLine(QStringView port, bool peak, const Row &row);

// CSV of several units: "time,COM3,COM5", with peaks "time,COM3,COM3 max,
// COM3 min,COM5,...", and one line per time with each unit's texts (none
// for a unit without a reading then).
QByteArray unitsHeader(const QStringList &units, bool peak);
QByteArray unitsLine(const QDateTime &time, const QList<QStringList> &texts, bool peak);

} // namespace Kvt3Output
