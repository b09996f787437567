#pragma once

// Which of the unit-related controls are enabled. Every other control, the
// quit button, the edits and the rate list among them, is always enabled.
struct ControlSet
{
    bool comboCom = false;
    bool checkBtn = false;
    bool checkBox = false;
    bool start = false;
    bool readSetting = false;
    bool writeSetting = false;
    // Zero shift on/off and peak hold start/stop/reset, always together.
    bool unitCommands = false;

    friend bool operator==(const ControlSet &, const ControlSet &) = default;
};

namespace ControlSets {

// No usable link: only the port, the speed and the connection check.
inline constexpr ControlSet Idle{.comboCom = true, .checkBtn = true, .checkBox = true};
// A verified unit, no measurement running.
inline constexpr ControlSet Connected{
    .start = true, .readSetting = true, .writeSetting = true, .unitCommands = true};
// Measuring: the connected set without the rate read and write.
inline constexpr ControlSet Measuring{.start = true, .unitCommands = true};
// A connection check or a rate read or write from the rate buttons is waiting.
inline constexpr ControlSet Busy{};

} // namespace ControlSets
