#pragma once

#include "port_diagnosis.h"
#include "wording.h"

#include <QString>
#include <QStringList>

// The one wording of why a port will not open and what to do about it, shared
// by the serial log, the window's status-line tooltip and kvt3ctl.
namespace Kvt3PortDiagnosis {

struct Explanation
{
    QString reason; // "cannot open COM3 (/dev/ttyUSB0): permission denied ..."
    QString fix; // what the user can do; may be empty
    // Commands and settings quoted in reason or fix ("ls -l /dev/serial/by-id"),
    // each as it appears there: text that a wrapping display keeps on one line.
    QStringList commands = {};
    // Both in one line, for the log, stderr and a screen reader.
    QString oneLine() const;
    Kvt3Wording::Language language = Kvt3Wording::Language::User;
};

// The port goes by the name the user gave: COMn, or the device path. Worded
// in the user's language, or in English for the log.
Explanation explain(const Diagnosis &d,
                    Kvt3Wording::Language language = Kvt3Wording::Language::User);

} // namespace Kvt3PortDiagnosis
