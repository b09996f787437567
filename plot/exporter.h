#pragma once

#include "chart_painter.h"
#include "recording.h"

#include <QSize>
#include <QString>

// Pictures and CSV of a chart, for the window's export and for --export.
namespace Exporter {

// PNG or SVG by the file's suffix; false, with `error`, if it cannot be written.
bool writePicture(const QString &path, const QSize &size, const Kvt3Recording::Recording &recording,
                  const ChartView &view, QString *error);
bool isPicturePath(const QString &path);

// The readings between view.from and view.to, in kvt3ctl's CSV format.
QByteArray csv(const Kvt3Recording::Recording &recording, const ChartView &view);
bool writeCsv(const QString &path, const Kvt3Recording::Recording &recording, const ChartView &view,
              QString *error);

} // namespace Exporter
