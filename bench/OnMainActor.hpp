#pragma once
// For benchmarks that drive the capture engine: runs the main actor's loop on a thread of the
// benchmark's, and a call on the main actor, waiting for it.
#include <future>
#include <type_traits>

#include <asio.hpp>

#include "Platform/MainActor.hpp"

namespace BenchSupport {

/// Runs the main actor's loop on the calling thread until the loop is stopped.
inline void runMainActor() {
    auto guard = asio::make_work_guard(MainActor::context());
    MainActor::context().run();
}

template <class F>
auto onMain(F work) -> std::invoke_result_t<F> {
    std::packaged_task<std::invoke_result_t<F>()> task(std::move(work));
    auto result = task.get_future();
    asio::post(MainActor::executor(), [&task] { task(); });
    return result.get();
}

}  // namespace BenchSupport
