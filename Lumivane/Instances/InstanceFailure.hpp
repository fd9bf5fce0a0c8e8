#pragma once
// How the app's instance tasks read an exception that ended a request or a pause. Instance
// requests fail with InstanceError; anything else is a fault of ours, so it is logged with what
// it says before the task goes on. An allocation failure is never turned into an ordinary state
// (a closed connection, a pause that ended): retrying would only spin on it, so it is rethrown
// and ends the task, which the GUI actor logs.
#include <exception>
#include <string_view>

#include "instance/InstanceError.hpp"

namespace InstanceFailure {

/// An InstanceError is itself. Any other exception is logged as "<where>: <what>" and reads
/// as a closed connection; `std::bad_alloc` is rethrown.
InstanceError asInstanceError(std::exception_ptr failure, std::string_view where);

/// For a pause that ended by an exception: cancellation is how a pause is cut short and says
/// nothing; anything else is logged as "<where>: <what>"; `std::bad_alloc` is rethrown.
void endedPause(std::exception_ptr failure, std::string_view where);

}  // namespace InstanceFailure
