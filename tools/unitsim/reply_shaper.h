#pragma once

#include "unit_behaviour.h"
#include "unit_model.h"

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>

#include <chrono>

// One piece of a reply and when it goes out, after its command came; in ns,
// since on a paced line a byte takes well under a millisecond.
struct ReplyPiece
{
    std::chrono::nanoseconds at{0};
    QByteArray bytes;
};

struct ReplyPlan
{
    QList<ReplyPiece> pieces; // empty: no answer at all
    bool vanishAfter = false; // unplug once the pieces are out
    QByteArray bytes() const;
};

// Turns each command into the bytes the unit sends back and their timing:
// the model's answer, bent by the faults of the behaviour.
class ReplyShaper
{
public:
    // Random bytes before each reply while line noise is on.
    static constexpr int LineNoiseBytes = 4;

    explicit ReplyShaper(const UnitBehaviour &behaviour);
    ReplyShaper(const UnitBehaviour &behaviour, const UnitModel &model);

    // at: since the unit started, the model's time.
    ReplyPlan handle(const QByteArray &command, std::chrono::milliseconds at);

    void setLineNoise(bool on) { m_lineNoise = on; }
    bool lineNoise() const { return m_lineNoise; }

private:
    QByteArray randomBytes(int count);

    UnitBehaviour m_behaviour;
    UnitModel m_model;
    QRandomGenerator m_random;
    bool m_lineNoise = false;
    int m_exchanges = 0;
    int m_readings = 0;
};
