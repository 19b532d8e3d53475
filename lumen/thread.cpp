/*
 * Names the calling thread, sets its priority and can pin it to the CPUs that share a cache.
 * Thread runs set_current on the new thread before the body, so the body starts with its options
 * in place. The first thread to ask for pinning has its cache domain looked up in sysfs; the
 * result is kept under a mutex and reused by later threads. Pinning is best effort: when a step
 * fails, the thread keeps the affinity it had.
 */
#include "lumen/thread.h"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <mutex>

namespace lumen::thread {
namespace {

// The number of bits in glibc's cpu_set_t; higher CPU numbers are left out before the set is
// touched.
constexpr u32 kMaxCpus = 1024;
// The CPU number is appended directly, giving ".../cpu5/cache" for CPU 5.
constexpr const char* kCpuRoot = "/sys/devices/system/cpu/cpu";

PriorityFunction s_setPriority = nullptr;

// Guards the two variables below.
std::mutex sDomainMutex;
bool sDomainConfigured = false;
std::optional<detail::Domain> sDomain;

std::optional<std::string> read_line(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line) || line.empty())
        return std::nullopt;
    return line;
}

// Digits from the start; at least one, no overflow; stops at the first other character.
std::optional<u32> parse_leading_number(std::string_view text)
{
    u32 value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data())
        return std::nullopt;
    return value;
}

// Returns false when the kernel refuses the set, as it does for one with no usable CPU.
bool set_affinity(const std::vector<u32>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (u32 cpu : cpus) {
        if (cpu < kMaxCpus)
            CPU_SET(cpu, &set);
    }
    return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

void pin_to_cache_domain()
{
    // Held during the whole search, so a second thread waits for the first one's answer instead of
    // searching from its own CPU.
    std::lock_guard lock(sDomainMutex);
    if (sDomainConfigured) {
        if (sDomain)
            set_affinity(sDomain->cpus);
        return;
    }
    // Set before the steps that can fail: a failed search is not repeated, and later threads stay
    // unpinned.
    sDomainConfigured = true;
    const int cpu = sched_getcpu();
    if (cpu < 0)
        return;
    cpu_set_t allowed;
    if (pthread_getaffinity_np(pthread_self(), sizeof(allowed), &allowed) != 0)
        return;
    std::optional<detail::Domain> domain = detail::find_cache_domain(kCpuRoot, static_cast<u32>(cpu), allowed);
    // The domain is kept only once the kernel has accepted it for this thread.
    if (domain && set_affinity(domain->cpus))
        sDomain = std::move(domain);
}

}  // namespace

// Turns "0-2,8" into 0, 1, 2, 8. One bad item, a reversed range or a trailing comma rejects the
// whole list.
std::optional<std::vector<u32>> detail::parse_cpu_list(std::string_view text)
{
    std::vector<u32> cpus;
    while (true) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const size_t dash = item.find('-');
        const std::optional<u32> first = parse_leading_number(item.substr(0, dash));
        if (!first)
            return std::nullopt;
        u32 last = *first;
        if (dash != std::string_view::npos) {
            const std::optional<u32> end = parse_leading_number(item.substr(dash + 1));
            if (!end || *end < *first)
                return std::nullopt;
            last = *end;
        }
        // The counter is 64 bits wide so that a range ending at the largest u32 still terminates.
        for (u64 c = *first; c <= last; ++c)
            cpus.push_back(static_cast<u32>(c));
        if (comma == std::string_view::npos)
            return cpus;
        text.remove_prefix(comma + 1);
    }
}

std::optional<detail::Domain> detail::find_cache_domain(const std::string& cpuRoot, u32 cpu,
                                                        const cpu_set_t& allowed)
{
    const std::string base = cpuRoot + std::to_string(cpu) + "/cache";
    std::optional<Domain> best;
    u32 bestLevel = 0;
    // A gap in the index numbers is skipped rather than taken as the end.
    for (int i = 0; i < 32; ++i) {
        const std::string index = base + "/index" + std::to_string(i);
        const std::optional<std::string> level = read_line(index + "/level");
        const std::optional<std::string> type = read_line(index + "/type");
        const std::optional<std::string> list = read_line(index + "/shared_cpu_list");
        if (!level || !type || !list)
            continue;
        // Instruction caches are passed over.
        if (*type != "Data" && *type != "Unified")
            continue;
        const std::optional<u32> levelNumber = parse_leading_number(*level);
        // A strictly higher level is needed, so the first of two equal levels wins. With data 1,
        // instruction 1, unified 2 and unified 3, the last is chosen.
        if (!levelNumber || *levelNumber <= bestLevel)
            continue;
        const std::optional<std::vector<u32>> cpus = parse_cpu_list(*list);
        if (!cpus || std::find(cpus->begin(), cpus->end(), cpu) == cpus->end())
            continue;
        Domain candidate;
        candidate.level = static_cast<u8>(*levelNumber);
        for (u32 member : *cpus) {
            if (member < kMaxCpus && CPU_ISSET(member, &allowed))
                candidate.cpus.push_back(member);
        }
        // Leaves bestLevel alone, so a cache without an allowed CPU cannot displace a usable lower
        // one.
        if (candidate.cpus.empty())
            continue;
        bestLevel = *levelNumber;
        best = std::move(candidate);
    }
    return best;
}

void set_priority_function(PriorityFunction function)
{
    s_setPriority = function;
}

void set_current(const Options& options)
{
    if (!options.name.empty()) {
        // The system keeps 15 bytes of a thread name.
        const std::string name = options.name.substr(0, 15);
        pthread_setname_np(pthread_self(), name.c_str());
    }
    // A value outside 0 to 2 becomes normal: 5 and -1 both give 1.
    const s32 priority = options.priority >= 0 && options.priority <= 2 ? options.priority : 1;
    if (s_setPriority)
        s_setPriority(priority);
    if (options.affinity == kAffinityCacheDomain)
        pin_to_cache_domain();
}

// The lambda owns the options and the body, so the caller's copies may go away while the thread
// runs.
Thread::Thread(Options options, std::function<void(std::stop_token)> body)
    : m_thread([options = std::move(options), body = std::move(body)](std::stop_token stop) {
          set_current(options);
          body(std::move(stop));
      })
{
}

// Blocks until the body returns, so the body has to watch its stop token. The thread must not
// destroy its own Thread, as it would join itself.
Thread::~Thread()
{
    m_thread.request_stop();
    join();
}

// May be called again: a thread already joined is no longer joinable.
void Thread::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

}  // namespace lumen::thread
