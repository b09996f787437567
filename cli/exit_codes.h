#pragma once

// kvt3ctl's exit codes; scripts depend on them, so they never change meaning.
namespace ExitCode {
inline constexpr int Success = 0;
inline constexpr int OutputFailed = 1; // the output file or stdout could not be written
inline constexpr int Usage = 2;
inline constexpr int PortUnavailable = 3;
inline constexpr int NotVerified = 4;
inline constexpr int ExchangeFailed = 5;
inline constexpr int LimitReached = 6; // record: a value reached --stop-above or --stop-below
// record --mqtt: the broker could not be reached or refused at the start, or
// readings were still not delivered at the end
inline constexpr int BrokerFailed = 7;
} // namespace ExitCode
