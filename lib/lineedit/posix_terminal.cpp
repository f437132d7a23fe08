#include <stdexcept>

#include "lineedit/lineedit.hpp"

namespace lineedit {

std::unique_ptr<Terminal> open_posix_terminal() {
    throw std::runtime_error("the terminal cannot be driven yet");
}

}  // namespace lineedit
