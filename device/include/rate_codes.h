#pragma once

#include <QStringList>
#include <optional>

// The unit's measurement rates. A rate's position in the list is both the
// item index of the rate selector and the code sent to the unit.
namespace Kvt3Rates {

inline constexpr int RateCount = 11;

// "4.7Hz" … "960Hz", in code order.
const QStringList &rateTexts();

// '0'…'9' for 0…9, 'A' for 10; nothing for any other index.
std::optional<char> codeForIndex(int index);

// The inverse; only the upper-case 'A' is a code.
std::optional<int> indexForCode(char code);

} // namespace Kvt3Rates
