/*
 * Rethrows the stored exception so that the catch clauses can sort it by type.
 */
#include "instance/FailureText.hpp"

#include "Platform/CaughtException.hpp"
#include "instance/InstanceError.hpp"

std::string failureText(std::exception_ptr failure) {
    try {
        // `failure` must not be null, as std::rethrow_exception requires.
        std::rethrow_exception(failure);
    } catch (const InstanceError& error) {
        return error.shown();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return CaughtException::describe();
    }
}
