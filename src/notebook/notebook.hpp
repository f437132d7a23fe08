#pragma once
// The notebook unit: exact file access, the tracker cell, the per-cell reports, script cutting.

#include "notebook/exact_file.hpp"
#include "notebook/json_form.hpp"
#include "notebook/report.hpp"
#include "notebook/script_cells.hpp"
#include "notebook/tracker.hpp"
