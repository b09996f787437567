/*
 * Maps each UnitError value to a fixed English text marked for translation under the "UnitError"
 * context, then to the wording the user sees. unitErrorText returns the untranslated source, which
 * also serves as the translation key, and unitErrorMessage passes that key through
 * Kvt3Wording::text in the user's language.
 */
#include "unit_error.h"

#include "wording.h"

const char *unitErrorText(UnitError error)
{
    switch (error) {
    case UnitError::None:
        return QT_TRANSLATE_NOOP("UnitError", "ok");
    case UnitError::NotOpen:
        return QT_TRANSLATE_NOOP("UnitError", "port not open");
    case UnitError::SendFailed:
        return QT_TRANSLATE_NOOP("UnitError", "send failed");
    case UnitError::NoReply:
        return QT_TRANSLATE_NOOP("UnitError", "no reply in time");
    case UnitError::ShortReply:
        return QT_TRANSLATE_NOOP("UnitError", "short reply");
    case UnitError::UnexpectedReply:
        return QT_TRANSLATE_NOOP("UnitError", "unexpected reply");
    case UnitError::LineLost:
        return QT_TRANSLATE_NOOP("UnitError", "line lost");
    case UnitError::BadRequest:
        return QT_TRANSLATE_NOOP("UnitError", "not a valid request");
    }
    // A value outside the listed enumerators, such as one cast from a plain int, leaves the switch
    // without a match and gets this text.
    return QT_TRANSLATE_NOOP("UnitError", "unknown error");
}

QString unitErrorMessage(UnitError error)
{
    return Kvt3Wording::text("UnitError", unitErrorText(error), Kvt3Wording::Language::User);
}
