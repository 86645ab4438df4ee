/*
 * Turns picks into positions in the workbook's sheet list, and words sheets for messages and
 * listings. chooseSheets() resolves the picks one by one and throws at the first that fails, so a
 * caller never gets part of a choice. Messages show names through quotedName(), while sheetList()
 * gives them as stored.
 */
#include "sheet_choice.h"

#include <algorithm>

namespace quarn::sheet2tsv {

namespace {

// The names it has, so that a misspelt or differently cased name, or a position too far, is seen.
std::string namesOf(const std::vector<SheetInfo>& sheets) {
    std::string names = "the workbook's sheets:";
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        names += (i == 0 ? " " : ", ") + quotedName(sheets[i].name);
    }
    // Replaces the heading too, so that a message does not end in a colon with nothing after it.
    if (sheets.empty()) names = "the workbook holds no sheet";
    return names;
}

}  // namespace

std::string quotedName(const std::string& name) {
    return "'" + text::forMessage(name) + "'";
}

SheetChoice chooseSheets(const std::vector<SheetInfo>& sheets,
                         const std::vector<SheetPick>& picks) {
    SheetChoice choice;
    // Only this branch fills `skipped`; with picks, a sheet that is no worksheet is an error
    // instead.
    if (picks.empty()) {
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            (sheets[i].kind == SheetKind::Worksheet ? choice.chosen : choice.skipped).push_back(i);
        }
        return choice;
    }
    for (const SheetPick& pick : picks) {
        // The size of the list stands for "not found": it keeps the name search below going, and
        // the first equal name ends it.
        std::size_t at = sheets.size();
        if (pick.byPosition) {
            // Checked before the subtraction, where position 0 would wrap around to a huge index.
            // Of four sheets, position 4 gives index 3 and position 5 throws.
            if (pick.position < 1 || pick.position > sheets.size()) {
                throw ArgumentError("no sheet at position " + std::to_string(pick.position) + "; " +
                                    namesOf(sheets));
            }
            at = pick.position - 1;
        } else {
            for (std::size_t i = 0; i < sheets.size() && at == sheets.size(); ++i) {
                if (sheets[i].name == pick.name) at = i;
            }
            if (at == sheets.size()) {
                throw ArgumentError("no sheet named " + quotedName(pick.name) + "; " +
                                    namesOf(sheets));
            }
        }
        if (sheets[at].kind != SheetKind::Worksheet) {
            throw StateError(
                "sheet " + quotedName(sheets[at].name) + " is " +
                (sheets[at].kind == SheetKind::ChartSheet ? "a chart sheet" : "no worksheet") +
                ", which holds no cells");
        }
        // Compared by index, so a name and a position that mean the same sheet count once, at the
        // place of the first pick. Position 3, then the first sheet's name, then position 1 give
        // 2, 0.
        if (std::find(choice.chosen.begin(), choice.chosen.end(), at) == choice.chosen.end()) {
            choice.chosen.push_back(at);
        }
    }
    return choice;
}

// Without a default label, a compiler can warn when a new kind has no case; a value outside the
// cases still gives "other".
const char* kindText(SheetKind kind) {
    switch (kind) {
        case SheetKind::Worksheet:
            return "worksheet";
        case SheetKind::ChartSheet:
            return "chartsheet";
        case SheetKind::Other:
            break;
    }
    return "other";
}

const char* visibilityText(SheetVisibility visibility) {
    switch (visibility) {
        case SheetVisibility::Visible:
            return "visible";
        case SheetVisibility::Hidden:
            return "hidden";
        case SheetVisibility::VeryHidden:
            break;
    }
    return "veryhidden";
}

std::string sheetList(const std::vector<SheetInfo>& sheets, bool withKind) {
    std::string text;
    for (const SheetInfo& sheet : sheets) {
        text += sheet.name;
        if (withKind) {
            text += '\t';
            text += kindText(sheet.kind);
            text += '\t';
            text += visibilityText(sheet.visibility);
        }
        text += '\n';
    }
    return text;
}

// Ends without a line break, unlike the lines of sheetList().
std::string skippedText(const SheetInfo& sheet) {
    return "skipped sheet " + quotedName(sheet.name) + ", " +
           (sheet.kind == SheetKind::ChartSheet ? "a chart sheet" : "no worksheet");
}

}  // namespace quarn::sheet2tsv
