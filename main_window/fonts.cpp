/*
 * Registers Qt font substitutions so that the full-width and the ASCII spelling of each Japanese
 * font name resolve to an IPA font, then to a generic family.
 */
#include "fonts.h"

#include <QFont>
#include <QStringList>

void installFontSubstitutions()
{
    const QStringList fixed{QStringLiteral("IPAGothic"), QStringLiteral("Monospace")};
    const QStringList proportional{QStringLiteral("IPAPGothic"), QStringLiteral("Sans Serif")};
    QFont::insertSubstitutions(QStringLiteral("ＭＳ ゴシック"), fixed);
    QFont::insertSubstitutions(QStringLiteral("MS Gothic"), fixed);
    QFont::insertSubstitutions(QStringLiteral("ＭＳ Ｐゴシック"), proportional);
    QFont::insertSubstitutions(QStringLiteral("MS PGothic"), proportional);
}
