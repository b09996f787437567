#pragma once

#include <QString>
#include <QStringList>

// Running statistics of a recording: counts, and minimum, maximum, mean and
// sample standard deviation of the values that are numbers (Welford's
// method, so a long run neither stores nor loses precision).
class Summary
{
public:
    void addReading(const QString &valueText);
    void addFailure() { ++m_failed; }

    int readings() const { return m_readings; }
    int failed() const { return m_failed; }
    // The value text of the last reading, for the status line.
    QString lastValue() const { return m_lastValue; }

    // The lines printed at the end, without the "kvt3ctl: " prefix.
    QStringList lines() const;

private:
    int m_readings = 0;
    int m_failed = 0;
    int m_numeric = 0;
    double m_min = 0;
    double m_max = 0;
    double m_mean = 0;
    double m_m2 = 0;
    QString m_lastValue;
};
