#pragma once
// What a `catch (...)` caught, in words for the log: a handler that catches everything still
// says what it caught, so that an out-of-memory or a programming error is not lost.
#include <exception>
#include <string>

namespace CaughtException {

/// "<type>: <what()>" for a std::exception (the type demangled), "unknown exception" for
/// anything else, "no exception" for a null pointer. Call it inside the handler, or pass the
/// exception kept from one.
std::string describe(std::exception_ptr failure = std::current_exception());

}  // namespace CaughtException
