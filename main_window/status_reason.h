#pragma once

#include "port_diagnosis_text.h"

#include <QString>

// The status line's words on why a port would not open: the same text for a
// screen reader and for the tooltip, without line breaks of its own.
namespace StatusReason {

// One text, as the accessible description; empty when there is no reason.
QString description(const Kvt3PortDiagnosis::Explanation &why);

// The same text as rich text, so that the tooltip wraps it to its own width;
// a quoted command is kept on one line. Empty when there is no reason.
QString toolTip(const Kvt3PortDiagnosis::Explanation &why);

} // namespace StatusReason
