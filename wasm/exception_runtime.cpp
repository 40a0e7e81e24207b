// C++ exceptions for the WebAssembly module. The C++ ABI library that
// wasm32-wasi's libc++ comes with is built without exception support, so
// this file gives the module the part of the Itanium C++ ABI that code
// compiled with -fwasm-exceptions calls: allocating, throwing, catching and
// rethrowing an exception, the personality routine that matches a thrown
// type against a landing pad's catch clauses, and the primary-exception
// functions under std::exception_ptr.
//
// A thrown exception is one allocation: a ThrownException record followed
// by the object. The pointer handed to the wasm `throw` instruction, and so
// to every landing pad, is the record's. The module has no threads, so the
// state of exceptions in flight is a plain global.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>

namespace {

struct ThrownException {
    const std::type_info* type;
    // Destructors return `this` in the WebAssembly C++ ABI.
    void* (*destroy)(void*);
    // Catch blocks that hold the exception; negative while it is being
    // rethrown from them.
    int handlers;
    int references;  // the throw itself and every std::exception_ptr to it
    ThrownException* nextCaught;  // the exception caught before this one, still held
    void* caughtObject;  // the object as the matching catch clause sees it
};

// The object starts where any type may start.
constexpr std::size_t RECORD_BYTES =
    (sizeof(ThrownException) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

ThrownException* caughtExceptions = nullptr;  // innermost first
unsigned uncaughtExceptions = 0;

ThrownException* recordOf(void* object) {
    return reinterpret_cast<ThrownException*>(static_cast<char*>(object) - RECORD_BYTES);
}

void* objectOf(ThrownException* thrown) {
    return reinterpret_cast<char*>(thrown) + RECORD_BYTES;
}

[[noreturn]] void fail(const char* message) {
    std::fprintf(stderr, "exception runtime: %s\n", message);
    std::abort();
}

[[noreturn]] void throwRecord(ThrownException* thrown) {
    ++uncaughtExceptions;
    __builtin_wasm_throw(0, thrown);
}

// ---- Matching a thrown type against a catch clause ------------------------
// The type_info records of classes, as the Itanium C++ ABI lays them out: a
// class with one public base at offset 0, and a class with several bases or
// a virtual one.

struct SingleBaseClassInfo : std::type_info {
    const std::type_info* base;
};

struct BaseClassEntry {
    const std::type_info* type;
    long offsetFlags;  // the base's offset (or its place in the vtable) above the low 8 bits of flags
};

struct MultipleBaseClassInfo : std::type_info {
    unsigned flags;
    unsigned baseCount;
    BaseClassEntry bases[1];
};

constexpr long BASE_IS_VIRTUAL = 0x1;
constexpr long BASE_IS_PUBLIC = 0x2;
constexpr int BASE_OFFSET_SHIFT = 8;

// The type_info kinds are told apart by their vtables, read from a class of
// each kind.
struct PlainBase {
    virtual ~PlainBase() = default;
};
struct OtherBase {
    virtual ~OtherBase() = default;
};
struct SingleBase : PlainBase {};
struct TwoBases : PlainBase, OtherBase {};

const void* vtableOf(const std::type_info& type) {
    return *reinterpret_cast<const void* const*>(&type);
}

bool sameType(const std::type_info& one, const std::type_info& other) {
    return one == other;
}

// Whether an object of type `thrown` at `object` is, or has as a public base,
// an object of type `wanted`; if so, `object` becomes that base's address.
bool findBase(const std::type_info& thrown, const std::type_info& wanted, void*& object) {
    if (sameType(thrown, wanted)) return true;
    if (vtableOf(thrown) == vtableOf(typeid(SingleBase))) {
        return findBase(*static_cast<const SingleBaseClassInfo&>(thrown).base, wanted, object);
    }
    if (vtableOf(thrown) != vtableOf(typeid(TwoBases))) return false;
    const auto& info = static_cast<const MultipleBaseClassInfo&>(thrown);
    for (unsigned i = 0; i < info.baseCount; ++i) {
        const BaseClassEntry& base = info.bases[i];
        if ((base.offsetFlags & BASE_IS_PUBLIC) == 0) continue;
        long offset = base.offsetFlags >> BASE_OFFSET_SHIFT;
        if ((base.offsetFlags & BASE_IS_VIRTUAL) != 0) {
            const char* vtable = *static_cast<const char* const*>(object);
            std::memcpy(&offset, vtable + offset, sizeof offset);
        }
        void* baseObject = static_cast<char*>(object) + offset;
        if (findBase(*base.type, wanted, baseObject)) {
            object = baseObject;
            return true;
        }
    }
    return false;
}

// ---- The exception table of a function (its LSDA) -------------------------

constexpr std::uint8_t ENCODING_OMIT = 0xff;
constexpr std::uint8_t ENCODING_ABSOLUTE_POINTER = 0x00;
constexpr std::uint8_t ENCODING_UNSIGNED_4 = 0x03;

// A place in an exception table; each read moves it past what it read.
using TablePlace = const std::uint8_t*;

std::uint8_t readByte(TablePlace& at) {
    return *at++;
}

// A LEB128 number: 7 bits a byte, the lowest first, while the top bit is set.
struct Leb128 {
    std::uintptr_t bits = 0;
    unsigned width = 0;    // bits read
    bool signBit = false;  // the top one of the last byte's seven
};

constexpr unsigned NUMBER_WIDTH = 8 * sizeof(std::uintptr_t);

Leb128 readLeb128(TablePlace& at) {
    Leb128 number;
    std::uint8_t part;
    do {
        part = readByte(at);
        if (number.width < NUMBER_WIDTH) number.bits |= static_cast<std::uintptr_t>(part & 0x7f) << number.width;
        number.width += 7;
    } while ((part & 0x80) != 0);
    number.signBit = (part & 0x40) != 0;
    return number;
}

std::uintptr_t readUnsigned(TablePlace& at) {
    return readLeb128(at).bits;
}

std::intptr_t readSigned(TablePlace& at) {
    Leb128 number = readLeb128(at);
    if (number.signBit && number.width < NUMBER_WIDTH) number.bits |= ~std::uintptr_t{0} << number.width;
    return static_cast<std::intptr_t>(number.bits);
}

// The catch clause types of a function, read backwards from the end of its
// type table.
struct TypeTable {
    const std::uint8_t* end = nullptr;

    const std::type_info* type(std::intptr_t index) const {
        std::uint32_t address;
        std::memcpy(&address, end - index * static_cast<std::intptr_t>(sizeof address), sizeof address);
        return reinterpret_cast<const std::type_info*>(static_cast<std::uintptr_t>(address));
    }
};

// The selector of the first catch clause in the action chain that starts at
// `action` which takes the exception, or 0 (cleanups only, or no match).
std::uintptr_t matchingSelector(TablePlace action, const TypeTable& types, ThrownException& thrown) {
    for (;;) {
        const std::intptr_t typeIndex = readSigned(action);
        const TablePlace next = action;
        const std::intptr_t nextOffset = readSigned(action);
        if (typeIndex < 0) fail("a filter of thrown types in the exception table, which C++20 code never has");
        if (typeIndex > 0) {
            const std::type_info* wanted = types.type(typeIndex);
            void* object = objectOf(&thrown);
            if (wanted == nullptr || findBase(*thrown.type, *wanted, object)) {
                thrown.caughtObject = object;
                return static_cast<std::uintptr_t>(typeIndex);
            }
        }
        if (nextOffset == 0) return 0;
        action = next + nextOffset;
    }
}

std::uintptr_t selectorFor(const std::uint8_t* table, std::uintptr_t landingPad, ThrownException& thrown) {
    TablePlace at = table;
    if (readByte(at) != ENCODING_OMIT) fail("a landing pad base in the exception table");
    const std::uint8_t typeEncoding = readByte(at);
    TypeTable types;
    if (typeEncoding != ENCODING_OMIT) {
        if (typeEncoding != ENCODING_ABSOLUTE_POINTER && typeEncoding != ENCODING_UNSIGNED_4) {
            fail("an unknown type encoding in the exception table");
        }
        const std::uintptr_t offset = readUnsigned(at);
        types.end = at + offset;
    }
    readByte(at);  // the call sites' encoding: an index and an action, each a ULEB128
    const std::uintptr_t callSiteBytes = readUnsigned(at);
    const TablePlace actions = at + callSiteBytes;
    while (at < actions) {
        const std::uintptr_t index = readUnsigned(at);
        const std::uintptr_t action = readUnsigned(at);
        if (index != landingPad) continue;
        if (action == 0) return 0;
        return matchingSelector(actions + action - 1, types, thrown);
    }
    fail("a landing pad missing from the exception table");
}

}  // namespace

// What a landing pad tells the personality routine, and what it reads back:
// the compiler writes lpad_index and lsda before the call and compares the
// selector with its catch clauses' after it.
struct LandingPadContext {
    std::uintptr_t lpad_index;
    const std::uint8_t* lsda;
    std::uintptr_t selector;
};

extern "C" {

LandingPadContext __wasm_lpad_context;

int _Unwind_CallPersonality(void* exception) {
    auto* thrown = static_cast<ThrownException*>(exception);
    __wasm_lpad_context.selector = selectorFor(__wasm_lpad_context.lsda, __wasm_lpad_context.lpad_index, *thrown);
    return 0;
}

void* __cxa_allocate_exception(std::size_t size) noexcept {
    void* memory = std::malloc(RECORD_BYTES + size);
    if (memory == nullptr) fail("no memory for an exception");
    std::memset(memory, 0, RECORD_BYTES);
    return objectOf(static_cast<ThrownException*>(memory));
}

void __cxa_free_exception(void* object) noexcept {
    std::free(recordOf(object));
}

[[noreturn]] void __cxa_throw(void* object, std::type_info* type, void* (*destroy)(void*)) {
    ThrownException* thrown = recordOf(object);
    thrown->type = type;
    thrown->destroy = destroy;
    thrown->references = 1;
    thrown->caughtObject = object;
    throwRecord(thrown);
}

void* __cxa_get_exception_ptr(void* exception) noexcept {
    return exception == nullptr ? nullptr : static_cast<ThrownException*>(exception)->caughtObject;
}

void __cxa_decrement_exception_refcount(void* object) noexcept;

void* __cxa_begin_catch(void* exception) noexcept {
    auto* thrown = static_cast<ThrownException*>(exception);
    if (thrown == nullptr) return nullptr;
    thrown->handlers = (thrown->handlers < 0 ? -thrown->handlers : thrown->handlers) + 1;
    if (thrown != caughtExceptions) {
        thrown->nextCaught = caughtExceptions;
        caughtExceptions = thrown;
    }
    --uncaughtExceptions;
    return thrown->caughtObject;
}

void __cxa_end_catch() noexcept {
    ThrownException* thrown = caughtExceptions;
    if (thrown == nullptr) return;
    if (thrown->handlers < 0) {
        // Being rethrown: the rethrow keeps it alive.
        if (++thrown->handlers == 0) caughtExceptions = thrown->nextCaught;
        return;
    }
    if (--thrown->handlers == 0) {
        caughtExceptions = thrown->nextCaught;
        __cxa_decrement_exception_refcount(objectOf(thrown));
    }
}

[[noreturn]] void __cxa_rethrow() {
    ThrownException* thrown = caughtExceptions;
    if (thrown == nullptr) std::terminate();
    thrown->handlers = -thrown->handlers;
    throwRecord(thrown);
}

// ---- std::exception_ptr ---------------------------------------------------

void* __cxa_current_primary_exception() noexcept {
    if (caughtExceptions == nullptr) return nullptr;
    ++caughtExceptions->references;
    return objectOf(caughtExceptions);
}

void __cxa_increment_exception_refcount(void* object) noexcept {
    if (object != nullptr) ++recordOf(object)->references;
}

void __cxa_decrement_exception_refcount(void* object) noexcept {
    if (object == nullptr) return;
    ThrownException* thrown = recordOf(object);
    if (--thrown->references > 0) return;
    if (thrown->destroy != nullptr) thrown->destroy(object);
    __cxa_free_exception(object);
}

// Throws the exception again as a new throw of the same object; returns
// for a null pointer, and std::rethrow_exception then terminates. The
// object is thrown itself, not a copy, so no catch block may hold it then.
void __cxa_rethrow_primary_exception(void* object) {
    if (object == nullptr) return;
    ThrownException* thrown = recordOf(object);
    if (thrown->handlers != 0) fail("an exception rethrown through std::exception_ptr while a catch block holds it");
    ++thrown->references;
    thrown->handlers = 0;
    thrown->caughtObject = object;
    throwRecord(thrown);
}

unsigned __cxa_uncaught_exceptions() noexcept {
    return uncaughtExceptions;
}

bool __cxa_uncaught_exception() noexcept {
    return uncaughtExceptions != 0;
}

}  // extern "C"
