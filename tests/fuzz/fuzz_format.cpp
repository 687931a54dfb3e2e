// The format engine with directives and arguments. The input is read as a
// plan: literal text and directives (flags, width, precision, size,
// conversion), each directive with arguments of exactly the type that it
// reads, so the harness never passes a wrong argument.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zv.h"

using namespace zv;

namespace {

// Each enumerator stands for one static C++ type that call() casts to or looks up. A new one needs
// a case there and a conversion in kindOf() that selects it.
enum Kind {
    kInt,
    kUnsigned,
    kLong,
    kULong,
    kLongLong,
    kULongLong,
    kText,
    kWide,
    kObject,
    kPointer
};
// Raising this is costly at compile time: call() branches into ten argument types at each level,
// so 3 gives 1 + 10 + 100 + 1000 instantiations and 4 would add 10000 more.
constexpr size_t kMaxArguments = 3;

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    // Past the end it yields zeros instead of failing, so a plan can be finished from truncated
    // input.
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    int32_t int32() {
        // Big-endian, built unsigned so that the shifts cannot overflow a signed value: FF FF FF
        // F9 gives -7, and 01 02 at the end of the input gives 0x01020000.
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return static_cast<int32_t>(v);
    }

private:
    const uint8_t* data_;
    size_t size_, at_ = 0;
};

// The three vectors grow together in planFrom(), so one index addresses the same argument in each,
// in the order the directives read them.
struct Plan {
    std::string format;
    std::vector<Kind> kinds;
    std::vector<int64_t> numbers;  // one per argument
    std::vector<uint8_t> choices;  // one per argument: which text or object
};

// call() picks an entry with c % 6, and one of kWides with c % 5; those divisors must follow the
// array lengths.
const char* const kTexts[] = {nullptr,           "", "plain", "caf\xc3\xa9", "\xff\xfe not UTF-8",
                              "\xf0\x9f\x98\x80"};
const char16_t kLone[] = {u'a', 0xD800, 0};
const char16_t* const kWides[] = {nullptr, u"", u"wide\u00e9", kLone, u"\U0001F600"};

Object* objectFor(uint8_t choice) {
    switch (choice % 6) {
    case 0: return nullptr;
    case 1: return String::withUTF8("a \"quoted\"\nline");
    case 2: return Number::withInt32(-7);
    case 3: {
        Dictionary* d = Dictionary::withCapacity(2);
        d->set(String::withUTF8("k"),
               List::withObjects({String::withUTF8("x\ty"), Number::withInt32(1)}));
        return d;
    }
    case 4: {
        MutableString* m = MutableString::withCapacity(4);
        m->appendFormat("%d", 5);
        return m;
    }
    default: return Error::withDomain("Fuzz", 3, String::withUTF8("broke"), nullptr);
    }
}

template <typename... A>
void finish(const Plan& plan, A... arguments) {
    // A refused format ends the run at the first throw, so appendFormat() sees only formats that
    // withFormat() accepted.
    try {
        String* s = String::withFormat(plan.format.c_str(), arguments...);
        if (s) s->utf8();
        MutableString* m = MutableString::withCapacity(0);
        m->appendFormat(plan.format.c_str(), arguments...);
    } catch (Exception*) {
        // a format that the engine refuses
    }
}

// Turns the run-time plan into a typed variadic call: each level appends argument i to the pack
// and recurses. The constexpr test ends the template recursion; without it the compiler would
// instantiate ever longer packs.
template <typename... A>
void call(const Plan& plan, size_t i, A... a) {
    if constexpr (sizeof...(A) == kMaxArguments) {
        finish(plan, a...);
    } else {
        if (i == plan.kinds.size()) return finish(plan, a...);
        int64_t n = plan.numbers[i];
        uint8_t c = plan.choices[i];
        switch (plan.kinds[i]) {
        case kInt: return call(plan, i + 1, a..., static_cast<int>(n));
        case kUnsigned: return call(plan, i + 1, a..., static_cast<unsigned>(n));
        case kLong: return call(plan, i + 1, a..., static_cast<long>(n));
        case kULong: return call(plan, i + 1, a..., static_cast<unsigned long>(n));
        case kLongLong: return call(plan, i + 1, a..., static_cast<long long>(n));
        case kULongLong: return call(plan, i + 1, a..., static_cast<unsigned long long>(n));
        case kText: return call(plan, i + 1, a..., kTexts[c % 6]);
        case kWide: return call(plan, i + 1, a..., kWides[c % 5]);
        case kObject: return call(plan, i + 1, a..., objectFor(c));
        case kPointer:
            return call(plan, i + 1, a..., reinterpret_cast<void*>(static_cast<uintptr_t>(n)));
        }
    }
}

// The argument a directive reads for its conversion and size.
bool kindOf(char conversion, const std::string& size, Kind* kind) {
    // Sizes h and hh fall to the int kinds, since variadic arguments narrower than int are
    // promoted to it.
    bool isSigned = conversion == 'd' || conversion == 'i';
    switch (conversion) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o':
        if (size == "ll" || size == "j")
            *kind = isSigned ? kLongLong : kULongLong;
        else if (size == "l" || size == "z" || size == "t")
            *kind = isSigned ? kLong : kULong;
        else
            *kind = isSigned ? kInt : kUnsigned;
        return true;
    case 's': *kind = size == "l" ? kWide : kText; return true;
    case 'S': *kind = kWide; return true;
    case 'c':
    case 'C': *kind = kInt; return true;
    case '@': *kind = kObject; return true;
    case 'p': *kind = kPointer; return true;
    default: return false;  // '%' and the refused ones read nothing
    }
}

// For example, 00 00 00 00 00 then 00 00 00 07 00 gives the format "%d" with the int 7: op, shape,
// flag count, size and conversion come first, then the number and its choice byte.
Plan planFrom(Input& in) {
    static const char* const kSizes[] = {"", "h", "hh", "l", "ll", "z", "t", "j"};
    static const char kConversions[] = "diuxXoscSC@p%nqk";
    Plan plan;
    auto argument = [&](Kind kind) {
        plan.kinds.push_back(kind);
        plan.numbers.push_back(in.int32());
        plan.choices.push_back(in.byte());
    };
    while (!in.empty()) {
        uint8_t op = in.byte();
        if (op % 4 != 0) {  // literal text: any byte but NUL; '%' doubled
            char c = static_cast<char>(in.byte());
            if (c == '%')
                plan.format += "%%";
            else if (c)
                plan.format += c;
            continue;
        }
        uint8_t shape = in.byte();
        bool starWidth = shape & 1, starPrecision = shape & 2;
        // Counts the stars plus one for the conversion, even if that turns out to read nothing.
        // The test precedes the '%', so stopping here leaves no half-written directive: with two
        // arguments planned, a star width needs 2 more, and 4 exceeds the limit.
        size_t needed = starWidth + starPrecision + 1;
        if (plan.kinds.size() + needed > kMaxArguments) break;
        plan.format += '%';
        for (int f = in.byte() % 64; f > 0; --f) plan.format += "-+ #0"[in.byte() % 5];
        // Width, precision and value must be queued in this order, the one in which a printf-style
        // directive reads them.
        if (starWidth) {
            plan.format += '*';
            argument(kInt);
        } else if (shape & 4) {
            // The unsigned cast keeps the remainder from going negative, which would put a '-' in
            // the digits: -1 becomes 4294967295, then 167295.
            plan.format += std::to_string(static_cast<uint32_t>(in.int32()) % 200000);
        }
        if (starPrecision) {
            plan.format += ".*";
            argument(kInt);
        } else if (shape & 8) {
            plan.format += '.' + std::to_string(static_cast<uint32_t>(in.int32()) % 200000);
        }
        std::string size = kSizes[in.byte() % 8];
        plan.format += size;
        if (shape & 16 && in.empty()) break;  // a directive cut at the end
        // The - 1 leaves out the terminating NUL, which would cut the format short. With the input
        // used up and bit 16 clear, the zero byte selects 'd'.
        char conversion = kConversions[in.byte() % (sizeof kConversions - 1)];
        plan.format += conversion;
        Kind kind;
        if (kindOf(conversion, size, &kind)) argument(kind);
    }
    return plan;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Declared first so that it is destroyed last: the strings and objects made for the call stay
    // alive until the plan has run.
    ReleaseScopeGuard scope;
    Input in(data, size);
    Plan plan = planFrom(in);
    call(plan, 0);
    return 0;
}
