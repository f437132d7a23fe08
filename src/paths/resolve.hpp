#pragma once
// Path resolution shared by the units of this folder (not part of the public interface).

#include <filesystem>
#include <string_view>

namespace ostrel::paths {

// A typed path made absolute: leading "~" expanded, taken from the current directory when
// relative, symbolic links and "."/".." resolved (the folder need not exist), no trailing
// separator.
std::filesystem::path _resolve(std::string_view typed);

}  // namespace ostrel::paths
