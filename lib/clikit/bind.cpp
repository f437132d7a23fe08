// Parameters bound to the fields of a command's argument struct.

#include <stdexcept>

#include "clikit/clikit.hpp"

namespace clikit {

namespace {

// Whether a field of `kind` can hold the values of `param`.
bool _fits(const Param& param, FieldKind kind) {
    // A repeatable parameter holds a list, so of the value fields only a List takes it. A Typed
    // field records just whether the parameter was typed and so fits any type.
    switch (kind) {
        case FieldKind::Typed:
            return true;
        case FieldKind::List:
            return param.multiple;
        case FieldKind::Flag:
            return !param.multiple && param.type == ValueType::Flag;
        case FieldKind::Switch:
            return !param.multiple && param.type == ValueType::Switch;
        case FieldKind::Integer:
            return !param.multiple && param.type == ValueType::Integer;
        case FieldKind::Text:
            return !param.multiple &&
                   (param.type == ValueType::Text || param.type == ValueType::Choice ||
                    param.type == ValueType::Path);
    }
    return false;
}

}  // namespace

namespace detail {

void adopt_default(Param& param, const Value& initial, bool initial_is_empty) {
    if (param.default_value.is_null()) {
        // An empty start leaves the default null, so "no default" stays distinct from an empty
        // text or 0; a field that starts at 5 makes the default 5.
        if (!initial_is_empty) param.default_value = initial;
        return;
    }
    // A declared default must match even an empty start: 5 declared on a field that starts at 0
    // throws.
    if (param.default_value != initial) {
        throw std::logic_error("parameter '" + param.name +
                               "' declares a default its bound field does not start with");
    }
}

void finish(int code) {
    if (code != 0) throw Exit(code);
}

}  // namespace detail

void Command::check_bindings(const std::type_info& args) const {
    for (const Param& param : params) {
        // A parameter left unbound would be parsed and then dropped.
        if (param.expose_value && param.bindings.empty()) {
            throw std::logic_error("parameter '" + param.name + "' of '" + name +
                                   "' is bound to no field");
        }
        for (const Binding& binding : param.bindings) {
            // The store function casts its void pointer to the owner struct, so a field of another
            // struct would be written into the wrong object.
            if (*binding.owner != args) {
                throw std::logic_error("parameter '" + param.name + "' of '" + name +
                                       "' is bound to a field of another struct");
            }
            // An unexposed parameter may have no binding at all, not even a Typed one.
            if (!param.expose_value || !_fits(param, binding.kind)) {
                throw std::logic_error("parameter '" + param.name + "' of '" + name +
                                       "' is bound to a field that cannot hold its value");
            }
        }
    }
}

void Command::store_bindings(const Context& ctx, void* args) {
    for (const Param& param : ctx.command.params) {
        if (param.bindings.empty()) continue;
        const Value& value = ctx.value(param.name);
        // Only the command line counts as typed; a value from the default map, a declared default
        // or a prompt is stored with `typed` false.
        const bool typed = ctx.source(param.name) == ParameterSource::CommandLine;
        for (const Binding& binding : param.bindings) binding.store(args, value, typed);
    }
}

}  // namespace clikit
