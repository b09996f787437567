#include "unit_error.h"

const char *unitErrorText(UnitError error)
{
    switch (error) {
    case UnitError::None:
        return "ok";
    case UnitError::NotOpen:
        return "port not open";
    case UnitError::SendFailed:
        return "send failed";
    case UnitError::NoReply:
        return "no reply in time";
    case UnitError::ShortReply:
        return "short reply";
    case UnitError::UnexpectedReply:
        return "unexpected reply";
    case UnitError::LineLost:
        return "line lost";
    case UnitError::BadRequest:
        return "not a valid request";
    }
    return "unknown error";
}
