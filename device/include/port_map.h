#pragma once

#include "wording.h"

#include <QString>

// Where a COM number lives on this system.
//
// COMn opens the device that the link <config>/KVT3_Demo/ports/COMn points to,
// when that link exists; otherwise a fixed table: COM1-4 are /dev/ttyS0-3,
// COM5-12 /dev/ttyUSB0-7 and COM13-20 /dev/ttyACM0-7.
namespace Kvt3PortMap {

inline constexpr int FirstPort = 1;
inline constexpr int LastPort = 20;
// The port the window offers first.
inline constexpr int DefaultPort = 3;

// "COMn": the port's name, and the name of its link in linkDirectory().
QString comName(int portNumber);

// The folder of per-user port links (honours XDG_CONFIG_HOME).
QString linkDirectory();

// The device path COMn names before any link is followed; empty for a number
// outside 1-20.
QString devicePathFor(int portNumber);

// Follows links to the real device node. Succeeds only for a character
// device, so that every name of one device resolves to the same node. `why`
// says what it leads to instead, in the user's language.
bool resolveDevice(const QString &path, QString &device, QString *why = nullptr);
// The same, with the words kept for the caller to word in either language.
bool resolveDevice(const QString &path, QString &device, Kvt3Wording::Message *why);

} // namespace Kvt3PortMap
