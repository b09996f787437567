/*
 * Writes a chart to a PNG or SVG file and a recording's readings to CSV. writePicture picks the
 * format from the path's suffix, paints the chart with paintChart into an in-memory SVG buffer or
 * a white RGB32 image, and writes it through QSaveFile. csv writes a header and then one line per
 * reading time through Kvt3Output. With one unit it walks that unit's readings in the view; with
 * several it merges the units by time, keeping one cursor per unit. writeCsv is csv followed by
 * the same save step.
 */
#include "exporter.h"

#include "output_format.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>

namespace Exporter {

namespace {

bool isSvg(const QString &path)
{
    // suffix() is the text after the last dot and the test ignores case, so "chart.SVG" counts as
    // SVG.
    return QFileInfo(path).suffix().compare(QLatin1String("svg"), Qt::CaseInsensitive) == 0;
}

bool isPng(const QString &path)
{
    return QFileInfo(path).suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) == 0;
}

bool save(const QString &path, const QByteArray &bytes, QString *error)
{
    // QSaveFile replaces the target only on commit, so a failed open, a short write or a failed
    // commit leaves any earlier file as it was; `error` must not be null, since it is written on
    // failure.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    *error = QCoreApplication::translate("Exporter", "cannot write %1: %2")
                 .arg(path, file.errorString());
    return false;
}

QString text(double value)
{
    // NaN becomes an empty field; otherwise up to 10 significant digits, so 3.14159265358979 is
    // written as 3.141592654.
    return std::isnan(value) ? QString() : QString::number(value, 'g', 10);
}

} // namespace

bool isPicturePath(const QString &path)
{
    return isSvg(path) || isPng(path);
}

bool writePicture(const QString &path, const QSize &size, const Kvt3Recording::Recording &recording,
                  const ChartView &view, QString *error)
{
    if (isSvg(path)) {
        // The SVG is built in memory first, so the file is written by the one save step.
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(size);
        // A view box equal to the size keeps the painter's coordinates in pixels.
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(QStringLiteral("kvt3-plot"));
        QPainter painter(&svg);
        paintChart(painter, QRectF(QPointF(0, 0), size), recording, view);
        painter.end();
        return save(path, buffer.data(), error);
    }
    if (!isPng(path)) {
        *error = QCoreApplication::translate("Exporter", "%1: a picture is .png or .svg").arg(path);
        return false;
    }
    // The image is filled white first so that anything paintChart leaves unpainted is not left
    // undefined.
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintChart(painter, QRectF(QPointF(0, 0), size), recording, view);
    // The painter has to end before the image is saved, so that all drawing is in it.
    painter.end();
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && image.save(&file, "PNG") && file.commit())
        return true;
    *error = QCoreApplication::translate("Exporter", "cannot write %1: %2")
                 .arg(path, file.errorString());
    return false;
}

QByteArray csv(const Kvt3Recording::Recording &recording, const ChartView &view)
{
    using Kvt3Recording::Kind;
    using Kvt3Recording::Series;
    // One unit, or none, gets the plain CSV header; two or more get the per-unit header built from
    // the unit names.
    const bool several = recording.units.size() > 1;
    QStringList names;
    for (const Series &series : recording.units)
        names << series.name;
    QByteArray out = several ? Kvt3Output::unitsHeader(names, recording.peaks)
                             : Kvt3Output::header(Kvt3Output::Format::Csv, recording.peaks);
    // A reading's texts: the values as numbers, since the texts of numbers
    // are not kept; nothing for a gap.
    auto textsOf = [&](const Series &series, qsizetype i) {
        const size_t at = size_t(i);
        QStringList texts;
        // A gap gives an empty list, so its fields stay empty.
        if (series.kinds[at] == Kind::Gap)
            return texts;
        // A reading that is not a number keeps its stored text; a number is written from its
        // value.
        texts << (series.kinds[at] == Kind::NotNumber ? series.texts.value(i)
                                                      : text(series.values[at]));
        if (recording.peaks)
            texts << text(series.maxima[at]) << text(series.minima[at]);
        return texts;
    };
    auto timeOf = [&](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms, recording.utc ? Qt::UTC : Qt::LocalTime);
    };
    if (!several) {
        // With no units only the header is returned.
        if (recording.units.empty())
            return out;
        const Series &series = recording.units.front();
        const qsizetype end = series.upperBound(view.to);
        for (qsizetype i = series.lowerBound(view.from); i < end; ++i) {
            Kvt3Output::Row row;
            row.time = timeOf(series.times[size_t(i)]);
            row.texts = textsOf(series, i);
            out += Kvt3Output::line(Kvt3Output::Format::Csv, recording.peaks, row);
        }
        return out;
    }
    // Several units: one line per time, each unit's reading at that time.
    std::vector<qsizetype> next;
    for (const Series &series : recording.units)
        next.push_back(series.lowerBound(view.from));
    for (;;) {
        // The earliest unread time over all units; the max value left in place means every unit is
        // used up.
        qint64 time = std::numeric_limits<qint64>::max();
        for (size_t u = 0; u < next.size(); ++u) {
            const Series &series = recording.units[u];
            if (next[u] < series.size())
                time = std::min(time, series.times[size_t(next[u])]);
        }
        // Readings at view.to itself are still written; only a later time ends the loop.
        if (time == std::numeric_limits<qint64>::max() || time > view.to)
            break;
        QList<QStringList> texts;
        for (size_t u = 0; u < next.size(); ++u) {
            const Series &series = recording.units[u];
            // Each unit with a reading at this time gives it and moves its cursor on; the others
            // give an empty list, so every line has one entry per unit, in unit order. For A at 0
            // and 1000 and B at 500, the lines are 0 (A only), 500 (B only) and 1000 (A only).
            if (next[u] < series.size() && series.times[size_t(next[u])] == time)
                texts << textsOf(series, next[u]++);
            else
                texts << QStringList();
        }
        out += Kvt3Output::unitsLine(timeOf(time), texts, recording.peaks);
    }
    return out;
}

bool writeCsv(const QString &path, const Kvt3Recording::Recording &recording, const ChartView &view,
              QString *error)
{
    // The whole CSV is built in memory and then written in one save.
    return save(path, csv(recording, view), error);
}

} // namespace Exporter
