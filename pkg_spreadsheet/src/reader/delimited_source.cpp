#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../delimited/delimited_text.h"
#include "../delimited/delimited_trial.h"
#include "../store/read_bounds.h"
#include "../util/csv.h"
#include "../util/csv_walk.h"
#include "pkg_core.h"
#include "source_support.h"
#include "workbook_source.h"

// The typed reading of delimited text: one sheet, "Sheet1", whose cells are the texts as the
// line parser finds them: not trimmed, line breaks of a cell that spans lines kept ("\r\n", as
// the parser joins them), an enclosed cell's text between its quotes with each doubled quote
// made one (the normal form keeps them doubled). An empty field between separators is Empty; an
// enclosed empty one ("") is the empty Text. As for every format, a row is handed over up to its
// last value (an empty line, or one of empty fields, is a row without cells) and the rows up to the
// last one that holds a value. The encoding is found as the normal form finds it, and so is the
// separator (comma, then semicolon, then tab), unless ReaderOptions::delimiter names it.
//
// The text is walked once per separator tried, a line at a time; rows are handed over as they
// are parsed and no cell is copied, except one put together from several lines.

namespace quarn::detail {

namespace {

using namespace csv;

class DelimitedSource final : public WorkbookSource {
  public:
    DelimitedSource(std::shared_ptr<const std::string> bytes, const std::string& name, bool tsv,
                    const ReaderOptions& options)
        : _bytes(std::move(bytes)),
          _name(name),
          _tsv(tsv),
          _options(options),
          _sheets{{"Sheet1", SheetKind::Worksheet, SheetVisibility::Visible}} {
        if (!tsv && options.delimiter != 0) {
            try {
                _chosen.emplace(std::string(1, options.delimiter), "\"", true);
            } catch (const QuarnError&) {
                rethrowNamed(_name);
            }
        }
    }

    const std::vector<SheetInfo>& sheets() const override { return _sheets; }

    void walkRows(std::size_t, const std::function<void(const RowValues&)>& onRow) override {
        bool inCallback = false;
        try {
            _walk([&](const RowValues& row) {
                inCallback = true;
                onRow(row);
                inCallback = false;
            });
        } catch (const QuarnError&) {
            if (inCallback) throw;
            rethrowNamed(_name);
        }
    }

  private:
    std::shared_ptr<const std::string> _bytes;
    std::string _name;
    bool _tsv;
    ReaderOptions _options;
    std::vector<SheetInfo> _sheets;
    // The separator the options name, with the double quote and rows spanning lines.
    std::optional<CSV> _chosen;

    template <class OnRow>
    void _walk(const OnRow& onRow) const;
};

namespace {

// Whether a cell's text was enclosed in quotes: it stands right after a quote in the text, or it
// was put together from several lines, which only an enclosed cell spans.
bool enclosed(std::string_view content, std::string_view cell) {
    const std::less<const char*> before;
    const bool inContent = !before(cell.data(), content.data()) &&
                           before(cell.data(), content.data() + content.size());
    if (!inContent) return true;
    return cell.data() > content.data() && cell.data()[-1] == '"';
}

}  // namespace

template <class OnRow>
void DelimitedSource::_walk(const OnRow& onRow) const {
    std::string converted;
    const std::string_view content = quarn::delimitedText(*_bytes, converted);
    ReadBounds bounds(_name, content.size(), _options.limits);
    ViewRow views;
    std::vector<Value> values;
    // The texts of enclosed cells whose doubled quotes were made one, for the row handed over.
    std::vector<std::string> undoubled;
    std::size_t handed = 0;
    // Rows without values, handed over only when a row with values follows.
    std::size_t heldRows = 0;

    // Hands the row in `views` over, up to its last value.
    auto hand = [&] {
        std::size_t size = views.cells.size();
        while (size > 0 && views.cells[size - 1].data() == nullptr) --size;
        if (size == 0) {
            ++heldRows;
            return;
        }
        if (size > kMaxRowValues) failRowValues(_name, _sheets[0].name, handed + heldRows, size);
        bounds.addCells(static_cast<std::int64_t>(heldRows));
        for (; heldRows > 0; --heldRows) onRow(RowValues{handed++, {}});
        std::int64_t text = 0;
        values.resize(size);
        undoubled.resize(size);
        // Only the kind and the text of a value are ever set here, so only they are reset.
        for (std::size_t i = 0; i < size; ++i) {
            const std::string_view cell = views.cells[i];
            Value& v = values[i];
            v.kind = ValueKind::Empty;
            v.text = {};
            if (cell.data() != nullptr) {
                v.kind = ValueKind::Text;
                v.text = cell;
                text += static_cast<std::int64_t>(cell.size());
                if (enclosed(content, cell) && cell.find("\"\"") != std::string_view::npos) {
                    std::string& one = undoubled[i];
                    one.clear();
                    for (std::size_t k = 0; k < cell.size(); ++k) {
                        one += cell[k];
                        if (cell[k] == '"' && k + 1 < cell.size() && cell[k + 1] == '"') ++k;
                    }
                    v.text = one;
                }
            }
        }
        bounds.addCells(std::max<std::int64_t>(static_cast<std::int64_t>(size), 1));
        bounds.addSheetCells(static_cast<std::int64_t>(size));
        bounds.addText(text);
        onRow(RowValues{handed++, values});
    };

    // One walk of every line with `csv`. A trial (`trial`) hands its rows over only when its
    // first row is accepted, and says whether it was; the walk goes on to the end either way,
    // since an error anywhere ends the read.
    auto walk = [&](const CSV& csv, bool trial) {
        bool accepted = true;
        LineWalk lines(
            marksOf(csv), csv.multiLine, [&](std::size_t n) { return n == 0 || accepted; },
            [&](RowBuilder&, std::size_t n) {
                if (n == 0 && trial) accepted = delimited::acceptsFirstRow(views.cells.size());
                if (accepted) hand();
                views.clear();
            },
            nullptr, &views);
        forEachLine(content, [&lines](std::string_view line) { lines.line(line); });
        lines.end();
        // A text without rows leaves the separator to the next trial, as in the normal form.
        return accepted && lines.rows() != 0;
    };

    if (_tsv) {
        walk(CSV::tab(), false);
    } else if (_chosen) {
        walk(*_chosen, false);
    } else if (!walk(CSV::comma(), true) && !walk(CSV::semicolon(), true)) {
        walk(CSV::tab(), false);
    }
}

}  // namespace

std::unique_ptr<WorkbookSource> openDelimitedSource(std::shared_ptr<const std::string> bytes,
                                                    const std::string& name, bool tsv,
                                                    const ReaderOptions& options) {
    return std::make_unique<DelimitedSource>(std::move(bytes), name, tsv, options);
}

}  // namespace quarn::detail
