/*
 * Edits the rows of the run state, holding listMutex for each access. The selection flags run
 * parallel to the rows by index; there may be fewer of them, and a missing flag counts as not
 * selected.
 */
#include "run/work_list.h"

namespace morvane {

std::string RowAddress(const std::string& row) {
  // A row with nothing behind its delimiter, or an empty one, has no address.
  if (row.size() <= 1) return {};
  return row.substr(1);
}

void ExcludeSelected(RunState& state) {
  std::lock_guard<std::mutex> lock(state.listMutex);
  state.selected.resize(state.workList.size(), 0);
  size_t out = 0;
  for (size_t i = 0; i < state.workList.size(); ++i) {
    if (state.selected[i]) continue;
    // Kept rows move down in place: with only row 1 of rows 0 to 2 selected, row 2 moves to slot 1
    // and `out` ends at 2. The test avoids moving a string onto itself.
    if (out != i) state.workList[out] = std::move(state.workList[i]);
    ++out;
  }
  state.workList.resize(out);
  state.selected.assign(out, 0);
  state.imageCount = static_cast<long long>(out);
}

void ExcludeAll(RunState& state) {
  std::lock_guard<std::mutex> lock(state.listMutex);
  state.workList.clear();
  state.selected.clear();
  state.imageCount = 0;
}

void SelectRow(RunState& state, size_t row, bool selected) {
  std::lock_guard<std::mutex> lock(state.listMutex);
  if (row >= state.workList.size()) return;
  state.selected.resize(state.workList.size(), 0);
  state.selected[row] = selected ? 1 : 0;
}

std::optional<size_t> CurrentRow(RunState& state) {
  std::lock_guard<std::mutex> lock(state.listMutex);
  for (size_t i = 0; i < state.selected.size() && i < state.workList.size(); ++i) {
    if (state.selected[i]) return i;
  }
  return std::nullopt;
}

std::string CurrentAddress(RunState& state) {
  std::optional<size_t> row = CurrentRow(state);
  if (!row) return {};
  std::lock_guard<std::mutex> lock(state.listMutex);
  return RowAddress(state.workList[*row]);
}

}  // namespace morvane
