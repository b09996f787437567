/*
 * Turns kvt3-plot's command line into PlotOptions and provides its usage text. parsePlotOptions
 * walks the arguments once, so a repeated option overwrites the earlier value. It stops at the
 * first error, writes the message to `error` and returns nothing. parseDuration converts --window
 * values into milliseconds. Every message goes through QCoreApplication::translate, so it is in
 * the user's language only once a translation is installed.
 */
#include "plot_options.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <cmath>

std::optional<qint64> parseDuration(const QString &text)
{
    // "all" gives 0, which stands for the whole recording.
    if (text == QLatin1String("all"))
        return 0;
    // A decimal number with no sign or exponent, then an optional unit; with no unit the number is
    // in seconds, and "m" and "min" both mean minutes.
    static const QRegularExpression form(QStringLiteral("^(\\d+(?:\\.\\d+)?)(ms|s|min|m|h|d)?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QString unit = match.captured(2);
    double factor = 1000;
    if (unit == QLatin1String("ms"))
        factor = 1;
    else if (unit == QLatin1String("min") || unit == QLatin1String("m"))
        factor = 60'000;
    else if (unit == QLatin1String("h"))
        factor = 3'600'000;
    else if (unit == QLatin1String("d"))
        factor = 86'400'000;
    const double ms = match.captured(1).toDouble() * factor;
    // Only 100 ms to 366 days are accepted: "0.05s" is 50 ms and is refused, while "90" is 90000
    // ms.
    if (ms < 100 || ms > 366.0 * 86'400'000)
        return std::nullopt;
    // Rounded to the nearest millisecond, halves away from zero: "100.5ms" gives 101.
    return qint64(std::llround(ms));
}

// `error` must not be null; it is written only when nothing is returned.
std::optional<PlotOptions> parsePlotOptions(const QStringList &arguments, QString *error)
{
    PlotOptions options;
    bool inputGiven = false;
    bool sizeGiven = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // Taking a value moves `i` past it, so the value is not read again as an argument of its
        // own; an option given last, with nothing after it, is an error that names it.
        auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= arguments.size()) {
                *error
                    = QCoreApplication::translate("PlotOptions", "%1 needs a value").arg(argument);
                return std::nullopt;
            }
            return arguments.at(++i);
        };
        // --help and --version only set flags, which main acts on; parsing goes on, so a later bad
        // argument still fails.
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            options.help = true;
        } else if (argument == QLatin1String("--version")) {
            options.version = true;
        } else if (argument == QLatin1String("--window")) {
            const std::optional<QString> text = value();
            if (!text)
                return std::nullopt;
            const std::optional<qint64> ms = parseDuration(*text);
            if (!ms) {
                *error
                    = QCoreApplication::translate(
                          "PlotOptions", "--window %1: not a duration such as 10s, 1min, 1h or all")
                          .arg(*text);
                return std::nullopt;
            }
            options.windowMs = *ms;
            options.windowGiven = true;
        } else if (argument == QLatin1String("--export")) {
            const std::optional<QString> text = value();
            if (!text)
                return std::nullopt;
            // The suffix test ignores case, as the exporter's does, so "A.PNG" is accepted.
            const QString lower = text->toLower();
            if (!lower.endsWith(QLatin1String(".png")) && !lower.endsWith(QLatin1String(".svg"))) {
                *error = QCoreApplication::translate(
                             "PlotOptions", "--export %1: the file name ends in .png or .svg")
                             .arg(*text);
                return std::nullopt;
            }
            options.exportPath = *text;
        } else if (argument == QLatin1String("--size")) {
            const std::optional<QString> text = value();
            if (!text)
                return std::nullopt;
            // At most five digits per side, so toInt cannot overflow; the separator is a lowercase
            // x only.
            static const QRegularExpression form(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
            const QRegularExpressionMatch match = form.match(*text);
            // A failed match has empty captures, which give 0; the match itself is tested on the
            // next line.
            const int width = match.captured(1).toInt();
            const int height = match.captured(2).toInt();
            if (!match.hasMatch() || width < 200 || height < 120 || width > 10000
                || height > 10000) {
                *error = QCoreApplication::translate("PlotOptions",
                                                     "--size %1: WIDTHxHEIGHT in pixels, "
                                                     "from 200x120 to 10000x10000")
                             .arg(*text);
                return std::nullopt;
            }
            options.size = QSize(width, height);
            sizeGiven = true;
        } else if (argument.startsWith(QLatin1String("--"))
                   || (argument.startsWith('-') && argument != QLatin1String("-"))) {
            *error = QCoreApplication::translate("PlotOptions", "unknown option %1").arg(argument);
            return std::nullopt;
        } else if (inputGiven) {
            *error = QCoreApplication::translate("PlotOptions", "only one recording at a time (%1)")
                         .arg(argument);
            return std::nullopt;
        } else {
            // "-" passes the option test above and counts as the input, meaning stdin, which is
            // also the default.
            options.input = argument;
            inputGiven = true;
        }
    }
    // Tested after the loop, so --size may come before or after --export.
    if (sizeGiven && options.exportPath.isEmpty()) {
        *error = QCoreApplication::translate("PlotOptions", "--size goes with --export");
        return std::nullopt;
    }
    return options;
}

QString plotUsage()
{
    // In the user's language; the options and keys stay as they are typed.
    return QCoreApplication::translate(
        "PlotOptions",
        "Usage: kvt3-plot [--window DURATION] [--export FILE.png|FILE.svg [--size WxH]] [FILE | "
        "-]\n"
        "\n"
        "Shows the trend of a recording made by kvt3ctl record (CSV, JSON Lines or\n"
        "line protocol), following it while it grows. Without FILE, or with -, reads\n"
        "stdin.\n"
        "\n"
        "  --window DURATION  the first time window: 10s, 1min, 10min, 1h, all, or any\n"
        "                     duration such as 30s or 2h (default 1min)\n"
        "  --export FILE      draws the whole recording, or its last --window, into a\n"
        "                     PNG or SVG file without a window, then exits\n"
        "  --size WxH         the picture's size (default 1200x600)\n"
        "\n"
        "In the window: Space follow or pause, Home back to following, wheel or +/-\n"
        "zoom, drag to pan, right-drag or Shift-drag zoom to a range, Left/Right pan,\n"
        "1-5 time windows, Y automatic or fixed value range.\n"
        "\n"
        "Exit status: 0 done, 2 bad usage, or input that cannot be read or is not a\n"
        "recording.\n");
}
