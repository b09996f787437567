/*
 * Reads a recording piece by piece as bytes arrive and builds a Recording from it. feed() strips a
 * leading mark once, cuts the buffer into whole records and passes each to takeRecord(). The first
 * non-blank record fixes the format through detect(), and each later record goes to the reader for
 * that format. Every reader adds readings through unitIndex() and append(), and a bad line raises
 * malformed rather than stopping the read. finish() comes after the last piece. refuse() ends
 * reading, after which feed() and finish() return at once.
 */
#include "recording_reader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <charconv>
#include <cstring>
#include <optional>

namespace Kvt3Recording {

namespace {

using Kvt3Output::Format;

constexpr char Bom[] = "\xEF\xBB\xBF";

QByteArrayView trimmedLineEnd(QByteArrayView record)
{
    // A CR before the '\n', as in CRLF files, is dropped here.
    return record.endsWith('\r') ? record.chopped(1) : record;
}

bool isBlank(QByteArrayView text)
{
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return true;
}

// Where the record that starts at `from` ends (its '\n'), or -1 while it is
// not whole. In CSV a quoted field may hold line breaks.
qsizetype recordEnd(const QByteArray &bytes, qsizetype from, bool csv)
{
    const char *begin = bytes.constData() + from;
    const qsizetype size = bytes.size() - from;
    const auto *newline = static_cast<const char *>(std::memchr(begin, '\n', size_t(size)));
    // Fast path: outside CSV, or with no quote before the first newline, that newline ends the
    // record.
    if (!csv || !newline || !std::memchr(begin, '"', size_t(newline - begin)))
        return newline ? from + (newline - begin) : -1;
    bool quoted = false;
    // The scan restarts at the record's start and toggles on each quote. A doubled quote toggles
    // twice and leaves the state unchanged, so a,"x, newline, y", newline ends at the second
    // newline.
    for (qsizetype i = from; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c == '"')
            quoted = !quoted;
        else if (c == '\n' && !quoted)
            return i;
    }
    // Still inside quotes at the end of the buffer: wait for more bytes.
    return -1;
}

QString nameOf(QByteArrayView field)
{
    return QString::fromUtf8(field);
}

// A point of kvt3ctl's line protocol: "kvt3", a comma or the space.
bool isInfluxPoint(QByteArrayView record)
{
    const QByteArrayView measurement(Kvt3Output::InfluxMeasurement);
    // The measurement must be followed by a comma (tags) or a space (fields), so kvt3x and a bare
    // kvt3 are not points.
    return record.startsWith(measurement) && record.size() > measurement.size()
        && (record[measurement.size()] == ',' || record[measurement.size()] == ' ');
}

// A point of line protocol taken apart: the tags' and fields' texts with
// their escapes undone, string fields apart from the others.
struct InfluxPoint
{
    QByteArray measurement;
    QList<std::pair<QByteArray, QByteArray>> tags;
    QList<std::pair<QByteArray, QByteArray>> fields;
    QList<bool> quoted; // by field: a string field
    qint64 ns = 0;
};

// The text from `at` up to one of `stops` that no backslash escapes. A
// backslash before one of `stops` is undone, and so is the one kvt3ctl
// doubles before an escaped one; any other is kept.
QByteArray influxToken(QByteArrayView record, qsizetype &at, const char *stops)
{
    auto stopAt = [&](qsizetype i) {
        // For a NUL byte, strchr would find the terminator of stops, so a NUL is never treated as
        // a stop.
        return i < record.size() && record[i] != '\0' && std::strchr(stops, record[i]);
    };
    QByteArray token;
    while (at < record.size() && !stopAt(at)) {
        if (record[at] == '\\' && stopAt(at + 1))
            ++at;
        else if (record[at] == '\\' && at + 2 < record.size() && record[at + 1] == '\\'
                 && record[at + 2] == '\\' && stopAt(at + 3))
            ++at;
        // Three backslashes before a stop undo influxTag()'s doubling: one is skipped, the second
        // is copied, and the third is dropped on the next step together with the stop.
        token += record[at++];
    }
    return token;
}

std::optional<InfluxPoint> parseInflux(QByteArrayView record)
{
    InfluxPoint point;
    qsizetype at = 0;
    point.measurement = influxToken(record, at, ", ");
    while (at < record.size() && record[at] == ',') {
        ++at;
        const QByteArray key = influxToken(record, at, ",= ");
        if (at >= record.size() || record[at] != '=')
            return std::nullopt;
        ++at;
        point.tags.append({key, influxToken(record, at, ",= ")});
    }
    // Exactly one space must separate the measurement and tags from the fields.
    if (at >= record.size() || record[at] != ' ')
        return std::nullopt;
    do {
        ++at;
        const QByteArray key = influxToken(record, at, ",= ");
        if (key.isEmpty() || at >= record.size() || record[at] != '=')
            return std::nullopt;
        ++at;
        QByteArray value;
        const bool quoted = at < record.size() && record[at] == '"';
        if (quoted) {
            for (++at; at < record.size() && record[at] != '"'; ++at) {
                if (record[at] == '\\' && at + 1 < record.size()
                    && (record[at + 1] == '"' || record[at + 1] == '\\'))
                    ++at;
                value += record[at];
            }
            // Without a closing quote the point is refused. Otherwise at steps past the quote.
            if (at++ >= record.size())
                return std::nullopt;
        } else {
            value = influxToken(record, at, ", ");
        }
        point.fields.append({key, value});
        point.quoted.append(quoted);
    } while (at < record.size() && record[at] == ',');
    // The fields must be followed by one space and a time that fills the rest, so a point without
    // a time is refused.
    if (at >= record.size() || record[at] != ' ')
        return std::nullopt;
    const QByteArrayView time = record.sliced(at + 1);
    const auto [end, error] = std::from_chars(time.data(), time.data() + time.size(), point.ns);
    if (error != std::errc() || end != time.data() + time.size())
        return std::nullopt;
    return point;
}

} // namespace

std::vector<QByteArray> csvFields(QByteArrayView record)
{
    // A quote outside quoting opens quoting, even in mid-field, and is dropped. Inside quoting, a
    // doubled quote gives one quote: a,"b,""c""" gives a and b,"c". An empty record gives one
    // empty field.
    std::vector<QByteArray> fields;
    QByteArray field;
    bool quoted = false;
    for (qsizetype i = 0; i < record.size(); ++i) {
        const char c = record[i];
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < record.size() && record[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(field);
    return fields;
}

void RecordingReader::reset()
{
    *this = RecordingReader();
}

void RecordingReader::feed(QByteArrayView bytes)
{
    if (m_status == Status::NotARecording)
        return;
    m_pending.append(bytes);
    if (!m_bomChecked) {
        // A mark split across two pieces waits for the rest of it.
        const qsizetype have = std::min<qsizetype>(m_pending.size(), 3);
        // Compares as many bytes as have arrived. A mismatch means there is no mark, and a full
        // three-byte match drops the mark. A shorter match, or an empty piece, waits for more
        // bytes.
        if (QByteArrayView(m_pending).first(have) != QByteArrayView(Bom).first(have))
            m_bomChecked = true;
        else if (have == 3)
            m_bomChecked = true, m_pending.remove(0, 3);
        else
            return;
    }
    // from marks the next record. Consumed bytes are removed once, after the loop.
    qsizetype from = 0;
    const qsizetype rowsBefore = m_recording.rows;
    while (m_status != Status::NotARecording) {
        // Only CSV has line breaks inside quotes; the line protocol has none.
        bool csv = m_recording.format == Format::Csv;
        // Before detection, the record about to be detected decides whether quotes may span lines:
        // one starting with a brace or with the measurement is cut at its first newline.
        if (m_status == Status::Waiting) {
            const QByteArrayView rest = QByteArrayView(m_pending).sliced(from).trimmed();
            csv = !rest.startsWith('{') && !isInfluxPoint(rest);
        }
        const qsizetype end = recordEnd(m_pending, from, csv);
        if (end < 0)
            break;
        takeRecord(trimmedLineEnd(QByteArrayView(m_pending).sliced(from, end - from)));
        from = end + 1;
    }
    // The remainder is an incomplete record, kept for the next piece.
    m_pending.remove(0, from);
    // The period is recomputed only when this piece added rows.
    if (m_recording.rows != rowsBefore)
        m_recording.updatePeriod();
}

void RecordingReader::finish()
{
    if (m_status == Status::NotARecording)
        return;
    // Bytes after the last '\n' are not parsed. If no line has been read yet, the file is refused;
    // otherwise they count as one skipped line.
    if (!isBlank(m_pending)) {
        if (m_status == Status::Waiting)
            refuse(QT_TRANSLATE_NOOP("Kvt3Recording", "it ends inside its first line"));
        else
            ++m_recording.malformed;
    }
    m_pending.clear();
    // This refusal runs only if none happened above, so a single problem is kept: a file holding
    // only blank lines is empty.
    if (m_status == Status::Waiting)
        refuse(QT_TRANSLATE_NOOP("Kvt3Recording", "it is empty"));
}

void RecordingReader::refuse(const char *problem)
{
    m_status = Status::NotARecording;
    m_problem = QString::fromUtf8(problem);
    m_pending.clear();
}

void RecordingReader::takeRecord(QByteArrayView record)
{
    // Blank records are skipped without being counted, both before and after detection.
    if (isBlank(record))
        return;
    if (m_status == Status::Waiting) {
        detect(record);
        return;
    }
    if (m_recording.format == Format::Csv)
        takeCsvRow(record);
    else if (m_recording.format == Format::Jsonl)
        takeJsonRow(record);
    else
        takeInfluxRow(record);
}

void RecordingReader::detect(QByteArrayView record)
{
    if (record.trimmed().startsWith('{')) {
        m_recording.format = Format::Jsonl;
        m_status = Status::Reading;
        // The first reading must be valid. A rise in malformed during the call means it was not,
        // and the whole file is refused.
        const qint64 malformed = m_recording.malformed;
        takeJsonRow(record);
        if (m_recording.malformed != malformed)
            refuse(QT_TRANSLATE_NOOP("Kvt3Recording", "its first line is not a reading in JSON"));
        return;
    }
    if (isInfluxPoint(record.trimmed())) {
        m_recording.format = Format::Influx;
        m_status = Status::Reading;
        const qint64 malformed = m_recording.malformed;
        takeInfluxRow(record);
        if (m_recording.malformed != malformed)
            refuse(QT_TRANSLATE_NOOP("Kvt3Recording",
                                     "its first line is not a reading in line protocol"));
        return;
    }
    m_recording.format = Format::Csv;
    if (!takeHeader(csvFields(record))) {
        refuse(QT_TRANSLATE_NOOP("Kvt3Recording",
                                 "its first line is not the header of a CSV recording"));
        return;
    }
    // Kept so that the same header repeated later, as in joined recordings, is recognised.
    m_headerLine = record.toByteArray();
    m_status = Status::Reading;
}

bool RecordingReader::takeHeader(const std::vector<QByteArray> &fields)
{
    using namespace Kvt3Output;
    if (fields.size() < 2 || fields[0] != TimeKey)
        return false;
    std::vector<Column> columns;
    if (fields[1] == TextKeys[0]) {
        // One unit: time,value or time,value,max,min.
        if (fields.size() == 4 && fields[2] == TextKeys[1] && fields[3] == TextKeys[2])
            m_recording.peaks = true;
        else if (fields.size() != 2)
            return false;
        unitIndex(QLatin1String(TextKeys[0]));
        // Each field after time maps to unit 0 and its place: value 0, max 1, min 2.
        for (size_t i = 1; i < fields.size(); ++i)
            columns.push_back({0, int(i - 1)});
    } else {
        // Several: time,COM3[,COM3 max,COM3 min],COM5[,...], all alike.
        size_t i = 1;
        int peaks = -1;
        while (i < fields.size()) {
            const QByteArray &name = fields[i];
            if (name.isEmpty() || name.endsWith(PeakSuffixes[0]) || name.endsWith(PeakSuffixes[1]))
                return false;
            // Peaks count only when both columns follow in order: COM3, COM3 max, COM3 min.
            const bool withPeaks = i + 2 < fields.size() && fields[i + 1] == name + PeakSuffixes[0]
                && fields[i + 2] == name + PeakSuffixes[1];
            // Each unit must match the first unit's peaks, or the header is refused.
            if (peaks >= 0 && peaks != int(withPeaks))
                return false;
            peaks = int(withPeaks);
            const int before = int(m_recording.units.size());
            const int unit = unitIndex(nameOf(name));
            // unitIndex() returns the existing index for a repeated name, so a new unit must
            // receive the next index.
            if (unit != before)
                return false; // the same unit twice
            columns.push_back({unit, 0});
            if (withPeaks) {
                columns.push_back({unit, 1});
                columns.push_back({unit, 2});
            }
            i += withPeaks ? 3 : 1;
        }
        m_recording.peaks = peaks == 1;
    }
    m_columns = std::move(columns);
    return true;
}

int RecordingReader::unitIndex(const QString &name)
{
    for (size_t i = 0; i < m_recording.units.size(); ++i) {
        if (m_recording.units[i].name == name)
            return int(i);
    }
    Series series;
    series.name = name;
    m_recording.units.push_back(std::move(series));
    return int(m_recording.units.size() - 1);
}

bool RecordingReader::append(int unit, qint64 time, Kind kind, const double (&numbers)[3])
{
    Series &series = m_recording.units[size_t(unit)];
    // Equal times are accepted. Only a time earlier than the unit's last is refused, which keeps
    // times sorted for the binary searches.
    if (series.size() > 0 && time < series.times.back())
        return false;
    series.times.push_back(time);
    series.kinds.push_back(kind);
    series.values.push_back(numbers[0]);
    // With peaks, maxima and minima grow alongside times. peaks must therefore be settled before
    // the first append.
    if (m_recording.peaks) {
        series.maxima.push_back(numbers[1]);
        series.minima.push_back(numbers[2]);
    }
    return true;
}

void RecordingReader::takeCsvRow(QByteArrayView record)
{
    // Most rows have no quotes: fields as views into the record.
    std::vector<QByteArray> owned;
    // At most 64 fields, and more marks the row as malformed. With quotes, the views point into
    // owned, which lives until the row is done.
    QByteArrayView fields[64];
    qsizetype count = 0;
    if (record.contains('"')) {
        owned = csvFields(record);
        if (owned.size() > std::size(fields)) {
            ++m_recording.malformed;
            return;
        }
        for (const QByteArray &field : owned)
            fields[count++] = field;
    } else {
        qsizetype start = 0;
        for (;;) {
            const qsizetype comma = record.indexOf(',', start);
            if (count == qsizetype(std::size(fields))) {
                ++m_recording.malformed;
                return;
            }
            fields[count++] = record.sliced(start, (comma < 0 ? record.size() : comma) - start);
            if (comma < 0)
                break;
            start = comma + 1;
        }
    }
    // One time column plus exactly the columns of the header.
    if (size_t(count) != m_columns.size() + 1) {
        ++m_recording.malformed;
        return;
    }
    const std::optional<Kvt3Output::Instant> time = Kvt3Output::parseTimestamp(fields[0]);
    if (!time) {
        // A header again, as where two recordings were put together.
        if (record != QByteArrayView(m_headerLine))
            ++m_recording.malformed;
        return;
    }
    // The first row taken fixes whether times are shown in UTC, and later rows do not change it.
    if (!m_timeZoneKnown) {
        m_recording.utc = time->utc;
        m_timeZoneKnown = true;
    }
    // Each unit's fields: empty throughout is a gap, an empty value as well.
    const qsizetype columns = m_recording.peaks ? 3 : 1;
    bool taken = true;
    ++m_recording.rows;
    // first steps over each unit's group of one or three fields, in header order. The count check
    // keeps first + j within range.
    for (qsizetype first = 1; first < count; first += columns) {
        double numbers[3] = {NoNumber, NoNumber, NoNumber};
        Kind kind = Kind::Gap;
        // Only the value field decides: an empty value is a gap even when max or min hold text. A
        // max or min that is not a number stays NoNumber.
        if (!fields[first].isEmpty()) {
            for (qsizetype j = 0; j < columns; ++j) {
                if (const std::optional<double> number = Kvt3Output::decimal(fields[first + j]))
                    numbers[j] = *number;
            }
            kind = std::isnan(numbers[0]) ? Kind::NotNumber : Kind::Number;
        }
        const int unit = m_columns[size_t(first - 1)].unit;
        const bool appended = append(unit, time->msecsSinceEpoch, kind, numbers);
        Series &series = m_recording.units[size_t(unit)];
        if (appended && kind == Kind::NotNumber)
            series.texts.insert(series.size() - 1, QString::fromUtf8(fields[first]));
        taken = appended && taken;
    }
    // A row in which any unit's reading was refused counts as malformed. Readings already appended
    // for other units of that row stay.
    if (!taken) {
        --m_recording.rows;
        ++m_recording.malformed;
    }
}

void RecordingReader::takeJsonRow(QByteArrayView record)
{
    using namespace Kvt3Output;
    QJsonParseError error;
    // After a parse error, object() is empty, so the time check below rejects the line as well.
    const QJsonDocument document = QJsonDocument::fromJson(record.toByteArray(), &error);
    const QJsonObject object = document.object();
    const QJsonValue timeValue = object.value(QLatin1String(TimeKey));
    const std::optional<Instant> time
        = timeValue.isString() ? parseTimestamp(timeValue.toString().toLatin1()) : std::nullopt;
    const QJsonValue value = object.value(QLatin1String(TextKeys[0]));
    const QJsonValue port = object.value(QLatin1String(PortKey));
    // Required: a time string, a value that is a string or null (null meaning a gap), and a port
    // that is absent or a string.
    if (error.error != QJsonParseError::NoError || !document.isObject() || !time
        || !(value.isString() || value.isNull()) || !(port.isUndefined() || port.isString())) {
        ++m_recording.malformed;
        return;
    }
    if (!m_timeZoneKnown) {
        m_recording.utc = time->utc;
        // The first reading decides peaks by whether it has a max key.
        m_recording.peaks = object.contains(QLatin1String(TextKeys[1]));
        m_timeZoneKnown = true;
    }
    // Without a port, the unit is named value, as in a CSV of one unit.
    const int unit = unitIndex(port.isString() ? port.toString() : QLatin1String(TextKeys[0]));
    double numbers[3] = {NoNumber, NoNumber, NoNumber};
    Kind kind = Kind::Gap;
    if (value.isString()) {
        for (int j = 0; j < (m_recording.peaks ? 3 : 1); ++j) {
            const QJsonValue number = object.value(QLatin1String(NumberKeys[j]));
            const QJsonValue text = object.value(QLatin1String(TextKeys[j]));
            // A numeric key is used when it holds a number. A number key that is present but holds
            // anything else leaves NoNumber. Only an absent key falls back to decimal() on the
            // text.
            if (number.isDouble())
                numbers[j] = number.toDouble();
            else if (number.isUndefined() && text.isString())
                numbers[j] = decimal(text.toString()).value_or(NoNumber);
        }
        kind = std::isnan(numbers[0]) ? Kind::NotNumber : Kind::Number;
    }
    if (!append(unit, time->msecsSinceEpoch, kind, numbers)) {
        ++m_recording.malformed;
        return;
    }
    Series &series = m_recording.units[size_t(unit)];
    if (kind == Kind::NotNumber)
        series.texts.insert(series.size() - 1, value.toString());
    ++m_recording.rows;
}

void RecordingReader::takeInfluxRow(QByteArrayView record)
{
    using namespace Kvt3Output;
    const std::optional<InfluxPoint> point = parseInflux(record.trimmed());
    if (!point || point->measurement != InfluxMeasurement) {
        ++m_recording.malformed;
        return;
    }
    QString port;
    for (const auto &[key, value] : point->tags) {
        // Tags other than port are ignored, and a repeated port tag keeps the last value.
        if (key == InfluxPortTag)
            port = QString::fromUtf8(value);
    }
    // Each reading as a float field, or its text as a string field.
    double numbers[3] = {NoNumber, NoNumber, NoNumber};
    bool present[3] = {false, false, false};
    QString text;
    bool gap = false;
    for (qsizetype i = 0; i < point->fields.size(); ++i) {
        const auto &[key, value] = point->fields.at(i);
        const bool quoted = point->quoted.at(i);
        // A quoted error field makes a gap, whatever else the point carries.
        if (key == ErrorKey && quoted) {
            gap = true;
            continue;
        }
        // An unquoted value, max or min must parse as a double, or the whole point is malformed. A
        // quoted text, max_text or min_text only marks the reading as present, and only text is
        // kept.
        for (int j = 0; j < 3; ++j) {
            if (!quoted && key == TextKeys[j]) {
                bool ok = false;
                numbers[j] = value.toDouble(&ok);
                if (!ok) {
                    ++m_recording.malformed;
                    return;
                }
                present[j] = true;
            } else if (quoted && key == InfluxTextKeys[j]) {
                present[j] = true;
                if (j == 0)
                    text = QString::fromUtf8(value);
            }
        }
    }
    // A point with neither a gap nor a value field is refused: max or min alone are not enough.
    if (!gap && !present[0]) {
        ++m_recording.malformed;
        return;
    }
    // Peaks depend on whether the first point has max. utc stays false, so times are shown in
    // local time.
    if (!m_timeZoneKnown) {
        // The times are instants without a zone: shown in local time.
        m_recording.peaks = present[1];
        m_timeZoneKnown = true;
    }
    const int unit = unitIndex(port.isEmpty() ? QLatin1String(TextKeys[0]) : port);
    const Kind kind = gap ? Kind::Gap : std::isnan(numbers[0]) ? Kind::NotNumber : Kind::Number;
    if (gap)
        numbers[0] = numbers[1] = numbers[2] = NoNumber;
    // Nanoseconds become milliseconds by integer division: 1765947787215000000 gives
    // 1765947787215.
    if (!append(unit, point->ns / 1'000'000, kind, numbers)) {
        ++m_recording.malformed;
        return;
    }
    Series &series = m_recording.units[size_t(unit)];
    if (kind == Kind::NotNumber)
        series.texts.insert(series.size() - 1, text);
    ++m_recording.rows;
}

} // namespace Kvt3Recording
