/*
 * Keeps a unit's statistics one reading at a time: every reading is counted and becomes the last
 * value, but only texts that parse as decimals update the minimum, the maximum, the running mean
 * and the sum of squared deviations that lines() turns into a sample standard deviation.
 */
#include "summary.h"

#include "messages.h"
#include "output_format.h"

#include <cmath>

void Summary::addReading(const QString &valueText)
{
    ++m_readings;
    m_lastValue = valueText;
    const std::optional<double> value = Kvt3Output::decimal(valueText);
    if (!value)
        return;
    ++m_numeric;
    // The first number sets both the minimum and the maximum.
    if (m_numeric == 1) {
        m_min = m_max = *value;
    } else {
        m_min = std::min(m_min, *value);
        m_max = std::max(m_max, *value);
    }
    // Welford's update: for 2 then 4, the mean goes to 2 with m2 at 0; then delta is 2, the mean
    // becomes 3 and m2 becomes 2 * (4 - 3) = 2, so the deviation is sqrt(2 / 1), about 1.414.
    const double delta = *value - m_mean;
    m_mean += delta / m_numeric;
    m_m2 += delta * (*value - m_mean);
}

QStringList Summary::lines() const
{
    auto number = [](double value) {
        return QString::number(value, 'g', 10);
    };
    QStringList lines{
        Kvt3ctl::tr("readings: %1").arg(m_readings),
        Kvt3ctl::tr("failed readings: %1").arg(m_failed),
        Kvt3ctl::tr("numeric values: %1").arg(m_numeric),
    };
    const QString none = QStringLiteral("-");
    // The standard deviation needs two numbers, since it divides by n - 1.
    lines << Kvt3ctl::tr("minimum: %1").arg(m_numeric ? number(m_min) : none)
          << Kvt3ctl::tr("maximum: %1").arg(m_numeric ? number(m_max) : none)
          << Kvt3ctl::tr("mean: %1").arg(m_numeric ? number(m_mean) : none)
          << Kvt3ctl::tr("standard deviation: %1")
                 .arg(m_numeric > 1 ? number(std::sqrt(m_m2 / (m_numeric - 1))) : none);
    return lines;
}
