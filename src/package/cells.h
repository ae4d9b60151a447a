// A package as rows of cells. Cells are separated by tabs, rows by line
// breaks (CR LF, LF or CR); a cell that begins with a quotation mark runs to
// the quotation mark that closes it ("" inside stands for one), so tabs and
// line breaks inside it belong to it. A decoded Assistant 5.36 cell (marker,
// text, marker) is one cell whatever its text holds.
//
// A text whose cells do not close this way (a quotation mark left open, text
// after a closing one) is read with every tab and line break as a boundary,
// so that nothing done inside a cell can reach beyond one.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace morvane {

enum class CellKind {
  Plain,       // unquoted: an HTML quotation mark stands as "
  Quoted,      // "…": an HTML quotation mark stands as ""
  Decoded536,  // between two cell markers: plain HTML
};

struct Cell {
  size_t begin = 0;  // the cell's content: inside its quotation marks or markers
  size_t end = 0;
  size_t outerBegin = 0;  // the whole cell up to its separator
  size_t outerEnd = 0;
  size_t row = 0;     // 0-based line of the package (rows of cells, not text lines)
  size_t column = 0;  // 0-based
  CellKind kind = CellKind::Plain;
};

// The cells of a text, in order.
class CellReader {
 public:
  // `decoded536`: the text holds decoded Assistant 5.36 cells.
  CellReader(std::string_view text, bool decoded536);

  bool Next(Cell* cell);
  // Whether the text read as quoted cells; false when every tab and line
  // break is taken as a boundary.
  bool whole() const { return whole_; }

  // Whether `text` reads as quoted cells throughout.
  static bool ReadsAsCells(std::string_view text, bool decoded536);

 private:
  std::string_view text_;
  bool decoded536_ = false;
  bool whole_ = true;
  size_t pos_ = 0;
  size_t row_ = 0, column_ = 0;
  bool done_ = false;
};

// Where every cell of a text stands, for telling whether a stretch of text
// lies inside one cell.
class CellMap {
 public:
  CellMap(std::string_view text, bool decoded536);
  // Whether [begin, end) lies inside one cell (between its separators); a
  // decoded 5.36 cell's stretch must lie between its markers.
  bool InsideOneCell(size_t begin, size_t end) const;
  // The end of the cell `pos` stands in (its separator, or the text's end).
  size_t CellEnd(size_t pos) const;
  // The cell `pos` stands in; nullptr past the end.
  const Cell* CellAt(size_t pos) const;

 private:
  std::vector<Cell> cells_;
};

// The column of the main pictures ("picture", or "新图片" in the Chinese
// header line) among the first three rows; SIZE_MAX when there is none.
size_t MainPictureColumn(std::string_view text, bool decoded536);

}  // namespace morvane
