#pragma once
// The store an instance serves rows from: its file and the descriptor of the captured source.
#include <string>

#include "rows/SourceDescriptor.hpp"

struct InstanceStore {
    InstanceStore(std::string path, SourceDescriptor descriptor)
        : path(std::move(path)), descriptor(std::move(descriptor)) {}
    std::string path;
    SourceDescriptor descriptor;
};
