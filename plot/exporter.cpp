#include "exporter.h"

#include "output_format.h"

#include <QBuffer>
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
    return QFileInfo(path).suffix().compare(QLatin1String("svg"), Qt::CaseInsensitive) == 0;
}

bool isPng(const QString &path)
{
    return QFileInfo(path).suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) == 0;
}

bool save(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
}

QString text(double value)
{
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
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(QStringLiteral("kvt3-plot"));
        QPainter painter(&svg);
        paintChart(painter, QRectF(QPointF(0, 0), size), recording, view);
        painter.end();
        return save(path, buffer.data(), error);
    }
    if (!isPng(path)) {
        *error = QStringLiteral("%1: a picture is .png or .svg").arg(path);
        return false;
    }
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintChart(painter, QRectF(QPointF(0, 0), size), recording, view);
    painter.end();
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && image.save(&file, "PNG") && file.commit())
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
}

QByteArray csv(const Kvt3Recording::Recording &recording, const ChartView &view)
{
    using Kvt3Recording::Kind;
    QByteArray out = Kvt3Output::header(Kvt3Output::Format::Csv, recording.peaks);
    if (recording.units.empty())
        return out;
    // The first unit in kvt3ctl's own form; the values as numbers, since the
    // texts themselves are not kept.
    const Kvt3Recording::Series &series = recording.units.front();
    const qsizetype end = series.upperBound(view.to);
    for (qsizetype i = series.lowerBound(view.from); i < end; ++i) {
        const size_t at = size_t(i);
        Kvt3Output::Row row;
        row.time = QDateTime::fromMSecsSinceEpoch(series.times[at],
                                                  recording.utc ? Qt::UTC : Qt::LocalTime);
        if (series.kinds[at] != Kind::Gap) {
            row.texts << (series.kinds[at] == Kind::NotNumber ? series.texts.value(i)
                                                              : text(series.values[at]));
            if (recording.peaks)
                row.texts << text(series.maxima[at]) << text(series.minima[at]);
        }
        out += Kvt3Output::line(Kvt3Output::Format::Csv, recording.peaks, row);
    }
    return out;
}

bool writeCsv(const QString &path, const Kvt3Recording::Recording &recording, const ChartView &view,
              QString *error)
{
    return save(path, csv(recording, view), error);
}

} // namespace Exporter
