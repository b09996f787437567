// libFuzzer target: the recording reader, with any bytes as a recording.
//
// Input: byte 0 gives the piece size (1-32, or 0: all at once) in which the
// rest is fed, as a file that is being written arrives in pieces.
#include "recording_reader.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using Kvt3Recording::RecordingReader;
using Kvt3Recording::Series;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_recording: %s\n", what);
    std::abort();
}

bool sameSeries(const Series &a, const Series &b)
{
    auto sameNumbers = [](const std::vector<double> &x, const std::vector<double> &y) {
        if (x.size() != y.size())
            return false;
        for (size_t i = 0; i < x.size(); ++i) {
            if (!(x[i] == y[i] || (std::isnan(x[i]) && std::isnan(y[i]))))
                return false;
        }
        return true;
    };
    return a.name == b.name && a.times == b.times && a.kinds == b.kinds
        && sameNumbers(a.values, b.values) && sameNumbers(a.maxima, b.maxima)
        && sameNumbers(a.minima, b.minima) && a.texts == b.texts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype piece = data[0] % 33;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    RecordingReader whole;
    whole.feed(bytes);
    whole.finish();
    RecordingReader pieces;
    for (qsizetype i = 0; piece > 0 && i < bytes.size(); i += piece)
        pieces.feed(QByteArrayView(bytes).sliced(i, std::min(piece, bytes.size() - i)));
    if (piece == 0)
        pieces.feed(bytes);
    pieces.finish();

    // The pieces a file arrives in never change what is read.
    if (whole.status() != pieces.status())
        fail("status depends on the pieces");
    const Kvt3Recording::Recording &a = whole.recording();
    const Kvt3Recording::Recording &b = pieces.recording();
    if (a.rows != b.rows || a.malformed != b.malformed || a.peaks != b.peaks || a.utc != b.utc
        || a.units.size() != b.units.size())
        fail("counts depend on the pieces");
    for (size_t u = 0; u < a.units.size(); ++u) {
        if (!sameSeries(a.units[u], b.units[u]))
            fail("readings depend on the pieces");
    }

    // Each series is whole and in the order of its times; a number is a number.
    for (const Series &series : a.units) {
        const size_t n = series.times.size();
        if (series.kinds.size() != n || series.values.size() != n
            || series.maxima.size() != (a.peaks ? n : 0)
            || series.minima.size() != series.maxima.size())
            fail("series of unequal lengths");
        for (size_t i = 0; i < n; ++i) {
            if (i > 0 && series.times[i] < series.times[i - 1])
                fail("times out of order");
            const bool number = series.kinds[i] == Kvt3Recording::Kind::Number;
            if (number == std::isnan(series.values[i]))
                fail("a number without a value, or a value that is not a number");
        }
        if (series.texts.size() > qsizetype(n))
            fail("more texts than readings");
    }
    if (whole.status() == RecordingReader::Status::NotARecording
        && (a.rows > 0 || whole.problem().isEmpty()))
        fail("refused after taking rows, or without a reason");
    return 0;
}
