// A library to preload into any program (LD_PRELOAD) that counts the C
// library's maths calls the engine makes, by function and call site, and
// writes the counts to the file named by MATH_CALLS_OUT when the program
// ends. bench/count_math_calls.sh runs a program with it and turns the call
// sites into source lines.
//
// Each wrapper forwards to the library's own function and counts in a table
// of the calling thread, so the counting adds no locks to the hot paths; the
// tables are summed at exit. A call site is the return address, written as
// the calling object's file and the offset within it.
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

namespace {

enum MathFunction : std::uint32_t { SIN, COS, POW, MODF, FMOD, FMIN, TANH, SQRT, RAND, FUNCTION_COUNT };
constexpr const char* FUNCTION_NAMES[FUNCTION_COUNT] = {"sin",  "cos",  "pow",  "modf", "fmod",
                                                        "fmin", "tanh", "sqrt", "rand"};

constexpr std::uint32_t TABLE_SLOTS = 1u << 12;  // call sites per thread; far more than the engine has

struct SiteCount {
    std::uintptr_t returnAddress;  // 0 = free slot
    std::uint32_t function;
    std::uint64_t calls;
};

// One thread's counts: open addressing over (return address, function).
struct ThreadTable {
    SiteCount slots[TABLE_SLOTS];
    bool overflowed;
};

// Every thread's table, kept until exit. Plain storage, not a container,
// so that nothing of it is destroyed before the counts are written.
constexpr std::size_t MAX_THREADS = 4096;
std::mutex tablesLock;
ThreadTable* tables[MAX_THREADS];
std::size_t tableCount;

ThreadTable* newThreadTable() {
    auto* table = static_cast<ThreadTable*>(std::calloc(1, sizeof(ThreadTable)));
    const std::lock_guard<std::mutex> lock(tablesLock);
    if (table == nullptr || tableCount == MAX_THREADS) {
        std::fprintf(stderr, "math_calls: no room for another thread's counts\n");
        std::abort();
    }
    tables[tableCount++] = table;
    return table;
}

thread_local ThreadTable* threadTable __attribute__((tls_model("initial-exec"))) = nullptr;

void count(MathFunction function, void* returnAddress) {
    if (threadTable == nullptr) threadTable = newThreadTable();
    const auto address = reinterpret_cast<std::uintptr_t>(returnAddress);
    std::uint32_t slot = static_cast<std::uint32_t>((address >> 2) * 2654435761u + function) % TABLE_SLOTS;
    for (std::uint32_t probe = 0; probe < TABLE_SLOTS; ++probe, slot = (slot + 1) % TABLE_SLOTS) {
        SiteCount& site = threadTable->slots[slot];
        if (site.returnAddress == address && site.function == function) {
            ++site.calls;
            return;
        }
        if (site.returnAddress == 0) {
            site = {address, function, 1};
            return;
        }
    }
    threadTable->overflowed = true;
}

template <typename Fn>
Fn original(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "math_calls: %s not found\n", name);
        std::abort();
    }
    return reinterpret_cast<Fn>(symbol);
}

using Unary = double (*)(double);
using Binary = double (*)(double, double);
using Split = double (*)(double, double*);
using Random = int (*)();

// Resolved once, before main, while only one thread runs.
Unary realSin, realCos, realTanh, realSqrt;
Binary realPow, realFmod, realFmin;
Split realModf;
Random realRand;

__attribute__((constructor)) void resolveOriginals() {
    realSin = original<Unary>("sin");
    realCos = original<Unary>("cos");
    realTanh = original<Unary>("tanh");
    realSqrt = original<Unary>("sqrt");
    realPow = original<Binary>("pow");
    realFmod = original<Binary>("fmod");
    realFmin = original<Binary>("fmin");
    realModf = original<Split>("modf");
    realRand = original<Random>("rand");
}

// Where a return address lies: the object's file and the offset from its load bias.
std::pair<std::string, std::uintptr_t> callSite(std::uintptr_t address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(address), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr) {
        return {"?", address};
    }
    std::string file = info.dli_fname != nullptr && info.dli_fname[0] != '\0' ? info.dli_fname : "?";
    return {file, address - map->l_addr};
}

__attribute__((destructor)) void writeCounts() {
    const char* path = std::getenv("MATH_CALLS_OUT");
    if (path == nullptr) return;
    std::map<std::tuple<std::string, std::uintptr_t, std::uint32_t>, std::uint64_t> sums;
    bool overflowed = false;
    {
        const std::lock_guard<std::mutex> lock(tablesLock);
        for (std::size_t t = 0; t < tableCount; ++t) {
            const ThreadTable* table = tables[t];
            overflowed = overflowed || table->overflowed;
            for (const SiteCount& site : table->slots) {
                if (site.returnAddress == 0) continue;
                // The return address follows the call; one byte back lies within it.
                const auto [file, offset] = callSite(site.returnAddress - 1);
                sums[{file, offset, site.function}] += site.calls;
            }
        }
    }
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr) {
        std::fprintf(stderr, "math_calls: cannot write %s\n", path);
        return;
    }
    for (const auto& [site, calls] : sums) {
        std::fprintf(out, "%s %llu %s 0x%llx\n", FUNCTION_NAMES[std::get<2>(site)],
                     static_cast<unsigned long long>(calls), std::get<0>(site).c_str(),
                     static_cast<unsigned long long>(std::get<1>(site)));
    }
    std::fclose(out);
    if (overflowed) std::fprintf(stderr, "math_calls: more call sites than a table holds; counts are short\n");
}

}  // namespace

// The wrappers, with the C library's names and declarations; this file is
// compiled without the compiler's built-in maths so that they stay calls.
extern "C" {

double sin(double x) noexcept {
    count(SIN, __builtin_return_address(0));
    return realSin(x);
}

double cos(double x) noexcept {
    count(COS, __builtin_return_address(0));
    return realCos(x);
}

double tanh(double x) noexcept {
    count(TANH, __builtin_return_address(0));
    return realTanh(x);
}

double sqrt(double x) noexcept {
    count(SQRT, __builtin_return_address(0));
    return realSqrt(x);
}

double pow(double x, double y) noexcept {
    count(POW, __builtin_return_address(0));
    return realPow(x, y);
}

double fmod(double x, double y) noexcept {
    count(FMOD, __builtin_return_address(0));
    return realFmod(x, y);
}

double fmin(double x, double y) noexcept {
    count(FMIN, __builtin_return_address(0));
    return realFmin(x, y);
}

double modf(double x, double* whole) noexcept {
    count(MODF, __builtin_return_address(0));
    return realModf(x, whole);
}

int rand() noexcept {
    count(RAND, __builtin_return_address(0));
    return realRand();
}

}  // extern "C"
