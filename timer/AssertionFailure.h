#pragma once
#include <stdexcept>

namespace kiv::timer {

// A broken precondition of the timer component: a worker without its owning timer, or a kernel event
// or thread that could not be created. Construction fails with this and leaves nothing behind.
class AssertionFailure : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

}  // namespace kiv::timer
