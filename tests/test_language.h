#pragma once

// For the tests that run twice, under the C locale and under ja_JP.UTF-8 (the
// _ja twins in translations.cmake): the program's translation installed the
// way the programs install it, from the locale, and the expected words in the
// language in force.

#include "translation.h"

#include <QRegularExpression>
#include <QString>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace TestLanguage {

inline std::unique_ptr<QTranslator> &translator()
{
    static std::unique_ptr<QTranslator> installed;
    return installed;
}

inline bool japanese()
{
    return translator() && translator()->language().startsWith(QLatin1String("ja"));
}

// Once the application object exists, as in the programs. A twin that did
// not get the language it was registered for stops here, so that a missing
// translation cannot pass as English.
inline void install()
{
    translator() = Kvt3Translation::install();
    const QByteArray wanted = qgetenv("KVT3_TEST_LANGUAGE");
    const QByteArray got = japanese() ? "ja" : "en";
    if (!wanted.isEmpty() && wanted != got) {
        std::fprintf(stderr, "expected the %s texts under this locale, got %s\n",
                     wanted.constData(), got.constData());
        std::exit(1);
    }
}

inline QString pick(const QString &english, const QString &japanese)
{
    return TestLanguage::japanese() ? japanese : english;
}

// Whether `shown`, broken into lines for a tooltip, says `words`. English
// lines break at spaces; Japanese ones also between characters, where no
// space was, so Japanese is compared without any white space.
inline QString comparable(QString shown)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return japanese() ? shown.remove(space) : shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

inline bool says(const QString &shown, const QString &words)
{
    return comparable(shown).contains(japanese() ? comparable(words) : words);
}

inline bool startsWith(const QString &shown, const QString &words)
{
    return comparable(shown).startsWith(japanese() ? comparable(words) : words);
}

} // namespace TestLanguage
