#pragma once
// The line parser (internal): the words of one command level to raw values per parameter, in the
// order they were typed. Conversion, defaults and checks are the command's (command.cpp).

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "clikit/clikit.hpp"

namespace clikit::detail {

// What the parser collected: each parameter's raw value and every occurrence in typed order.
struct ParseState {
    std::deque<std::string> rargs;
    std::vector<std::string> largs;
    std::vector<std::pair<const Param*, Value>> opts;  // one entry per parameter
    std::vector<const Param*> order;                   // every occurrence, in typed order

    Value* find(const Param* p) {
        for (auto& [param, v] : opts) {
            if (param == p) return &v;
        }
        return nullptr;
    }
    void store(const Param* p, Value v) {
        if (Value* existing = find(p))
            *existing = std::move(v);
        else
            opts.emplace_back(p, std::move(v));
        order.push_back(p);
    }
};

// Parses `args` against `params` (arguments in declaration order; `interspersed`: options may
// stand between them) into `st`; returns the words left after options and arguments took theirs.
// Raises usage errors unless `ctx` is parsing resiliently.
std::vector<std::string> parse_line(Context& ctx, const std::vector<const Param*>& params,
                                    bool interspersed, std::vector<std::string> args,
                                    ParseState& st);

}  // namespace clikit::detail
