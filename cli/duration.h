#pragma once

#include <QString>

#include <optional>

// A span of time as --duration and --split take it: a decimal number with an
// optional unit, "s", "m", "h" or "d" ("90", "1.5h", "10m", "1d"); a plain
// number is seconds. In whole milliseconds, rounded (at least 1); nothing for
// a malformed text, a span of 0, or one beyond 10^9 seconds.
std::optional<qint64> parseDurationMs(const QString &text);
