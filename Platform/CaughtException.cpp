/*
 * Rethrows the exception it is given to learn its type, and builds the log text in the handler
 * that catches it.
 */
#include "Platform/CaughtException.hpp"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace CaughtException {

std::string describe(std::exception_ptr failure) {
    if (!failure) return "no exception";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        const char* mangled = typeid(error).name();
        int status = 0;
        // The demangled name is malloc'd, hence free; the mangled one stands in on failure.
        const std::unique_ptr<char, decltype(&std::free)> readable(
            abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
        return std::string(status == 0 && readable ? readable.get() : mangled) + ": " + error.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace CaughtException
