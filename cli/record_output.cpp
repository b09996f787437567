#include "record_output.h"

#include "exit_codes.h"
#include "messages.h"

#include <QFile>

#include <ctime>
#include <unistd.h>
#include <vector>

RecordOutput::RecordOutput(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
    connect(&m_out, &LineOutput::syncFailed, this, [this] {
        writeFailed();
        emit failed();
    });
}

int RecordOutput::open(const QDateTime &now)
{
    if (m_options.outputFile.isEmpty()) {
        // With --mqtt and no -o the readings go to the broker alone.
        if (!m_options.mqtt)
            m_out.adopt(STDOUT_FILENO);
        return ExitCode::Success;
    }
    m_span = spanOf(now);
    return openFile(fileNameOfSpan(m_span));
}

bool RecordOutput::begin(const QByteArray &start)
{
    m_start = start;
    if (!m_out.isOpen() || !m_out.startsEmpty() || m_start.isEmpty() || m_out.write(m_start))
        return true;
    return writeFailed();
}

bool RecordOutput::write(const QDateTime &time, const QByteArray &lines)
{
    if (m_options.splitMs > 0) {
        if (const qint64 span = spanOf(time); span != m_span) {
            m_span = span;
            // A pattern coarser than the split goes on in the same file.
            if (const QString name = fileNameOfSpan(span); name != m_name) {
                if (!m_out.close())
                    return writeFailed();
                if (openFile(name) != ExitCode::Success)
                    return false;
                if (m_out.startsEmpty() && !m_start.isEmpty() && !m_out.write(m_start))
                    return writeFailed();
            }
        }
    }
    return m_out.write(lines) || writeFailed();
}

bool RecordOutput::close()
{
    return m_out.close() || writeFailed();
}

void RecordOutput::discard()
{
    const bool made = m_out.created();
    m_out.close();
    if (made)
        QFile::remove(m_name);
}

QString RecordOutput::fileNameFor(const QDateTime &time) const
{
    return fileNameOfSpan(spanOf(time));
}

// Spans are counted from the epoch in local time (or UTC), so that a day
// starts at midnight and an hour on the hour.
qint64 RecordOutput::spanOf(const QDateTime &time) const
{
    if (m_options.splitMs <= 0)
        return 0;
    const qint64 ms
        = time.toMSecsSinceEpoch() + (m_options.utc ? 0 : qint64(time.offsetFromUtc()) * 1000);
    qint64 span = ms / m_options.splitMs;
    if (ms % m_options.splitMs < 0)
        --span;
    return span;
}

QString RecordOutput::fileNameOfSpan(qint64 span) const
{
    if (m_options.splitMs <= 0)
        return m_options.outputFile;
    // The span's start as the clock on the wall shows it, in broken-down
    // fields, then the zone of that moment for %z and %Z.
    const qint64 startMs = span * m_options.splitMs;
    const time_t seconds = time_t(startMs / 1000 - (startMs % 1000 < 0 ? 1 : 0));
    std::tm fields{};
    ::gmtime_r(&seconds, &fields);
    if (!m_options.utc) {
        std::tm zone = fields;
        zone.tm_isdst = -1;
        if (std::mktime(&zone) != time_t(-1)) {
            fields.tm_isdst = zone.tm_isdst;
            fields.tm_gmtoff = zone.tm_gmtoff;
            fields.tm_zone = zone.tm_zone;
        }
    }
    // A trailing space tells an empty expansion from one that did not fit.
    const QByteArray pattern = QFile::encodeName(m_options.outputFile) + ' ';
    std::vector<char> name(size_t(pattern.size()) * 4 + 256);
    size_t length = 0;
    while ((length = std::strftime(name.data(), name.size(), pattern.constData(), &fields)) == 0
           && name.size() < 65536)
        name.resize(name.size() * 2);
    if (length == 0)
        return m_options.outputFile;
    return QFile::decodeName(QByteArray(name.data(), qsizetype(length) - 1));
}

int RecordOutput::openFile(const QString &name)
{
    m_name = name;
    const bool append = m_options.append || m_made.contains(name);
    switch (m_out.open(name, append)) {
    case LineOutput::Opened::Ok:
        if (m_out.created())
            m_made.insert(name);
        return ExitCode::Success;
    case LineOutput::Opened::Exists:
        m_failure = Kvt3ctl::tr("%1 exists already; give --append to add to it, or another name")
                        .arg(name);
        return ExitCode::Usage;
    case LineOutput::Opened::Failed:
        break;
    }
    m_failure = Kvt3ctl::tr("cannot open %1: %2").arg(name, m_out.errorString());
    return ExitCode::Usage;
}

bool RecordOutput::writeFailed()
{
    m_failure = Kvt3ctl::tr("cannot write the output: %1").arg(m_out.errorString());
    return false;
}
