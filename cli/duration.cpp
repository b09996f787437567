/*
 * Turns a --duration or --split text into whole milliseconds: one regular expression takes the
 * number and the unit, and the unit scales it.
 */
#include "duration.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

std::optional<qint64> parseDurationMs(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d+(?:\\.\\d+)?)([smhd]?)$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    double unitMs = 1000;
    switch (match.captured(2).isEmpty() ? 's' : match.captured(2).at(0).unicode()) {
    case 'm':
        unitMs = 60'000;
        break;
    case 'h':
        unitMs = 3'600'000;
        break;
    case 'd':
        unitMs = 86'400'000;
        break;
    default:
        break;
    }
    const double ms = match.captured(1).toDouble() * unitMs;
    // "0" and "0.0" fail here; "0.0001" gives 0.1 ms, which passes and rounds up to 1 below.
    if (!(ms > 0) || ms > 1e12)
        return std::nullopt;
    // A span too short for a millisecond is still one.
    return std::max<qint64>(1, qint64(std::round(ms)));
}
