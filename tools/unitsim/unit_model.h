#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <chrono>

// What a healthy KVT3 unit answers, without any I/O. Time (since the unit
// started) is passed in with every command and the noise is a function of the
// seed and that time, so a given seed and clock always give the same replies.
class UnitModel
{
public:
    // The raw reading: offset + amplitude * sin(2 pi t / period) + noise,
    // the noise uniform in [-noise, +noise] and fixed within a millisecond.
    struct Waveform
    {
        double offset = 12.34;
        double amplitude = 5.0;
        std::chrono::milliseconds period{60000};
        double noise = 0.02;
    };

    explicit UnitModel(quint32 seed = 1);
    UnitModel(quint32 seed, const Waveform &waveform);

    // The reply payload, without terminator; "NG" for anything unknown.
    QByteArray reply(const QByteArray &command, std::chrono::milliseconds at);

    double rawAt(std::chrono::milliseconds at) const;
    // As the unit shows it: zero shift applied.
    double readingAt(std::chrono::milliseconds at) const;
    // Exactly 8 characters, e.g. "+0012.34"; clamped to +-9999.99.
    static QByteArray formatValue(double value);
    static bool isRateCode(char code);

    // Any byte is accepted here, so a unit reporting a bad code can be made.
    void setRateCode(char code) { m_rateCode = code; }
    char rateCode() const { return m_rateCode; }

private:
    void samplePeaks(std::chrono::milliseconds at);
    void resetPeaks(std::chrono::milliseconds at);

    quint32 m_seed;
    Waveform m_waveform;
    char m_rateCode = '0';
    QByteArray m_version = "1.02";
    bool m_zeroShifted = false;
    double m_zeroRaw = 0;
    bool m_peakHolding = false;
    bool m_havePeaks = false; // until the first sample, PP/PM show the reading
    double m_max = 0;
    double m_min = 0;
};
