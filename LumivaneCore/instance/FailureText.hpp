#pragma once
// How the instance side's log lines word the exception that ended a connection, a request or a
// row stream: a connection's end is only logged, so whatever ended it is said in words.
#include <exception>
#include <string>

/// An InstanceError as shown(), another std::exception by what(), anything else as
/// CaughtException describes it.
std::string failureText(std::exception_ptr failure);
