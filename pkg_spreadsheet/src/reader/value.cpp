/*
 * Writes the ISO 8601 text of a cell's date, time or duration by appending pieces to one string.
 * isoText chooses the pieces by kind, and for the calendar kinds it first splits the milliseconds
 * into whole days and the rest of the day. The helpers then add the date, the clock and the zone
 * in that order.
 */
#include "value.h"

#include <cstdio>

#include "../decoder/src/calendar/civil_date.h"

namespace quarn {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// Rounds down, where C++ division rounds toward zero. One millisecond before 1970 gives quotient 0
// and a remainder, so it becomes day -1, leaving 86,399,999 ms: 23:59:59.999.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The digits are a minimum width: shorter numbers get leading zeros, longer ones are written
// whole.
void appendNumber(std::string& out, std::uint64_t n, int digits) {
    char buffer[24];
    const int written =
        std::snprintf(buffer, sizeof buffer, "%0*llu", digits, static_cast<unsigned long long>(n));
    out.append(buffer, static_cast<std::size_t>(written));
}

void appendDate(std::string& out, std::int64_t days) {
    const CivilDate date = civilFromDays(days);
    if (date.year >= 0 && date.year <= 9999) {
        appendNumber(out, static_cast<std::uint64_t>(date.year), 4);
    } else {
        // The sign is written here because appendNumber takes only a magnitude: year -5 gives
        // "-000005", year 12345 gives "+012345".
        out += date.year < 0 ? '-' : '+';
        appendNumber(out, static_cast<std::uint64_t>(date.year < 0 ? -date.year : date.year), 6);
    }
    out += '-';
    appendNumber(out, date.month, 2);
    out += '-';
    appendNumber(out, date.day, 2);
}

// hh:mm:ss, and .mmm when not zero; the hours take as many digits as they need.
void appendClock(std::string& out, std::uint64_t ms) {
    appendNumber(out, ms / 3'600'000, 2);
    out += ':';
    appendNumber(out, ms / 60'000 % 60, 2);
    out += ':';
    appendNumber(out, ms / 1000 % 60, 2);
    if (ms % 1000 != 0) {
        out += '.';
        appendNumber(out, ms % 1000, 3);
    }
}

void appendZone(std::string& out, const std::optional<std::int16_t>& zone) {
    if (!zone) return;
    if (*zone == 0) {
        out += 'Z';
        return;
    }
    // The sign is taken off before dividing, so -90 gives 90 and then "-01:30".
    const int minutes = *zone < 0 ? -*zone : *zone;
    out += *zone < 0 ? '-' : '+';
    appendNumber(out, static_cast<std::uint64_t>(minutes / 60), 2);
    out += ':';
    appendNumber(out, static_cast<std::uint64_t>(minutes % 60), 2);
}

}  // namespace

std::string isoText(const Value& value) {
    std::string out;
    const std::int64_t ms = value.milliseconds;
    switch (value.kind) {
        case ValueKind::Date:
            appendDate(out, floorDiv(ms, kMsPerDay));
            break;
        case ValueKind::DateTime: {
            const std::int64_t days = floorDiv(ms, kMsPerDay);
            appendDate(out, days);
            out += 'T';
            appendClock(out, static_cast<std::uint64_t>(ms - days * kMsPerDay));
            appendZone(out, value.zoneMinutes);
            break;
        }
        case ValueKind::Time:
            // Whole days are dropped, so 90,000,000 ms (25 hours) reads 01:00:00.
            appendClock(out, static_cast<std::uint64_t>(ms - floorDiv(ms, kMsPerDay) * kMsPerDay));
            appendZone(out, value.zoneMinutes);
            break;
        case ValueKind::Duration:
            if (ms < 0) out += '-';
            // The negation is done unsigned because the lowest 64-bit value has no positive signed
            // counterpart.
            appendClock(
                out, ms < 0 ? 0 - static_cast<std::uint64_t>(ms) : static_cast<std::uint64_t>(ms));
            break;
        default:
            break;
    }
    return out;
}

}  // namespace quarn
