#pragma once
// Readable GoogleTest output for search trees and binds, found through argument lookup.
#include <ostream>
#include <string>

#include "store/LogQuery.hpp"

/// A compact one-line form such as and(text("disk full"), field(s0 = "Safari")).
std::string describe(const QueryNode& node);

void PrintTo(const QueryNode& node, std::ostream* out);
void PrintTo(const LogQuery& query, std::ostream* out);
void PrintTo(const Bind& bind, std::ostream* out);
