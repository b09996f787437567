/*
 * Turns a reading into one output line, CSV or JSON Lines, and supplies the pieces that go into
 * it. timestamp gives each line the same shape, csvField quotes a field only when it must, and
 * decimal checks whether a text is a plain number. line builds the CSV or JSON object from a Row,
 * and header gives the CSV column names; both use one column without peaks and three with them.
 */
#include "output_format.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace Kvt3Output {

namespace {

// The two tables run in parallel: index i names the text key and its number key for column i.
const char *const TextKeys[] = {"value", "max", "min"};
const char *const NumberKeys[] = {"number", "max_number", "min_number"};

} // namespace

QString timestamp(const QDateTime &time)
{
    // offsetFromUtc is in seconds, and the sign is taken from it because minutes is made absolute;
    // an offset of -19800 gives 330 minutes, shown as "-05:30".
    const int offset = time.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
        + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1:%2")
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

std::optional<double> decimal(const QString &text)
{
    // Only what a display shows as a number: no exponent, no inf or nan,
    // which toDouble() would take.
    static const QRegularExpression plain(
        QStringLiteral("^\\s*[+-]?(?:\\d+(?:\\.\\d*)?|\\.\\d+)\\s*$"));
    if (!plain.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    // The pattern allows spaces around the number, so they are trimmed before conversion.
    const double value = text.trimmed().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

QString csvField(const QString &text)
{
    // A field without a comma, quote or line break goes out as it is; otherwise it is wrapped in
    // quotes and inner quotes are doubled, so a"b becomes "a""b".
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"'))
        && !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray header(Format format, bool peak)
{
    if (format == Format::Jsonl)
        return {};
    return peak ? QByteArrayLiteral("time,value,max,min\n") : QByteArrayLiteral("time,value\n");
}

QByteArray line(Format format, bool peak, const Row &row)
{
    const int columns = peak ? 3 : 1;
    if (format == Format::Csv) {
        QStringList fields{timestamp(row.time)};
        // value(i) gives an empty string past the end, so a gap row gets empty fields; CSV has no
        // column for the error.
        for (int i = 0; i < columns; ++i)
            fields << csvField(row.texts.value(i));
        return fields.join(QLatin1Char(',')).toUtf8() + '\n';
    }
    QJsonObject object{{QStringLiteral("time"), timestamp(row.time)}};
    for (int i = 0; i < columns; ++i) {
        const QString key = QLatin1String(TextKeys[i]);
        const QString numberKey = QLatin1String(NumberKeys[i]);
        // For a gap row, each column's text and number are both null rather than missing.
        if (i >= row.texts.size()) {
            object.insert(key, QJsonValue::Null);
            object.insert(numberKey, QJsonValue::Null);
            continue;
        }
        object.insert(key, row.texts.at(i));
        const std::optional<double> number = decimal(row.texts.at(i));
        // The number key is null whenever decimal rejects the text, for example "1e3".
        object.insert(numberKey, number ? QJsonValue(*number) : QJsonValue(QJsonValue::Null));
    }
    if (!row.error.isEmpty())
        object.insert(QStringLiteral("error"), row.error);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace Kvt3Output
