/*
 * Maps the text of a --baud option to one of two line speeds by exact comparison, and words the
 * refusal of any other text.
 */
#include "baud_option.h"

#include <QCoreApplication>

std::optional<int> BaudOption::parse(const QString &text)
{
    if (text == QLatin1String("115200"))
        return 115200;
    if (text == QLatin1String("38400"))
        return 38400;
    return std::nullopt;
}

QString BaudOption::refusal(const QString &text)
{
    return QCoreApplication::translate("BaudOption", "--baud needs 115200 or 38400, not \"%1\"")
        .arg(text);
}
