#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "testing/temp_home.h"
#include "xlsx_package.h"

namespace quarn {
namespace {

using testing::XlsxPackage;

// Texts of reals as a worksheet may hold them: short decimals of every magnitude, values at
// the edges where the text of a real changes form (1e-5, 2^50, the power of ten limits), and
// doubles of any bit pattern.
std::vector<std::string> realTexts() {
    std::vector<std::string> texts = {
        "0.1",
        "0.30000000000000004",
        "-0.00001",
        "0.00001",
        "0.0000099999",
        "0.000001",
        "1e-7",
        "1.0",
        "-2.5",
        "12.50",
        "1999.99",
        "123456.7890125",
        "0.1234567",
        "1000000000000000.0",
        "999999999999999.9",
        "1125899906842623.5",
        "1125899906842624.0",
        "1125899906842625.0",
        "4503599627370495.5",
        "9007199254740993.0",
        "123456789012345678901.0",
        "1e21",
        "1e22",
        "1.7976931348623157e308",
        "5e-324",
        "2.2250738585072014e-308",
        "-0.0",
        "0.0",
    };
    std::mt19937_64 random(20261216);
    char buf[64];
    for (int i = 0; i < 3000; ++i) {
        // A decimal of up to eight places and up to sixteen digits before the point.
        const int places = static_cast<int>(random() % 9);
        const auto whole = random() % static_cast<std::uint64_t>(std::pow(10.0, random() % 17));
        const auto part =
            places ? random() % static_cast<std::uint64_t>(std::pow(10.0, places)) : 0;
        std::snprintf(buf, sizeof buf, "%s%llu.%0*llu", random() % 2 ? "-" : "",
                      static_cast<unsigned long long>(whole), places ? places : 1,
                      static_cast<unsigned long long>(part));
        texts.emplace_back(buf);
    }
    for (int i = 0; i < 3000; ++i) {
        // Neighbours of the edges, a few steps of a double away.
        static const double edges[] = {1e-5, 0x1p50, 1e15, 1.0, 0.1, 0x1p50 / 1e6, 0x1p49};
        double d = edges[random() % std::size(edges)];
        for (int steps = static_cast<int>(random() % 64); steps > 0; --steps)
            d = std::nextafter(d, random() % 2 ? 0.0 : 1e300);
        std::snprintf(buf, sizeof buf, "%.17g", d);
        texts.emplace_back(buf);
    }
    for (int i = 0; i < 3000; ++i) {
        const std::uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) continue;
        std::snprintf(buf, sizeof buf, "%.17g", d);
        texts.emplace_back(buf);
    }
    return texts;
}

// Every real of a worksheet becomes, in the sheet, the shortest text that reads back as the
// same double: the text the decoded value gives.
TEST(XlsxRealText, EveryRealReadsAsTheTextOfItsValue) {
    const std::vector<std::string> texts = realTexts();
    constexpr std::size_t kWidth = 10;
    std::string rows;
    for (std::size_t i = 0; i < texts.size(); i += kWidth) {
        const std::string r = std::to_string(i / kWidth + 1);
        rows += "<row r=\"" + r + "\">";
        for (std::size_t j = 0; j < kWidth; ++j) {
            // A short last row is filled with ones, so that no column or row is left empty.
            const std::string& v = i + j < texts.size() ? texts[i + j] : texts[7];
            rows += "<c r=\"" + std::string(1, static_cast<char>('A' + j)) + r + "\"><v>" + v +
                    "</v></c>";
        }
        rows += "</row>";
    }
    XlsxPackage package;
    package.sheets = {{"Reals", rows}};
    const std::string bytes = package.build();

    testing::TempDir dir;
    const std::string path = (dir.path() / "reals.xlsx").string();
    std::ofstream(path, std::ios::binary) << bytes;
    Spreadsheet book{File(path)};
    book.readSync();
    const Sheet& sheet = *book.getSheet("Reals");

    ASSERT_EQ(sheet.getRowCount(), (texts.size() + kWidth - 1) / kWidth);
    std::size_t reals = 0;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        const text::Number n = text::parseNumber(texts[k]);
        const auto* d = std::get_if<double>(&n);
        if (d == nullptr) continue;
        ++reals;
        const std::size_t i = k / kWidth, j = k % kWidth;
        EXPECT_EQ(sheet.cell(i, j), text::formatReal(*d))
            << "cell " << static_cast<char>('A' + j) << i + 1 << " from " << texts[k];
    }
    EXPECT_GT(reals, texts.size() * 9 / 10);
}

}  // namespace
}  // namespace quarn
