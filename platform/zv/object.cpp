// Reference counting and release scopes.
#include "internal.h"

#include <algorithm>
#include <exception>
#include <new>

namespace zv {

namespace {
// Open scopes of this thread, innermost last.
thread_local std::vector<ReleaseScope*> openScopes;
}  // namespace

Object::Object() : refs_(1) {}
Object::~Object() = default;

Object* Object::retain() {
    ++refs_;
    return this;
}

void Object::release() {
    if (--refs_ == 0) delete this;
}

long Object::retainCount() const { return refs_; }

Object* Object::autorelease() {
    if (!openScopes.empty()) openScopes.back()->objects_.push_back(this);
    return this;
}

String* Object::description() const {
    return String::withFormat("<object %p>", static_cast<const void*>(this));
}

ReleaseScope* ReleaseScope::open() {
    auto* scope = new (std::nothrow) ReleaseScope();
    if (!scope) return nullptr;
    openScopes.push_back(scope);
    return scope;
}

void ReleaseScope::close() {
    auto it = std::find(openScopes.begin(), openScopes.end(), this);
    if (it == openScopes.end()) return;  // already closed with an outer one
    // Innermost first: scopes left open above this one go with it.
    while (!openScopes.empty()) {
        ReleaseScope* top = openScopes.back();
        // Releasing may free objects whose destructors hand further objects
        // to this same scope; drain until nothing is left.
        while (!top->objects_.empty()) {
            std::vector<Object*> batch;
            batch.swap(top->objects_);
            for (Object* object : batch) object->release();
        }
        openScopes.pop_back();
        delete top;
        if (top == this) break;
    }
}

size_t ReleaseScope::depth() { return openScopes.size(); }

ReleaseScopeGuard::ReleaseScopeGuard()
    : scope_(ReleaseScope::open()), uncaught_(std::uncaught_exceptions()) {}

ReleaseScopeGuard::~ReleaseScopeGuard() {
    // More exceptions in flight than at the opening: this is an unwind, and
    // the raised object may belong to this scope. The enclosing scope
    // closes it.
    if (std::uncaught_exceptions() > uncaught_) return;
    close();
}

void ReleaseScopeGuard::close() {
    if (scope_) scope_->close();
    scope_ = nullptr;
}

}  // namespace zv
