#pragma once

#include <QString>
#include <QStringList>

// The program's own texts are written in English and marked for Qt's
// translation files with QT_TRANSLATE_NOOP. Shown to a user, they are worded
// in the user's language by whatever translator the front end installed; the
// serial log and data output keep the English words under every locale.
namespace Kvt3Wording {

enum class Language {
    User, // through the installed translators
    English, // the source text as written
};

// `source` is a QT_TRANSLATE_NOOP text of `context`.
QString text(const char *context, const char *source, Language language);

// A text kept until it is worded: the port map's words for a refusal are
// logged in English and shown to the user in the user's language.
struct Message
{
    const char *context = nullptr;
    const char *source = nullptr;
    QStringList args; // %1, %2, ... in order

    bool isEmpty() const { return !source; }
    QString text(Language language = Language::User) const;
};

} // namespace Kvt3Wording
