#pragma once

#include "port_diagnosis.h"

#include <QString>

// The one wording of why a port will not open and what to do about it, shared
// by the serial log, the window's status-line tooltip and kvt3ctl.
namespace Kvt3PortDiagnosis {

struct Explanation
{
    QString reason; // "cannot open COM3 (/dev/ttyUSB0): permission denied ..."
    QString fix; // what the user can do; may be empty
    // Both in one line, for the log and stderr.
    QString oneLine() const;
    // Reason and fix on lines of their own, for a tooltip, broken between
    // words so that no line is much wider than `width` characters.
    QString lines(int width = 72) const;
};

// The port goes by the name the user gave: COMn, or the device path.
Explanation explain(const Diagnosis &d);

} // namespace Kvt3PortDiagnosis
