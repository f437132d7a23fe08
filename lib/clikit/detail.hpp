#pragma once
// Internals shared by the framework's own sources; not part of the public interface.

#include <optional>
#include <string>
#include <utility>

#include "clikit/clikit.hpp"

namespace clikit::detail {

// Converts and checks a raw value (typed text, a default-map entry or a declared default) against
// the parameter's type. Throws BadParameter (without a parameter hint) on a bad value.
Value convert(const Param& param, const Value& raw);

// The help row of an option ("-f, --follow", "Keep printing ..."), or nullopt for arguments and
// hidden options.
std::optional<std::pair<std::string, std::string>> help_record(const Param& param);

// "(DEPRECATED)" or "(DEPRECATED: note)".
std::string deprecation_label(const Deprecation& d);

// The deprecation warning written to stderr when a deprecated command or option is used.
std::string deprecation_warning(const char* what, const std::string& name, const Deprecation& d);

}  // namespace clikit::detail
