/*
 * Rethrows the ending so that its type selects the report, whose result is the exit code.
 */
#include "common/outcome.hpp"

#include <filesystem>

#include "ui/output.hpp"

namespace ostrel::common {

int failure_exit_code(std::exception_ptr ending, const std::optional<std::string>& command) {
    try {
        std::rethrow_exception(ending);
    } catch (const ui::NeedsAnswer& question) {
        return ui::report_needs_answer(question, command);
    } catch (const std::filesystem::filesystem_error& local) {
        // filesystem_error derives from std::exception, so its handler must stand before the
        // general one.
        return ui::report_local_failure(local, command);
    } catch (const std::exception&) {
        return ui::report_unexpected(ending, command);
    }
}

}  // namespace ostrel::common
