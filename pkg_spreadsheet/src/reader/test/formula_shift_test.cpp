/*
 * Checks how shiftFormula rewrites the references of a formula that moves by a number of rows and
 * columns. One parameterised test runs every entry of the table and compares the whole text, so
 * the parts that must stay are checked as strictly as those that move. A $ pins the column or row
 * behind it.
 */
#include "../formula_shift.h"

#include <gtest/gtest.h>

namespace quarn::detail {
namespace {

struct ShiftCase {
    const char* formula;
    int rows;
    int columns;
    const char* shifted;
};

void PrintTo(const ShiftCase& c, std::ostream* os) {
    *os << c.formula << " by " << c.rows << "," << c.columns;
}

class FormulaShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(FormulaShift, MovesRelativeReferencesOnly) {
    const ShiftCase& c = GetParam();
    EXPECT_EQ(shiftFormula(c.formula, c.rows, c.columns), c.shifted) << c.formula;
}

// Moved by 2 rows and 3 columns, A$1 becomes D$1: the column goes from A to D and the pinned row
// stays. A shift by nothing still writes a1 as A1. XFD and 1048576 are the last column and row, so
// one step further gives #REF!.
INSTANTIATE_TEST_SUITE_P(
    References, FormulaShift,
    ::testing::Values(
        ShiftCase{"A1*2", 1, 0, "A2*2"}, ShiftCase{"$A1+A$1+$A$1", 2, 3, "$A3+D$1+$A$1"},
        ShiftCase{"SUM(B2:C3)", 1, 1, "SUM(C3:D4)"}, ShiftCase{"a1+xfd1", 0, 0, "A1+XFD1"},
        ShiftCase{"Sheet1!A1+'My sheet'!B2", 1, 0, "Sheet1!A2+'My sheet'!B3"},
        ShiftCase{"SUM(A:A)+SUM($1:2)", 1, 1, "SUM(B:B)+SUM($1:3)"},
        // Names, calls, numbers and texts that look like references stay.
        ShiftCase{"LOG10(A1)&\"B2\"&TRUE&1E+5&1.5", 1, 1, "LOG10(B2)&\"B2\"&TRUE&1E+5&1.5"},
        ShiftCase{"Q12!A1+Table1[B2]+[1]S!A1", 1, 0, "Q12!A2+Table1[B2]+[1]S!A2"},
        ShiftCase{"\"a\"\"B1\"&'it''s'!C1", 1, 0, "\"a\"\"B1\"&'it''s'!C2"},
        ShiftCase{"#REF!+A1", 1, 0, "#REF!+A2"},
        // Off the sheet.
        ShiftCase{"A1+B2", -1, 0, "#REF!+B1"}, ShiftCase{"XFD1", 0, 1, "#REF!"},
        ShiftCase{"A1048576", 1, 0, "#REF!"}, ShiftCase{"A:B", 0, -1, "#REF!"}));

}  // namespace
}  // namespace quarn::detail
