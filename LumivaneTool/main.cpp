/*
 * Hands the process arguments to CommandLine::run and exits with its result.
 */
#include "LumivaneTool/CommandLine.hpp"

int main(int argc, char** argv) { return CommandLine::run(argc, argv); }
