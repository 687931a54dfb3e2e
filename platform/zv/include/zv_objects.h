// Zv: objects, ownership and release scopes.
// Part of the framework that zv.h offers as a whole.
#pragma once

#include <cstddef>
#include <vector>

#ifdef _WIN32
#ifdef ZV_BUILDING
#define ZV_API __declspec(dllexport)
#else
#define ZV_API __declspec(dllimport)
#endif
#else
#define ZV_API
#endif

namespace zv {

class String;
class List;
class Dictionary;

enum class Ordering { Ascending = -1, Same = 0, Descending = 1 };

// ---------------------------------------------------------------- objects

class ZV_API Object {
public:
    Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    Object* retain();
    void release();
    // Hands one reference to the innermost open release scope of the thread.
    // Without an open scope the object is leaked on purpose, never freed
    // early; that is a programming fault, not a crash.
    Object* autorelease();
    long retainCount() const;

    // The textual description, as a temporary string.
    virtual String* description() const;

protected:
    virtual ~Object();

private:
    long refs_;
};

template <typename T>
T* autoreleased(T* object) {
    if (object) object->autorelease();
    return object;
}

// Holds one reference and gives it up when it goes: for the "create",
// "copy" and "new" results, and for the fields of an object.
template <typename T>
class Owned {
public:
    explicit Owned(T* object = nullptr) : object_(object) {}
    ~Owned() { reset(); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : object_(other.release()) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    // Takes a reference of its own to an object that the caller does not
    // own (a temporary), or none.
    static Owned retained(T* object) {
        if (object) object->retain();
        return Owned(object);
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Hands the reference to the caller.
    T* release() {
        T* object = object_;
        object_ = nullptr;
        return object;
    }
    void reset(T* object = nullptr) {
        T* old = object_;
        object_ = object;
        if (old) old->release();
    }

private:
    T* object_;
};

// ---------------------------------------------------------- release scopes

// Scopes nest per thread. Closing a scope first closes every scope opened
// above it and still open, so a scope that an exception left open goes
// with the enclosing one.
class ZV_API ReleaseScope {
public:
    // The new innermost scope of the calling thread, or none.
    static ReleaseScope* open();
    // Frees (releases) every object handed to this scope, and to the scopes
    // above it, then the scope itself.
    void close();
    // Number of scopes open on the calling thread.
    static size_t depth();

private:
    ReleaseScope() = default;
    ~ReleaseScope() = default;
    std::vector<Object*> objects_;
    friend class Object;
};

// Opens a release scope and closes it when the guard goes on a normal exit.
// While an exception unwinds through it, the scope is left open for the
// enclosing scope to close: the raised object belongs to this scope, and
// closing it here would free the object before the catch that reads it.
class ZV_API ReleaseScopeGuard {
public:
    ReleaseScopeGuard();
    ~ReleaseScopeGuard();
    ReleaseScopeGuard(const ReleaseScopeGuard&) = delete;
    ReleaseScopeGuard& operator=(const ReleaseScopeGuard&) = delete;
    // False when no scope could be opened.
    explicit operator bool() const { return scope_ != nullptr; }
    // Closes the scope now (once), before the guard goes.
    void close();

private:
    ReleaseScope* scope_;
    int uncaught_;
};

}  // namespace zv
