// Editing the work list between a load and a run.
#pragma once

#include <optional>
#include <string>

#include "run/run_state.h"

namespace morvane {

// The address of a row text: everything after its delimiter, however long.
std::string RowAddress(const std::string& row);

// Removes the selected rows; the others keep their order. Updates imageCount.
void ExcludeSelected(RunState& state);
// Removes every row.
void ExcludeAll(RunState& state);
// Selects or deselects a row (0-based).
void SelectRow(RunState& state, size_t row, bool selected = true);
// The first selected row in list order (0-based), if any.
std::optional<size_t> CurrentRow(RunState& state);
// The current row's address (GBK), for opening or copying; empty when none.
std::string CurrentAddress(RunState& state);

}  // namespace morvane
