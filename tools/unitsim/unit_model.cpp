/*
 * Computes a healthy unit's answers from a command and the time since start. rawAt adds the
 * waveform's offset, a sine term and seeded noise that is fixed per millisecond. readingAt
 * subtracts the stored zero while a zero shift is on, and formatValue renders the 8-character
 * text. reply matches the exact command text and updates the rate code, zero shift and peak state
 * it keeps between calls. While peak hold is on, every command takes a sample first.
 */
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

double UnitModel::rawAt(std::chrono::milliseconds at) const
{
    const Waveform &w = m_waveform;
    double value = w.offset;
    // A zero amplitude or a non-positive period skips the sine, which also avoids dividing by a
    // zero period below.
    if (w.amplitude != 0 && w.period > std::chrono::milliseconds::zero()) {
        // Phase from the remainder keeps sin() exact at quarter periods.
        const double phase = double((at % w.period).count()) / double(w.period.count());
        value += w.amplitude * std::sin(2 * std::numbers::pi * phase);
    }
    if (w.noise != 0) {
        // The seed sits in the high bits, XORed with the millisecond count, so the same seed and
        // millisecond always give the same noise value.
        const quint64 h = mix((quint64(m_seed) << 40) ^ quint64(at.count()));
        // The top 53 bits of the hash are scaled into [0, 1); the next line maps that to [-1, 1)
        // times the noise.
        const double unit = double(h >> 11) / double(1ULL << 53); // [0, 1)
        value += w.noise * (2 * unit - 1);
    }
    return value;
}

double UnitModel::readingAt(std::chrono::milliseconds at) const
{
    return m_zeroShifted ? rawAt(at) - m_zeroRaw : rawAt(at);
}

QByteArray UnitModel::formatValue(double value)
{
    // Rounding to hundredths comes before clamping: 12345.6 becomes 9999.99 and is shown as
    // "+9999.99".
    value = std::clamp(std::round(value * 100) / 100, -9999.99, 9999.99);
    // A value such as -0.004 rounds to -0.0, which compares equal to 0. Assigning 0 drops the
    // sign, so the text is "+0000.00".
    if (value == 0)
        value = 0; // no "-0000.00"
    char text[32];
    // %+08.2f always writes a sign, two decimals and zero padding to width 8, so every clamped
    // value is exactly 8 characters.
    std::snprintf(text, sizeof text, "%+08.2f", value);
    return QByteArray(text);
}

void UnitModel::samplePeaks(std::chrono::milliseconds at)
{
    const double value = readingAt(at);
    if (!m_havePeaks) {
        m_max = m_min = value;
        m_havePeaks = true;
        return;
    }
    m_max = std::max(m_max, value);
    m_min = std::min(m_min, value);
}

void UnitModel::resetPeaks(std::chrono::milliseconds at)
{
    // Clearing the flag makes the next sample both max and min. PR therefore restarts the peaks
    // from the current reading even when hold is off.
    m_havePeaks = false;
    samplePeaks(at);
}

QByteArray UnitModel::reply(const QByteArray &command, std::chrono::milliseconds at)
{
    // The unit samples all the time; sampling at each command is enough for
    // a held peak to follow every reading anyone has seen.
    if (m_peakHolding)
        samplePeaks(at);

    if (command == "?")
        return "OK";
    if (command == "U?")
        return "KVT3";
    if (command == "V?")
        return m_version;
    if (command == "F?")
        return QByteArray("F") + m_rateCode;
    // "F?" is matched above, so only other two-byte F commands reach here as requests to set the
    // rate code.
    if (command.size() == 2 && command[0] == 'F') {
        if (!isRateCode(command[1]))
            return "NG";
        m_rateCode = command[1];
        return "OK";
    }
    if (command == "M")
        return formatValue(readingAt(at));
    if (command == "PP" || command == "PM") {
        // Before any sample, PP and PM both answer with the current reading.
        if (!m_havePeaks)
            return formatValue(readingAt(at));
        return formatValue(command == "PP" ? m_max : m_min);
    }
    if (command == "ZS") {
        // The zero is taken from the raw value, so a repeated ZS replaces the shift rather than
        // stacking a second one.
        m_zeroRaw = rawAt(at);
        m_zeroShifted = true;
        return "OK";
    }
    if (command == "ZR") {
        m_zeroShifted = false;
        return "OK";
    }
    if (command == "PS") {
        // When hold was off, the sample at the top of reply was skipped, so one is taken here.
        // When hold was already on, this command has already been sampled.
        if (!m_peakHolding) {
            m_peakHolding = true;
            samplePeaks(at);
        }
        return "OK";
    }
    if (command == "PH") {
        m_peakHolding = false;
        return "OK";
    }
    if (command == "PR") {
        resetPeaks(at);
        return "OK";
    }
    return "NG";
}
