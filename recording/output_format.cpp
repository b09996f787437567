/*
 * Writes one reading per line as CSV, JSON Lines or InfluxDB line protocol, and parses back what a
 * reader needs: the timestamp text and the plain decimal number. line() dispatches on the format
 * and hands the line protocol to influxLine(). CSV fields go through csvField(), and every time
 * through timestamp(). In JSON Lines and the line protocol, decimal() decides whether a text also
 * gets a numeric value, so a text written as a number is one that decimal() accepts on reading.
 * The unnamed helpers do the calendar arithmetic and the line protocol's escaping.
 */
#include "output_format.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <charconv>

namespace Kvt3Output {

namespace {

bool isAsciiSpace(char c)
{
    // ASCII whitespace: the space, and the range from tab to carriage return (tab, line feed,
    // vertical tab, form feed, CR).
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Digits at text[from, from + count) as a number, or -1.
int digits(QByteArrayView text, qsizetype from, qsizetype count)
{
    // A field running past the end counts as not digits. Callers treat -1 as a refusal.
    if (from + count > text.size())
        return -1;
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        if (!isDigit(text[i]))
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
qint64 daysFromCivil(int year, int month, int day)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day ends a year. Check: 1970-01-01 gives year 1969, era 4, yearOfEra 369, dayOfYear 306,
    // dayOfEra 135080, and 4 * 146097 + 135080 - 719468 = 0.
    year -= month <= 2;
    // Floor division for negative years, which plain integer division would round toward zero.
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = year - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return qint64(era) * 146097 + dayOfEra - 719468;
}

int daysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Indexing is in range because the caller checks month before it calls here.
    return month == 2 && leap ? 29 : days[month - 1];
}

// A line break cannot be escaped in the line protocol: it always ends the
// point. A space keeps the reading on its line.
QString withoutLineBreaks(QStringView text)
{
    QString plain = text.toString();
    // CR and LF each become one space, so a CRLF pair becomes two spaces.
    plain.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return plain;
}

// A tag value: comma, equals sign and space are escaped with a backslash. A
// backslash before one of them would escape it, so it is doubled there
// (InfluxDB 1.x keeps both). No tag value can end in a backslash, however
// escaped: one at the end is left out.
QByteArray influxTag(QStringView text)
{
    QByteArray bytes = withoutLineBreaks(text).toUtf8();
    // All trailing backslashes go before escaping. A port made only of backslashes becomes empty,
    // and influxLine() then writes no tag.
    while (bytes.endsWith('\\'))
        bytes.chop(1);
    auto special = [](char c) {
        return c == ',' || c == '=' || c == ' ';
    };
    QByteArray escaped;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        // A backslash followed by a space becomes three backslashes and the space: the backslash
        // is doubled, then the space gets its own escape. A backslash before any other byte is
        // copied once.
        if (special(c) || (c == '\\' && i + 1 < bytes.size() && special(bytes.at(i + 1))))
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// A string field value: quoted, with backslash and double quote escaped.
QByteArray influxString(QStringView text)
{
    QByteArray escaped = "\"";
    for (const char c : withoutLineBreaks(text).toUtf8()) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        escaped += c;
    }
    return escaped + '"';
}

// A float field value: the shortest digits that read back as the same
// double, never in exponent form. Room for any finite double, the smallest
// denormal's 327 characters included.
QByteArray influxFloat(double value)
{
    std::array<char, 400> digits;
    // Fixed format without a precision gives the shortest round-trip digits, so 1e21 comes out as
    // a 1 and 21 zeros. Only finite values arrive, because decimal() yields no inf or nan.
    const char *end = std::to_chars(digits.data(), digits.data() + digits.size(), value,
                                    std::chars_format::fixed)
                          .ptr;
    return QByteArray(digits.data(), end - digits.data());
}

} // namespace

QString timestamp(const QDateTime &time)
{
    // Only a Qt::UTC time gets Z. A local time at offset zero is written +00:00.
    if (time.timeSpec() == Qt::UTC)
        return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
    const int offset = time.offsetFromUtc();
    // The sign is written apart from the magnitude. An offset of -19800 s gives 330 minutes and
    // -05:30.
    const int minutes = qAbs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
        + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1:%2")
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

std::optional<Instant> parseTimestamp(QByteArrayView text)
{
    // yyyy-MM-ddTHH:mm:ss, then an optional fraction, then Z or the offset.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':'
        || text[16] != ':')
        return std::nullopt;
    // At least 20 bytes: 19 for the date and time, plus one for Z, a point or an offset sign, so
    // text[19] below exists. A part that is not all digits gives -1, which the range checks
    // reject.
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0
        || minute > 59 || second < 0 || second > 59 || day > daysInMonth(year, month))
        return std::nullopt;
    qsizetype at = 19;
    int msecs = 0;
    if (text[at] == '.') {
        const qsizetype first = ++at;
        while (at < text.size() && isDigit(text[at])) {
            // Only the first three fraction digits count, truncated rather than rounded: .2159
            // gives 215 ms.
            if (at - first < 3)
                msecs = msecs * 10 + (text[at] - '0');
            ++at;
        }
        // A point with no digits, or with more than nine, is refused.
        if (at == first || at - first > 9)
            return std::nullopt;
        // Short fractions are scaled up: .5 gives 5, then 500 ms.
        for (qsizetype n = at - first; n < 3; ++n)
            msecs *= 10;
    }
    Instant instant;
    // Z or the offset must be the final bytes. Anything after them refuses the whole text.
    if (at + 1 == text.size() && text[at] == 'Z') {
        instant.utc = true;
    } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-')
               && text[at + 3] == ':') {
        const int offsetHours = digits(text, at + 1, 2);
        const int offsetMinutes = digits(text, at + 4, 2);
        if (offsetHours < 0 || offsetHours > 23 || offsetMinutes < 0 || offsetMinutes > 59)
            return std::nullopt;
        instant.offsetSeconds = (offsetHours * 60 + offsetMinutes) * 60;
        if (text[at] == '-')
            instant.offsetSeconds = -instant.offsetSeconds;
    } else {
        return std::nullopt;
    }
    const qint64 seconds
        = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // Local clock time minus its offset is UTC: 12:00 at +02:00 gives 10:00. With Z, offsetSeconds
    // stays 0.
    instant.msecsSinceEpoch = (seconds - instant.offsetSeconds) * 1000 + msecs;
    return instant;
}

std::optional<double> decimal(QByteArrayView text)
{
    // Only what a display shows as a number: spaces, a sign, digits with at
    // most one point and at least one digit; no exponent, no inf or nan.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isAsciiSpace(text[begin]))
        ++begin;
    while (end > begin && isAsciiSpace(text[end - 1]))
        --end;
    qsizetype at = begin;
    if (at < end && (text[at] == '+' || text[at] == '-'))
        ++at;
    // from_chars takes a leading minus but not a plus, so parsing starts after a plus and keeps a
    // minus.
    const qsizetype number = begin < end && text[begin] == '+' ? begin + 1 : begin;
    qsizetype integerDigits = 0;
    while (at < end && isDigit(text[at])) {
        ++at;
        ++integerDigits;
    }
    qsizetype fractionDigits = 0;
    if (at < end && text[at] == '.') {
        ++at;
        while (at < end && isDigit(text[at])) {
            ++at;
            ++fractionDigits;
        }
    }
    // Anything left over (a second point, an exponent, a letter) is refused, and so is a text with
    // no digit, such as - or a lone point.
    if (at != end || integerDigits + fractionDigits == 0)
        return std::nullopt;
    double value = 0;
    // A value beyond the range of double makes from_chars report an error, which also refuses.
    const auto [last, error] = std::from_chars(text.data() + number, text.data() + end, value);
    if (error != std::errc() || last != text.data() + end)
        return std::nullopt;
    return value;
}

std::optional<double> decimal(QStringView text)
{
    // A number is ASCII throughout; anything else is not one.
    QByteArray ascii(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A code unit at or above 0x80 refuses, so no non-ASCII digit or space is accepted.
        if (text[i].unicode() >= 0x80)
            return std::nullopt;
        ascii[i] = char(text[i].unicode());
    }
    return decimal(QByteArrayView(ascii));
}

QString csvField(const QString &text)
{
    // Quoting happens only when a comma, quote or line break would split the field. An empty text
    // is written as it is.
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"'))
        && !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    // Each quote is doubled inside the quotes: x"y becomes "x""y".
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray header(Format format, bool peak)
{
    if (format != Format::Csv)
        return {};
    QByteArray row = TimeKey;
    for (int i = 0; i < (peak ? 3 : 1); ++i)
        row += QByteArray(",") + TextKeys[i];
    return row + '\n';
}

QByteArray line(Format format, bool peak, const Row &row)
{
    return line(format, peak, row, QString());
}

QByteArray line(Format format, bool peak, const Row &row, const QString &port)
{
    if (format == Format::Influx)
        return influxLine(port, peak, row);
    const int columns = peak ? 3 : 1;
    if (format == Format::Csv) {
        QStringList fields{timestamp(row.time)};
        for (int i = 0; i < columns; ++i)
            fields << csvField(row.texts.value(i));
        return fields.join(QLatin1Char(',')).toUtf8() + '\n';
    }
    QJsonObject object{{QLatin1String(TimeKey), timestamp(row.time)}};
    for (int i = 0; i < columns; ++i) {
        const QString key = QLatin1String(TextKeys[i]);
        const QString numberKey = QLatin1String(NumberKeys[i]);
        if (i >= row.texts.size()) {
            object.insert(key, QJsonValue::Null);
            object.insert(numberKey, QJsonValue::Null);
            continue;
        }
        object.insert(key, row.texts.at(i));
        // The number key holds decimal()'s reading of the text, or null: 12.67 gives 12.67, and
        // --- gives null.
        const std::optional<double> number = decimal(row.texts.at(i));
        object.insert(numberKey, number ? QJsonValue(*number) : QJsonValue(QJsonValue::Null));
    }
    if (!row.error.isEmpty())
        object.insert(QLatin1String(ErrorKey), row.error);
    if (!port.isEmpty())
        object.insert(QLatin1String(PortKey), port);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray influxLine(QStringView port, bool peak, const Row &row)
{
    QByteArray point = InfluxMeasurement;
    if (const QByteArray tag = influxTag(port); !tag.isEmpty())
        point += QByteArray(",") + InfluxPortTag + '=' + tag;
    point += ' ';
    if (row.texts.isEmpty()) {
        point += QByteArray(ErrorKey) + '=' + influxString(row.error);
    } else {
        // No more fields than there are texts: with peaks but only one text, only the value is
        // written.
        const qsizetype columns = std::min<qsizetype>(peak ? 3 : 1, row.texts.size());
        for (qsizetype i = 0; i < columns; ++i) {
            if (i > 0)
                point += ',';
            const QString &text = row.texts.at(i);
            // A text that decimal() accepts becomes a float field named value, max or min. Any
            // other text, an empty one included, becomes a quoted field named text, max_text or
            // min_text.
            if (const std::optional<double> number = decimal(text))
                point += QByteArray(TextKeys[i]) + '=' + influxFloat(*number);
            else
                point += QByteArray(InfluxTextKeys[i]) + '=' + influxString(text);
        }
    }
    // Milliseconds times 1,000,000 give nanoseconds since the epoch: 1765947787215 becomes
    // 1765947787215000000.
    return point + ' ' + QByteArray::number(row.time.toMSecsSinceEpoch() * 1'000'000) + '\n';
}

QByteArray unitsHeader(const QStringList &units, bool peak)
{
    QStringList fields{QLatin1String(TimeKey)};
    for (const QString &unit : units) {
        fields << csvField(unit);
        if (peak)
            fields << csvField(unit + QLatin1String(PeakSuffixes[0]))
                   << csvField(unit + QLatin1String(PeakSuffixes[1]));
    }
    return fields.join(QLatin1Char(',')).toUtf8() + '\n';
}

QByteArray unitsLine(const QDateTime &time, const QList<QStringList> &texts, bool peak)
{
    QStringList fields{timestamp(time)};
    for (const QStringList &unit : texts) {
        // A unit with fewer texts, or none, gets empty fields, so every line keeps the header's
        // column count.
        for (int i = 0; i < (peak ? 3 : 1); ++i)
            fields << csvField(unit.value(i));
    }
    return fields.join(QLatin1Char(',')).toUtf8() + '\n';
}

} // namespace Kvt3Output
