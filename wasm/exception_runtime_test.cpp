// A module that exercises exception_runtime.cpp, run by tests/web: each
// exported case throws and catches as the song library and the C interface
// do, and returns what the catch saw; liveExceptions counts the thrown
// objects not yet destroyed, which must be none after every case.
#include <exception>
#include <stdexcept>

namespace {

int liveObjects = 0;

// A thrown object that counts itself, with a value that tells it apart.
struct Counted {
    explicit Counted(int value) : value(value) { ++liveObjects; }
    Counted(const Counted& other) : value(other.value) { ++liveObjects; }
    ~Counted() { --liveObjects; }
    int value;
};

struct Problem : std::runtime_error, Counted {
    explicit Problem(int value) : std::runtime_error("problem"), Counted(value) {}
};

struct Padding {
    virtual ~Padding() = default;
    char bytes[24] = {};
};

// Its Counted base lies past Padding and runtime_error: catching it needs
// the object's address adjusted.
struct FarProblem : Padding, Problem {
    explicit FarProblem(int value) : Problem(value) {}
};

// What a catch block of the C interface's kind makes of the exception
// being handled: 1 a Problem, 2 another std::exception, 3 anything else.
int classify() noexcept {
    try {
        throw;
    } catch (const Problem& problem) {
        return problem.value;
    } catch (const std::exception&) {
        return 2;
    } catch (...) {
        return 3;
    }
}

[[noreturn]] void throwKind(int kind) {
    switch (kind) {
    case 0: throw Problem(1);
    case 1: throw std::invalid_argument("invalid");
    case 2: throw 42;
    default: throw FarProblem(7);
    }
}

}  // namespace

extern "C" {

// Throws exception `kind` through a frame with a destructor to run, and
// classifies it in a catch-all.
__attribute__((visibility("default"))) int caughtKind(int kind) {
    try {
        const Counted onTheWay(0);
        throwKind(kind);
    } catch (...) {
        return classify();
    }
}

// The value of a FarProblem caught as its Counted base.
__attribute__((visibility("default"))) int caughtBaseValue() {
    try {
        throw FarProblem(9);
    } catch (const Counted& counted) {
        return counted.value;
    }
}

// A Problem kept in a std::exception_ptr past its catch block, and thrown
// again from it later, as the renderer keeps its first failure.
__attribute__((visibility("default"))) int rethrownFromPointer() {
    std::exception_ptr kept;
    try {
        throw Problem(5);
    } catch (...) {
        kept = std::current_exception();
    }
    try {
        std::rethrow_exception(kept);
    } catch (const Problem& problem) {
        return problem.value;
    }
}

// An exception thrown and caught while another is being handled.
__attribute__((visibility("default"))) int caughtWhileHandling() {
    try {
        throw Problem(3);
    } catch (const Problem& outer) {
        try {
            throw Problem(4);
        } catch (const Problem& inner) {
            return outer.value * 10 + inner.value;
        }
    }
}

__attribute__((visibility("default"))) int liveExceptions() {
    return liveObjects;
}

}  // extern "C"
