#pragma once

#include <chrono>

// The unit's command set with the reply each command expects and how long the
// program waits for it.
namespace Kvt3Commands {

inline constexpr char Probe[] = "?"; // -> "OK"
inline constexpr char Identity[] = "U?"; // -> 4 characters, "KVT3"
inline constexpr char Version[] = "V?"; // -> 4 characters
inline constexpr char ReadRate[] = "F?"; // -> 2 characters, the second is the rate code
inline constexpr char SetRatePrefix = 'F'; // + rate code -> "OK"
inline constexpr char Measure[] = "M"; // -> 8 characters
inline constexpr char PeakMax[] = "PP"; // -> 8 characters
inline constexpr char PeakMin[] = "PM"; // -> 8 characters
inline constexpr char ShiftOn[] = "ZS"; // -> "OK"
inline constexpr char ShiftOff[] = "ZR"; // -> "OK"
inline constexpr char PeakHoldStart[] = "PS"; // -> "OK"
inline constexpr char PeakHoldStop[] = "PH"; // -> "OK"
inline constexpr char PeakHoldReset[] = "PR"; // -> "OK"

inline constexpr char Ok[] = "OK";
inline constexpr char ExpectedIdentity[] = "KVT3";

inline constexpr int IdentityLength = 4;
inline constexpr int VersionLength = 4;
inline constexpr int RateReplyLength = 2;
inline constexpr int ValueLength = 8;

inline constexpr std::chrono::milliseconds DefaultTimeout{50};
inline constexpr std::chrono::milliseconds RateReadTimeout{100};

} // namespace Kvt3Commands
