#pragma once
// For benchmarks that drive the capture engine: runs a call on the main actor and waits for it.
#include <future>
#include <type_traits>

#include <asio.hpp>

#include "Platform/MainActor.hpp"

namespace BenchSupport {

template <class F>
auto onMain(F work) -> std::invoke_result_t<F> {
    std::packaged_task<std::invoke_result_t<F>()> task(std::move(work));
    auto result = task.get_future();
    asio::post(MainActor::executor(), [&task] { task(); });
    return result.get();
}

}  // namespace BenchSupport
