#pragma once

#include <QString>

// One line on stderr, "kvt3-unit-sim: " first: errors and what the unit does
// on a signal.
void printSimMessage(const QString &text);
