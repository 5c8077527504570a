#include "bench/cpu_load.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace velantis::bench {

namespace {

// The child's whole life: spin until killed. It also dies with the benchmark, however that ends.
[[noreturn]] void spin_forever(int processor) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (processor >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(processor, &set);
        ::sched_setaffinity(0, sizeof(set), &set);
    }
    volatile unsigned long counter = 0;
    for (;;) counter = counter + 1;
}

// The processors this process may run on, in order.
std::vector<int> usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> processors;
    if (::sched_getaffinity(0, sizeof(set), &set) != 0) return processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) processors.push_back(cpu);
    }
    return processors;
}

}  // namespace

CpuLoad::CpuLoad(unsigned processes) {
    const std::vector<int> processors = usable_processors();
    if (processes == 0) processes = processors.empty() ? 1u : static_cast<unsigned>(processors.size());
    for (unsigned k = 0; k < processes; ++k) {
        const int processor = processors.empty() ? -1 : processors[k % processors.size()];
        const pid_t pid = ::fork();
        if (pid < 0) {
            const std::string why = std::strerror(errno);
            stop();
            throw std::runtime_error("Cannot start a busy-loop process: " + why);
        }
        if (pid == 0) spin_forever(processor);
        children_.push_back(pid);
    }
}

CpuLoad::~CpuLoad() { stop(); }

void CpuLoad::stop() noexcept {
    for (const pid_t pid : children_) ::kill(pid, SIGKILL);
    for (const pid_t pid : children_) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    children_.clear();
}

}  // namespace velantis::bench
