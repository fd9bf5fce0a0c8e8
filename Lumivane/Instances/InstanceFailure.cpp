/*
 * Sorts a stored exception by rethrowing it and catching by type: each function picks out the one
 * kind its caller expects and leaves the rest to a shared logging step.
 */
#include "Instances/InstanceFailure.hpp"

#include <new>
#include <string>

#include <asio.hpp>

#include "Platform/CaughtException.hpp"
#include "diagnostics/AppLog.hpp"

namespace InstanceFailure {

namespace {

/// Logs what an unexpected exception says; an allocation failure is rethrown instead.
void logUnexpected(std::exception_ptr failure, std::string_view where) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {}
    AppLog::instance().error(std::string(where) + ": unexpected failure: " + CaughtException::describe(failure));
}

}  // namespace

InstanceError asInstanceError(std::exception_ptr failure, std::string_view where) {
    try {
        std::rethrow_exception(failure);
    } catch (const InstanceError& error) {
        return error;
    } catch (...) {}
    // For `std::bad_alloc` this call throws, so the return below is reached only by failures that
    // were logged.
    logUnexpected(failure, where);
    return InstanceError::closed();
}

void endedPause(std::exception_ptr failure, std::string_view where) {
    try {
        std::rethrow_exception(failure);
    } catch (const asio::system_error& error) {
        // Other asio errors fall out of the `try` and are logged like any unexpected exception.
        if (error.code() == asio::error::operation_aborted) return;
    } catch (...) {}
    logUnexpected(failure, where);
}

}  // namespace InstanceFailure
