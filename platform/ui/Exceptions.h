#pragma once
#include <exception>

namespace platform {

// The silent abort: the top-level handler drops it, and every class derived from it,
// without a word.
class EAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

} // namespace platform
