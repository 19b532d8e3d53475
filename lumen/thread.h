// The renderer's long-lived threads: each is named, gets a scheduling priority
// and, when it is on the path of every frame, is pinned to the CPUs that share
// one cache with the main thread.
#pragma once

#include <sched.h>

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lumen/types.h"

namespace lumen::thread {

enum Affinity : s32 {
    kAffinityInherit = 0,
    kAffinityCacheDomain = 1,
};

struct Options {
    std::string name;
    s32 priority = 1;  // 0 low, 1 normal, 2 high
    s32 affinity = kAffinityInherit;
};

// Applies the options to the calling thread.
void set_current(const Options& options);

// A joining thread with a stop request; its options are applied first thing
// on the new thread.
class Thread {
public:
    Thread(Options options, std::function<void(std::stop_token)> body);
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void request_stop() { m_thread.request_stop(); }
    void join();

private:
    std::jthread m_thread;
};

// Thread priorities are the window layer's (SDL's); until it installs its
// setter, priorities are left as the system gave them.
using PriorityFunction = void (*)(s32 priority);
void set_priority_function(PriorityFunction function);

namespace detail {

struct Domain {
    std::vector<u32> cpus;
    u8 level = 0;
};

// The kernel's CPU list format: "0-7,16-23".
std::optional<std::vector<u32>> parse_cpu_list(std::string_view text);

// The CPUs of the highest-level data or unified cache that `cpu` shares,
// limited to `allowed`, read from `cpuRoot` + "<cpu>/cache/index<i>/...".
std::optional<Domain> find_cache_domain(const std::string& cpuRoot, u32 cpu, const cpu_set_t& allowed);

}  // namespace detail

}  // namespace lumen::thread
