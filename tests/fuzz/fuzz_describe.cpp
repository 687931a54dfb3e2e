// Descriptions of nested dictionaries and lists. The input is a small
// program that builds values on a stack: strings (any UTF-16 units, lone
// surrogates and line ends included), numbers, byte buffers, errors, lists
// and dictionaries of what is below. Every description must stay on one
// line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "zv.h"

using namespace zv;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// A string describes itself; every other value is one line.
void oneLine(Object* o) {
    if (dynamic_cast<String*>(o)) return;
    String* d = o->description();
    check(d != nullptr);
    for (size_t i = 0; i < d->length(); ++i) {
        char16_t u = d->unitAt(i);
        check(u != u'\n' && u != u'\r' && u != 0x85 && u != 0x2028 && u != 0x2029);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The stack holds a reference to each of its values, and every step has
    // a release scope of its own: the descriptions a step makes go at its
    // end, so a long input holds its values, not every text made on the way.
    std::vector<Owned<Object>> stack;
    size_t i = 0;
    auto byte = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    auto push = [&](Object* o) { stack.push_back(Owned<Object>::retained(o)); };
    auto pop = [&]() -> Owned<Object> {
        Owned<Object> o = std::move(stack.back());
        stack.pop_back();
        return o;
    };
    while (i < size && stack.size() < 256) {
        ReleaseScopeGuard step;
        switch (byte() % 7) {
        case 0: {  // a string of n units
            std::u16string units;
            for (int n = byte() % 16; n > 0; --n)
                units.push_back(static_cast<char16_t>(byte() | byte() << 8));
            push(String::withUTF16(units));
            break;
        }
        case 1: push(Number::withInt32(static_cast<int8_t>(byte()) * 1000003)); break;
        case 2: push(Data::withZeroedLength(byte() % 8)); break;
        case 3: {
            String* message = stack.empty() ? nullptr : dynamic_cast<String*>(stack.back().get());
            push(Error::withDomain("Fuzz", byte(), message, nullptr));
            break;
        }
        case 4: {  // a list of the top n
            List* list = List::list();
            for (size_t n = byte() % 5; n > 0 && !stack.empty(); --n) list->add(pop().get());
            push(list);
            break;
        }
        case 5: {  // a dictionary of the top n pairs (key below value)
            Dictionary* d = Dictionary::withCapacity(0);
            for (size_t n = byte() % 4; n > 0 && stack.size() >= 2; --n) {
                Owned<Object> value = pop();
                Owned<Object> key = pop();
                if (auto* name = dynamic_cast<String*>(key.get())) d->set(name, value.get());
            }
            push(d);
            break;
        }
        default:
            if (!stack.empty()) oneLine(stack.back().get());
        }
    }
    ReleaseScopeGuard last;
    for (auto& o : stack) oneLine(o.get());
    return 0;
}
