// Zv: numbers, lists, dictionaries and byte buffers.
// Part of the framework that zv.h offers as a whole.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zv_strings.h"

namespace zv {

// ------------------------------------------------------------------ numbers

class ZV_API Number : public Object {
public:
    static Number* withInt32(int32_t value);
    static Number* create(int32_t value);
    int32_t int32Value() const { return value_; }
    String* description() const override;

private:
    explicit Number(int32_t value) : value_(value) {}
    int32_t value_;
};

// ----------------------------------------------------------- collections

class ZV_API List : public Object {
public:
    static List* list();  // temporary
    static List* withObjects(const std::vector<Object*>& objects);
    size_t count() const { return items_.size(); }
    Object* at(size_t index) const;  // none when out of range
    void add(Object* object);
    using Comparator = Ordering (*)(Object* a, Object* b, void* context);
    // A new sorted (stable) copy, temporary.
    List* sortedUsing(Comparator compare, void* context) const;
    // Visits each element in order. Changing the list during the walk
    // raises "ZvCollectionMutatedException".
    void forEach(const std::function<void(Object*)>& visit) const;
    String* description() const override;

protected:
    ~List() override;

private:
    List() = default;
    std::vector<Owned<Object>> items_;
    unsigned long mutations_ = 0;
};

class ZV_API Dictionary : public Object {
public:
    static Dictionary* withCapacity(size_t capacity);  // temporary, mutable
    void set(String* key, Object* value);  // keeps a copy of the key (String::copy)
    Object* get(const String* key) const;  // none when absent
    size_t count() const { return items_.size(); }
    // The keys, in plain order, as a temporary list.
    List* keys() const;
    // {key = value; ...}: keys in plain order, strings quoted and escaped,
    // so that the description stays on one line.
    String* description() const override;

protected:
    ~Dictionary() override;

private:
    Dictionary() = default;
    // Each key is a view of the units of its key copy (the first of the
    // pair), which is immutable and lives as long as the entry: one copy of
    // each key's text, not two. Transparent comparison: lookups copy nothing.
    std::map<std::u16string_view, std::pair<Owned<String>, Owned<Object>>, std::less<>> items_;
};

class ZV_API Data : public Object {
public:
    static Data* withZeroedLength(size_t length);  // none when out of memory
    size_t length() const { return bytes_.size(); }
    void* mutableBytes() { return bytes_.empty() ? nullptr : bytes_.data(); }
    const void* bytes() const { return bytes_.data(); }
    String* description() const override;

private:
    Data() = default;
    std::vector<unsigned char> bytes_;
};

}  // namespace zv
