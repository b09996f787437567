#pragma once

#include <QString>

// Why an exchange with the unit failed. Every front end shows its own words
// for these; the serial log and kvt3ctl's data use unitErrorText(), kvt3ctl's
// messages unitErrorMessage().
enum class UnitError {
    None,
    NotOpen, // no port, or it was closed before or during the exchange
    SendFailed, // the command could not be handed to the line in time
    NoReply, // nothing came back within the timeout
    ShortReply, // some bytes came back, but not the whole reply in time
    UnexpectedReply, // a whole reply, but not one the command allows
    LineLost, // the device went away (unplugged, far end closed)
    BadRequest, // refused before sending: not a command the unit knows
};

// "no reply in time" and the like: short, lower-case, English.
const char *unitErrorText(UnitError error);
// The same in the user's language.
QString unitErrorMessage(UnitError error);
