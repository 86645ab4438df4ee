#pragma once

// The folder of --output-dir: where each workbook's files go in it, which workbooks may lead to
// the same file name, and making the folder.

#include <string>
#include <vector>

namespace quarn::sheet2tsv {

// The target a workbook's files are named by in `folder`: the folder and the workbook's file
// name, so that sheet S of "in/a.xlsx" goes to "<folder>/a_S.tsv" as TARGET "<folder>/a.xlsx"
// would have it.
std::string targetInFolder(const std::string& folder, const std::string& workbook);

// Which of the file-name starts ("<folder>/a_", as the library forms them for an empty sheet
// name) may lead to a file name that another also leads to: those equal to another, or that
// another starts with ("out/a_" and "out/a_b_": sheet "b_c" of the one, "c" of the other). The
// workbooks of the others cannot share a file name with any other workbook, whatever their
// sheets are called.
std::vector<bool> mayShareFileNames(const std::vector<std::string>& starts);

// Makes the folder when it is missing (its parent must exist, as for mkdir); throws
// FileSystemError when it cannot, or when the path is something else than a folder.
void makeFolder(const std::string& folder);

}  // namespace quarn::sheet2tsv
