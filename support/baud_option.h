#pragma once

#include <QString>

#include <optional>

// The value of a --baud option: one of the two line speeds the unit runs at.
namespace BaudOption {

// 115200 or 38400 for exactly that text; nothing for any other.
std::optional<int> parse(const QString &text);

// Why `text` is refused, for the user, in the user's language where the
// program installed a translation.
QString refusal(const QString &text);

} // namespace BaudOption
