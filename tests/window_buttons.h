#pragma once

#include <QPoint>

// Centres of the real window's buttons in window coordinates, for tests that
// click them with xdotool (x11_session.h).
namespace WindowButtons {

constexpr QPoint Check{532 + 37, 88 + 12};
constexpr QPoint Start{532 + 37, 120 + 12};
constexpr QPoint PeakHoldOn{248 + 16 + 33, 208 + 32 + 12};
constexpr QPoint ReadSetting{24 + 120 + 37, 208 + 16 + 12};
constexpr QPoint WriteSetting{24 + 120 + 37, 208 + 48 + 12};
constexpr QPoint Quit{532 + 37, 264 + 12};

} // namespace WindowButtons
