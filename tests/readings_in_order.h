#pragma once

#include <QList>

#include <optional>

// A recording made with --reconnect against what the unit answered. A reply
// that a busy machine makes later than the 50 ms timeout is a gap line, and a
// command that a busy machine delivers too late may never reach the unit at
// all, so the unit's log can hold an M with no reading and the recording a
// gap with no M. What must hold is this: every reading shown is the unit's
// answer to one of its M, each to a later M than the one before.
// Returns how many of the unit's answers no reading shows (each of them must
// have become a gap), or nothing when a reading shown is no answer in order.
template<typename Reading>
std::optional<qsizetype> answersLeftOut(const QList<Reading> &shown, const QList<Reading> &answered)
{
    qsizetype next = 0;
    for (const Reading &reading : shown) {
        while (next < answered.size() && answered.at(next) != reading)
            ++next;
        if (next == answered.size())
            return std::nullopt;
        ++next;
    }
    return answered.size() - shown.size();
}
