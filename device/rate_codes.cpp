/*
 * Maps positions in the rate list to one-character rate codes. Positions 0–9 become '0'–'9' and
 * position 10 becomes 'A', and rateTexts() gives each position's label.
 */
#include "rate_codes.h"

namespace Kvt3Rates {

const QStringList &rateTexts()
{
    static const QStringList texts{
        QStringLiteral("4.7Hz"), QStringLiteral("7.5Hz"), QStringLiteral("10Hz"),
        QStringLiteral("20Hz"),  QStringLiteral("50Hz"),  QStringLiteral("60Hz"),
        QStringLiteral("100Hz"), QStringLiteral("200Hz"), QStringLiteral("400Hz"),
        QStringLiteral("800Hz"), QStringLiteral("960Hz"),
    };
    return texts;
}

std::optional<char> codeForIndex(int index)
{
    // Anything outside 0–10 has no code; for example, 11 gives nullopt.
    if (index >= 0 && index <= 9)
        return char('0' + index);
    if (index == 10)
        return 'A';
    return std::nullopt;
}

std::optional<int> indexForCode(char code)
{
    if (code >= '0' && code <= '9')
        return code - '0';
    if (code == 'A')
        return 10;
    return std::nullopt;
}

} // namespace Kvt3Rates
