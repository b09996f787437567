#include "unit_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

// splitmix64: a cheap, well-mixed hash of (seed, millisecond).
quint64 mix(quint64 x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

} // namespace

UnitModel::UnitModel(quint32 seed)
    : UnitModel(seed, Waveform())
{ }

UnitModel::UnitModel(quint32 seed, const Waveform &waveform)
    : m_seed(seed)
    , m_waveform(waveform)
{ }

bool UnitModel::isRateCode(char code)
{
    return (code >= '0' && code <= '9') || code == 'A';
}

double UnitModel::rawAt(qint64 atMs) const
{
    const Waveform &w = m_waveform;
    double value = w.offset;
    if (w.amplitude != 0 && w.periodMs > 0) {
        // Phase from the remainder keeps sin() exact at quarter periods.
        const double phase = double(atMs % w.periodMs) / double(w.periodMs);
        value += w.amplitude * std::sin(2 * std::numbers::pi * phase);
    }
    if (w.noise != 0) {
        const quint64 h = mix((quint64(m_seed) << 40) ^ quint64(atMs));
        const double unit = double(h >> 11) / double(1ULL << 53); // [0, 1)
        value += w.noise * (2 * unit - 1);
    }
    return value;
}

double UnitModel::readingAt(qint64 atMs) const
{
    return m_zeroShifted ? rawAt(atMs) - m_zeroRaw : rawAt(atMs);
}

QByteArray UnitModel::formatValue(double value)
{
    value = std::clamp(std::round(value * 100) / 100, -9999.99, 9999.99);
    if (value == 0)
        value = 0; // no "-0000.00"
    char text[32];
    std::snprintf(text, sizeof text, "%+08.2f", value);
    return QByteArray(text);
}

void UnitModel::samplePeaks(qint64 atMs)
{
    const double value = readingAt(atMs);
    if (!m_havePeaks) {
        m_max = m_min = value;
        m_havePeaks = true;
        return;
    }
    m_max = std::max(m_max, value);
    m_min = std::min(m_min, value);
}

void UnitModel::resetPeaks(qint64 atMs)
{
    m_havePeaks = false;
    samplePeaks(atMs);
}

QByteArray UnitModel::reply(const QByteArray &command, qint64 atMs)
{
    // The unit samples all the time; sampling at each command is enough for
    // a held peak to follow every reading anyone has seen.
    if (m_peakHolding)
        samplePeaks(atMs);

    if (command == "?")
        return "OK";
    if (command == "U?")
        return "KVT3";
    if (command == "V?")
        return m_version;
    if (command == "F?")
        return QByteArray("F") + m_rateCode;
    if (command.size() == 2 && command[0] == 'F') {
        if (!isRateCode(command[1]))
            return "NG";
        m_rateCode = command[1];
        return "OK";
    }
    if (command == "M")
        return formatValue(readingAt(atMs));
    if (command == "PP" || command == "PM") {
        if (!m_havePeaks)
            return formatValue(readingAt(atMs));
        return formatValue(command == "PP" ? m_max : m_min);
    }
    if (command == "ZS") {
        m_zeroRaw = rawAt(atMs);
        m_zeroShifted = true;
        return "OK";
    }
    if (command == "ZR") {
        m_zeroShifted = false;
        return "OK";
    }
    if (command == "PS") {
        if (!m_peakHolding) {
            m_peakHolding = true;
            samplePeaks(atMs);
        }
        return "OK";
    }
    if (command == "PH") {
        m_peakHolding = false;
        return "OK";
    }
    if (command == "PR") {
        resetPeaks(atMs);
        return "OK";
    }
    return "NG";
}
