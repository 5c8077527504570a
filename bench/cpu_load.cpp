/*
 * Loads the machine with busy-looping child processes and reads processor times from /proc.
 * Constructing a CpuLoad forks the children, pinned in turn to the processors this process may
 * use; stop, which the destructor also calls, kills and reaps them. The time readers are
 * independent of that object and convert kernel clock ticks to seconds. Their figures are running
 * totals, so the load over a period is the difference between two readings.
 */
#include "bench/cpu_load.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace velantis::bench {

namespace {

// The child's whole life: spin until killed. It also dies with the benchmark, however that ends.
[[noreturn]] void spin_forever(int processor) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A negative number means the usable processors could not be determined, and the child then
    // runs wherever the scheduler puts it.
    if (processor >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(processor, &set);
        ::sched_setaffinity(0, sizeof(set), &set);
    }
    // Being volatile, the counter must really be read and written each time round, which keeps the
    // loop from being optimised away.
    volatile unsigned long counter = 0;
    for (;;) counter = counter + 1;
}

// The processors this process may run on, in order.
std::vector<int> usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> processors;
    // An empty list tells the constructor to go without pinning.
    if (::sched_getaffinity(0, sizeof(set), &set) != 0) return processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) processors.push_back(cpu);
    }
    return processors;
}

}  // namespace

CpuLoad::CpuLoad(unsigned processes) {
    const std::vector<int> processors = usable_processors();
    // Zero asks for one process per usable processor, or a single one when none are known.
    if (processes == 0) processes = processors.empty() ? 1u : static_cast<unsigned>(processors.size());
    for (unsigned k = 0; k < processes; ++k) {
        // Wraps round when there are more processes than processors: with processors 2 and 3, four
        // processes go to 2, 3, 2, 3.
        const int processor = processors.empty() ? -1 : processors[k % processors.size()];
        const pid_t pid = ::fork();
        if (pid < 0) {
            // The reason is copied before stop, whose system calls may change errno. Stop has to
            // be called here because the destructor does not run for an object whose constructor
            // throws.
            const std::string why = std::strerror(errno);
            stop();
            throw std::runtime_error("Cannot start a busy-loop process: " + why);
        }
        // The child never returns from this call, so only the parent goes on to record the process
        // and fork again.
        if (pid == 0) spin_forever(processor);
        children_.push_back(pid);
    }
}

CpuLoad::~CpuLoad() { stop(); }

void CpuLoad::stop() noexcept {
    // All are signalled before any is waited for, so none keeps spinning while another is reaped.
    for (const pid_t pid : children_) ::kill(pid, SIGKILL);
    for (const pid_t pid : children_) {
        int status = 0;
        // A wait interrupted by a signal is repeated, as the child would otherwise be left a
        // zombie; any other error ends the loop.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Emptying the list makes a second stop harmless: a reaped process number may be reused and
    // must not be signalled again.
    children_.clear();
}

MachineTimes machine_times() {
    std::ifstream stat("/proc/stat");
    if (!stat) throw std::runtime_error("Cannot read /proc/stat");
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    MachineTimes times;
    std::string line;
    while (std::getline(stat, line)) {
        // The processor lines stand together at the top, so the first other line ends the reading.
        if (line.rfind("cpu", 0) != 0) break;
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        // The line named plain "cpu" holds the sums; the numbered ones are only counted.
        if (name != "cpu") {
            ++times.processors;
            continue;
        }
        // user nice system idle iowait irq softirq steal
        unsigned long long value[8] = {};
        for (unsigned long long& v : value) fields >> v;
        if (!fields) throw std::runtime_error("Cannot read the processor times in /proc/stat");
        unsigned long long total = 0;
        for (const unsigned long long v : value) total += v;
        times.total = static_cast<double>(total) / tick;
        // Idle and iowait are taken off. At 100 ticks a second, a total of 1000 with 800 idle and
        // 50 iowait gives 10 s in all and 1.5 s busy.
        times.busy = static_cast<double>(total - value[3] - value[4]) / tick;
    }
    if (times.total <= 0) throw std::runtime_error("No processor times in /proc/stat");
    return times;
}

double process_cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    // A process that has gone reads as 0 rather than as an error, and so does a line that cannot
    // be parsed.
    if (!std::getline(stat, text)) return 0;
    // The command name, in parentheses, may hold spaces: the fields are counted after it.
    const std::size_t after_name = text.rfind(')');
    if (after_name == std::string::npos) return 0;
    std::istringstream fields(text.substr(after_name + 1));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    // Fields 3 to 13 come before utime (14) and stime (15).
    for (int i = 3; i <= 13 && fields >> field; ++i) {
    }
    fields >> user >> system;
    // A line that ends too early leaves the stream failed, which this one test catches for the
    // skipped fields as well.
    if (!fields) return 0;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace velantis::bench
