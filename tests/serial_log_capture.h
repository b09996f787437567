#pragma once

#include <QStringList>

// Every message of the kvt3.serial log from start() on, for tests that check
// what the log says. Other messages go where they went before.
namespace SerialLogCapture {

// Turns the category's debug messages on and installs the handler.
void start();
void clear();
QStringList messages();

} // namespace SerialLogCapture
