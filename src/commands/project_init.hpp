#pragma once
// The pieces of `init` worth seeing on their own: the folder name made from a notebook name, the
// two scaffolds, and the receipt of a merge.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace ostrel::commands {

// The last name component of `notebook` without its last suffix, lower-cased, every blank and
// every "_" replaced by "-" ("My Model_Final.ipynb" gives "my-model-final").
std::string _project_slug(std::string_view notebook);

// The text of the script scaffold (four lines, each ended by "\n").
std::string _script_scaffold();

// The text of the notebook scaffold: one code cell holding the script scaffold's lines.
std::string _notebook_scaffold();

// The receipt of a merge, from the metadata as it was before: id and title always, the code file
// only when `notebook_given` is false, the attached sources, the machine shape, a TPU, and the
// accelerator and internet settings that were not typed (null flag). Labels padded to 18.
std::vector<std::string> _preserved_summary(const base::Json& before, std::optional<bool> gpu,
                                            std::optional<bool> internet,
                                            bool notebook_given = false);

}  // namespace ostrel::commands
