// The day's recording in Qt Charts, timed as kvt3-plot is timed: the window
// fully drawn after start, each redraw at a range of zoom levels, and the
// peak RSS. The library kvt3-plot was weighed against; see
// docs/architecture.md. Prints one line of JSON.
//
//   charts_probe FILE.csv
#include "recording_reader.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineSeries>
#include <QTimer>
#include <QValueAxis>

#include <cmath>
#include <cstdio>

namespace {

long peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: charts_probe FILE.csv\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    Kvt3Recording::RecordingReader reader;
    reader.feed(file.readAll());
    reader.finish();
    const Kvt3Recording::Series &series = reader.recording().units.front();

    // One series per line; Qt Charts has no gaps, so those readings are left out.
    auto *chart = new QChart;
    chart->legend()->hide();
    auto *timeAxis = new QDateTimeAxis;
    timeAxis->setFormat(QStringLiteral("HH:mm:ss"));
    auto *valueAxis = new QValueAxis;
    chart->addAxis(timeAxis, Qt::AlignBottom);
    chart->addAxis(valueAxis, Qt::AlignLeft);
    double low = 1e300;
    double high = -1e300;
    for (const std::vector<double> *values : {&series.values, &series.maxima, &series.minima}) {
        if (values->empty())
            continue;
        QList<QPointF> points;
        points.reserve(series.size());
        for (qsizetype i = 0; i < series.size(); ++i) {
            const double v = (*values)[size_t(i)];
            if (std::isnan(v))
                continue;
            points.append(QPointF(double(series.times[size_t(i)]), v));
            low = std::min(low, v);
            high = std::max(high, v);
        }
        auto *line = new QLineSeries;
        line->replace(points);
        chart->addSeries(line);
        line->attachAxis(timeAxis);
        line->attachAxis(valueAxis);
    }
    const qint64 from = series.times.front();
    const qint64 to = series.times.back();
    timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(to));
    valueAxis->setRange(low, high);

    QChartView view(chart);
    view.resize(1200, 600);
    view.show();

    QJsonObject result;
    QTimer::singleShot(0, &app, [&] {
        // The first paint has happened once the event loop runs after show().
        QCoreApplication::processEvents();
        view.viewport()->repaint();
        result.insert(QStringLiteral("drawn_ms"), double(sinceStart.nsecsElapsed()) / 1e6);
        QJsonArray redraws;
        for (const qint64 span :
             {to - from, qint64(3'600'000), qint64(600'000), qint64(60'000), qint64(10'000)}) {
            for (int step = 0; step < 5; ++step) {
                const qint64 start = from + (to - from - span) * step / 4;
                QElapsedTimer clock;
                clock.start();
                timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(start),
                                   QDateTime::fromMSecsSinceEpoch(start + span));
                // The chart lays out its series on the event loop; then paint.
                QCoreApplication::processEvents();
                view.viewport()->repaint();
                QCoreApplication::processEvents();
                redraws.append(
                    QJsonObject{{QStringLiteral("span_ms"), double(span)},
                                {QStringLiteral("ms"), double(clock.nsecsElapsed()) / 1e6}});
            }
        }
        result.insert(QStringLiteral("redraws"), redraws);
        result.insert(QStringLiteral("peak_rss_kb"), double(peakRssKb()));
        std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
        app.quit();
    });
    return app.exec();
}
