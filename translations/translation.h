#pragma once

#include <QLocale>
#include <QTranslator>

#include <memory>

// The program's own texts in the user's language (the window's fixed
// Japanese texts are not among them, and stay as they are under every
// locale). The messages locale decides, as for any program: LC_ALL, then
// LC_MESSAGES, then LANG, with LANGUAGE as a list of preferred languages; the
// C and POSIX locales keep the English texts, whatever LANGUAGE says.
namespace Kvt3Translation {

// The translation of the program's texts for `locale`, installed into the
// running application until the returned translator is destroyed; null
// when there is none (English, the C locale, a language not translated).
std::unique_ptr<QTranslator> install(const QLocale &locale = QLocale::system());

// The languages translated, e.g. "ja", as the built-in files name them.
QStringList languages();

} // namespace Kvt3Translation
