#pragma once

// What the sources of the typed reader share: their errors name the workbook (the format readers
// below them name the part and the line only), and the bound on the width of a row they hand over.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pkg_core.h"
#include "value.h"

namespace quarn::detail {

// Inside a catch block: rethrows the library's error being handled, of the same kind, with
// "<name>: " before its message, unless the message already starts so (the bounds name the
// workbook themselves). Anything else is rethrown as it is.
[[noreturn]] inline void rethrowNamed(const std::string& name) {
    auto named = [&name](const QuarnError& e) {
        const std::string_view message = e.what();
        if (name.empty() ||
            (message.size() > name.size() && message.substr(0, name.size()) == name &&
             message[name.size()] == ':')) {
            return std::string(message);
        }
        return name + ": " + std::string(message);
    };
    try {
        throw;
    } catch (const FormatError& e) {
        throw FormatError(named(e));
    } catch (const RangeError& e) {
        throw RangeError(named(e));
    } catch (const StateError& e) {
        throw StateError(named(e));
    } catch (const UnsupportedError& e) {
        throw UnsupportedError(named(e));
    } catch (const FileSystemError& e) {
        throw FileSystemError(named(e));
    } catch (const ArgumentError& e) {
        throw ArgumentError(named(e));
    } catch (const OutOfMemoryError& e) {
        throw OutOfMemoryError(named(e));
    } catch (const QuarnError& e) {
        throw QuarnError(named(e));
    }
}

// The most cells a row handed over may hold, up to its last value. A row is handed over whole, as
// one array of values of about a hundred bytes each, so a few bytes of a file that repeat a cell
// far to the right must not make it gigabytes. No spreadsheet program writes rows a hundredth as
// wide (16,384 columns is the most they offer).
inline constexpr std::size_t kMaxRowValues = std::size_t{1} << 20;

// Throws the bound's error: the row `row` (from 0) of the sheet `sheet` of the workbook `name`
// would hold `cells` cells.
[[noreturn]] inline void failRowValues(const std::string& name, const std::string& sheet,
                                       std::size_t row, std::uint64_t cells) {
    throw FormatError(name + ": row " + std::to_string(row + 1) + " of sheet '" +
                      text::forMessage(sheet) + "' holds " + std::to_string(cells) +
                      " cells up to its last value; a row is read with at most " +
                      std::to_string(kMaxRowValues));
}

// The value of an ISO 8601 date or date-time as the files write them ("2022-09-13",
// "2022-09-13T07:12:00.5", a zone kept): a Date or a DateTime. False when the text is no such
// value.
bool readIsoDate(std::string_view raw, Value& v);

}  // namespace quarn::detail
