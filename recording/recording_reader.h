#pragma once

#include "recording.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

namespace Kvt3Recording {

// Reads a recording as its bytes arrive, in pieces of any size: the format
// from the content (a CSV header, a JSON object or a point of kvt3ctl's line
// protocol, after an optional byte-order mark), then each whole line. A line still being written
// waits for its end; a line that does not fit the format is skipped and counted.
class RecordingReader
{
public:
    enum class Status {
        Waiting, // nothing whole yet
        Reading,
        NotARecording,
    };

    void feed(QByteArrayView bytes);
    // The end of the input: a last line without its end is incomplete and
    // counted as malformed.
    void finish();
    // Forgets everything, for a file read again from its start.
    void reset();

    Status status() const { return m_status; }
    // Why it is not a recording, in a few words of English, marked for
    // translation in the context "Kvt3Recording" (for the program to word).
    QString problem() const { return m_problem; }
    const Recording &recording() const { return m_recording; }

private:
    struct Column
    {
        int unit = 0;
        int reading = 0; // 0 value, 1 max, 2 min
    };

    void takeRecord(QByteArrayView record);
    void detect(QByteArrayView record);
    bool takeHeader(const std::vector<QByteArray> &fields);
    void takeCsvRow(QByteArrayView record);
    void takeJsonRow(QByteArrayView record);
    void takeInfluxRow(QByteArrayView record);
    int unitIndex(const QString &name);
    // Appends one reading; false (and nothing appended) if it is out of order.
    bool append(int unit, qint64 time, Kind kind, const double (&numbers)[3]);
    void refuse(const char *problem);

    Status m_status = Status::Waiting;
    QString m_problem;
    Recording m_recording;
    QByteArray m_pending;
    bool m_bomChecked = false;
    bool m_timeZoneKnown = false;
    QByteArray m_headerLine;
    std::vector<Column> m_columns;
};

// RFC 4180 fields of one record, quotes removed.
std::vector<QByteArray> csvFields(QByteArrayView record);

} // namespace Kvt3Recording
