#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

// kvt3-plot [--window DURATION] [--export FILE.png|FILE.svg [--size WxH]] [FILE | -]
struct PlotOptions
{
    qint64 windowMs = 60'000; // 0: the whole recording
    bool windowGiven = false;
    QString exportPath; // empty: the window
    QSize size{1200, 600};
    QString input = QStringLiteral("-");
    bool help = false;
    bool version = false;
};

// The options, or nothing with `error` set.
std::optional<PlotOptions> parsePlotOptions(const QStringList &arguments, QString *error);

// "10s", "1min", "500ms", "1.5h", "90" (seconds) or "all" (0), in ms.
std::optional<qint64> parseDuration(const QString &text);

QString plotUsage();
