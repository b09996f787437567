#include "summary.h"

#include "output_format.h"

#include <cmath>

void Summary::addReading(const QString &valueText)
{
    ++m_readings;
    const std::optional<double> value = Kvt3Output::decimal(valueText);
    if (!value)
        return;
    ++m_numeric;
    if (m_numeric == 1) {
        m_min = m_max = *value;
    } else {
        m_min = std::min(m_min, *value);
        m_max = std::max(m_max, *value);
    }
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
        QStringLiteral("readings: %1").arg(m_readings),
        QStringLiteral("failed readings: %1").arg(m_failed),
        QStringLiteral("numeric values: %1").arg(m_numeric),
    };
    const QString none = QStringLiteral("-");
    lines << QStringLiteral("minimum: %1").arg(m_numeric ? number(m_min) : none)
          << QStringLiteral("maximum: %1").arg(m_numeric ? number(m_max) : none)
          << QStringLiteral("mean: %1").arg(m_numeric ? number(m_mean) : none)
          << QStringLiteral("standard deviation: %1")
                 .arg(m_numeric > 1 ? number(std::sqrt(m_m2 / (m_numeric - 1))) : none);
    return lines;
}
