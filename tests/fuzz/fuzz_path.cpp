// Path joining: a base and a component, split at the first NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zv.h"

using namespace zv;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}
bool isSeparator(char16_t u) { return u == u'\\' || u == u'/'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReleaseScopeGuard scope;
    std::u16string all;
    for (size_t i = 0; i + 1 < size; i += 2)
        all.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    size_t cut = all.find(u'\0');
    std::u16string base = all.substr(0, cut);
    std::u16string component = cut == std::u16string::npos ? u"" : all.substr(cut + 1);
    String* joined = String::withUTF16(base)->appendingPathComponent(String::withUTF16(component));
    std::u16string j(joined->units(), joined->length());

    size_t start = 0;
    while (start < component.size() && isSeparator(component[start])) ++start;
    std::u16string rest = component.substr(start);
    // The component without its leading separators ends the path.
    check(j.size() >= rest.size() && j.compare(j.size() - rest.size(), rest.size(), rest) == 0);
    std::u16string head = j.substr(0, j.size() - rest.size());
    if (base.empty() || rest.empty()) {
        check(head == base);  // nothing to put between
        return 0;
    }
    // Between them exactly one separator, unless the base's own ends in a
    // drive ("C:\") or is a lone separator.
    check(!head.empty() && isSeparator(head.back()));
    check(base.compare(0, head.size() - 1, head, 0, head.size() - 1) == 0);
    if (head.size() >= 2 && isSeparator(head[head.size() - 2]))
        check(head.size() == 2 || head[head.size() - 3] == u':');
    check(j.size() <= base.size() + 1 + rest.size());
    return 0;
}
