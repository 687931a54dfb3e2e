// Numbers, lists, dictionaries, byte buffers and error objects, with their
// one-line descriptions.
#include "internal.h"

#include <algorithm>
#include <new>

namespace zv {

namespace {

bool isBare(char16_t u) {
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           u == u'_' || u == u'.' || u == u'-' || u == u'$' || u == u'/' || u == u'+';
}

// A string as an element of a description: bare when it is a plain word,
// otherwise quoted, with line ends and other controls escaped so that the
// description stays on one line.
void appendQuoted(std::u16string& out, const String* s, bool force = false) {
    const char16_t* u = s->units();
    size_t n = s->length();
    bool bare = n > 0 && !force;
    for (size_t i = 0; i < n && bare; ++i) bare = isBare(u[i]);
    if (bare) {
        out.append(u, n);
        return;
    }
    out.push_back(u'"');
    for (size_t i = 0; i < n; ++i) {
        char16_t c = u[i];
        switch (c) {
        case u'"': out.append(u"\\\""); break;
        case u'\\': out.append(u"\\\\"); break;
        case u'\n': out.append(u"\\n"); break;
        case u'\r': out.append(u"\\r"); break;
        case u'\t': out.append(u"\\t"); break;
        default:
            if (c < 0x20 || c == 0x7F || c == 0x85 || c == 0x2028 || c == 0x2029) {
                static const char16_t hex[] = u"0123456789abcdef";
                out.append(u"\\u");
                for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(c >> shift) & 0xF]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back(u'"');
}

void appendElement(std::u16string& out, const Object* object) {
    if (!object) {
        out.append(u"(null)");
    } else if (auto* s = dynamic_cast<const String*>(object)) {
        appendQuoted(out, s);
    } else if (dynamic_cast<const Number*>(object) || dynamic_cast<const List*>(object) ||
               dynamic_cast<const Dictionary*>(object) || dynamic_cast<const Error*>(object) ||
               dynamic_cast<const Data*>(object)) {
        String* d = object->description();  // already one line
        out.append(d->units(), d->length());
    } else {
        appendQuoted(out, object->description());
    }
}

}  // namespace

// ---------------------------------------------------------------- numbers

Number* Number::withInt32(int32_t value) { return autoreleased(new Number(value)); }
Number* Number::create(int32_t value) { return new Number(value); }

String* Number::description() const { return String::withFormat("%d", value_); }

// ------------------------------------------------------------------ lists

List* List::list() { return autoreleased(new List()); }

List* List::withObjects(const std::vector<Object*>& objects) {
    List* list = List::list();
    for (Object* o : objects) list->add(o);
    return list;
}

List::~List() = default;

Object* List::at(size_t index) const {
    return index < items_.size() ? items_[index].get() : nullptr;
}

void List::add(Object* object) {
    if (!object) Exception::raise("ZvInvalidArgumentException", "cannot add none to a list");
    items_.push_back(Owned<Object>::retained(object));
    ++mutations_;
}

List* List::sortedUsing(Comparator compare, void* context) const {
    if (!compare) return nullptr;
    std::vector<Object*> sorted;
    sorted.reserve(items_.size());
    for (auto& item : items_) sorted.push_back(item.get());
    std::stable_sort(sorted.begin(), sorted.end(), [&](Object* a, Object* b) {
        return compare(a, b, context) == Ordering::Ascending;
    });
    return withObjects(sorted);
}

void List::forEach(const std::function<void(Object*)>& visit) const {
    const unsigned long start = mutations_;
    for (size_t i = 0; i < items_.size(); ++i) {
        // The visitor may drop it from the list.
        auto held = Owned<Object>::retained(items_[i].get());
        visit(held.get());
        if (mutations_ != start)
            Exception::raise("ZvCollectionMutatedException",
                             "list was changed while it was walked");
    }
}

String* List::description() const {
    std::u16string out(u"(");
    for (size_t i = 0; i < items_.size(); ++i) {
        if (i) out.append(u", ");
        appendElement(out, items_[i].get());
    }
    out.push_back(u')');
    return String::withUTF16(out);
}

// ----------------------------------------------------------- dictionaries

Dictionary* Dictionary::withCapacity(size_t) { return autoreleased(new Dictionary()); }

Dictionary::~Dictionary() = default;

void Dictionary::set(String* key, Object* value) {
    if (!key || !value)
        Exception::raise("ZvInvalidArgumentException", "dictionary key or value is none");
    auto it = items_.find(std::u16string_view(key->units(), key->length()));
    if (it != items_.end()) {
        it->second.second = Owned<Object>::retained(value);
        return;
    }
    // Everything that can raise comes before the value gains a reference.
    // The key's own immutable text is shared, not copied.
    Owned<String> kept(key->copy());
    std::u16string_view text(kept->units(), kept->length());
    auto slot = items_.emplace(text, std::make_pair(std::move(kept), Owned<Object>()));
    slot.first->second.second = Owned<Object>::retained(value);
}

Object* Dictionary::get(const String* key) const {
    if (!key) return nullptr;
    auto it = items_.find(std::u16string_view(key->units(), key->length()));
    return it == items_.end() ? nullptr : it->second.second.get();
}

List* Dictionary::keys() const {
    List* keys = List::list();
    for (auto& item : items_) keys->add(item.second.first.get());
    return keys;
}

String* Dictionary::description() const {
    // std::map orders u16string_view by code unit, which is the plain order.
    std::u16string out(u"{");
    bool first = true;
    for (auto& item : items_) {
        if (!first) out.append(u"; ");
        first = false;
        appendElement(out, item.second.first.get());
        out.append(u" = ");
        appendElement(out, item.second.second.get());
    }
    out.push_back(u'}');
    return String::withUTF16(out);
}

// ------------------------------------------------------------ byte buffers

Data* Data::withZeroedLength(size_t length) {
    auto* data = new (std::nothrow) Data();
    if (!data) return nullptr;
    try {
        data->bytes_.assign(length, 0);
    } catch (const std::bad_alloc&) {
        data->release();
        return nullptr;
    }
    return autoreleased(data);
}

String* Data::description() const {
    static const char hex[] = "0123456789abcdef";
    std::string out("<");
    for (size_t i = 0; i < bytes_.size(); ++i) {
        if (i && i % 4 == 0) out.push_back(' ');
        out.push_back(hex[bytes_[i] >> 4]);
        out.push_back(hex[bytes_[i] & 0xF]);
    }
    out.push_back('>');
    return String::withUTF8(out.c_str());
}

// ----------------------------------------------------------------- errors

Error* Error::withDomain(const char* domain, int32_t code, String* message, Dictionary* userInfo) {
    Owned<Error> error(new Error());
    String* name = String::withUTF8(domain ? domain : "");
    error->domain_ = Owned<String>::retained(name ? name : String::withUTF8(""));
    error->code_ = code;
    error->message_ = Owned<String>::retained(message);
    error->userInfo_ = Owned<Dictionary>::retained(userInfo);
    return autoreleased(error.release());
}

Error::~Error() = default;

String* Error::description() const {
    std::u16string out(u"Error Domain=");
    out.append(domain_->units(), domain_->length());
    out.append(String::withFormat(" Code=%d", code_)->units());
    if (message_) {
        out.push_back(u' ');
        appendQuoted(out, message_.get(), true);  // a sentence: always quoted
    }
    if (userInfo_) {
        out.append(u" UserInfo=");
        String* info = userInfo_->description();
        out.append(info->units(), info->length());
    }
    return String::withUTF16(out);
}

}  // namespace zv
