/*
 * Turns a translation context and source text into shown wording: English returns the source
 * unchanged, and any other language goes through QCoreApplication::translate. Message::text then
 * fills the pattern's placeholders from its arguments.
 */
#include "wording.h"

#include <QCoreApplication>

namespace Kvt3Wording {

QString text(const char *context, const char *source, Language language)
{
    if (language == Language::English)
        return QString::fromUtf8(source);
    return QCoreApplication::translate(context, source);
}

QString Message::text(Language language) const
{
    // A message without a source text yields an empty string, whatever its arguments.
    if (!source)
        return {};
    const QString pattern = Kvt3Wording::text(context, source, language);
    // One arg() call, so that an argument holding "%2" stays as it is.
    switch (args.size()) {
    case 0:
        return pattern;
    case 1:
        return pattern.arg(args.at(0));
    case 2:
        return pattern.arg(args.at(0), args.at(1));
    case 3:
        return pattern.arg(args.at(0), args.at(1), args.at(2));
    // With four or more arguments, debug builds stop at the assertion; other builds fill from the
    // first four and drop the rest.
    default:
        Q_ASSERT_X(false, "Kvt3Wording::Message", "more arguments than worded");
        return pattern.arg(args.at(0), args.at(1), args.at(2), args.at(3));
    }
}

} // namespace Kvt3Wording
