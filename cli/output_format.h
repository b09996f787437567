#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// One line of output per reading, as CSV (RFC 4180 quoting) or JSON Lines.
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

// Local time with milliseconds and the UTC offset, "+00:00" rather than "Z"
// so that every line has the same shape.
QString timestamp(const QDateTime &time);

// The text as a plain decimal number ("+0012.34", "-5", ".5"), if it is one.
std::optional<double> decimal(const QString &text);

QString csvField(const QString &text);

// The header row, or nothing for JSON Lines; ends in a newline.
QByteArray header(Format format, bool peak);
// One line, newline included.
QByteArray line(Format format, bool peak, const Row &row);

} // namespace Kvt3Output
