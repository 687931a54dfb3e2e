// Exceptions, raising and the assertion handler.
#include "zv.h"

namespace zv {

Exception* Exception::withName(String* name, String* reason, Dictionary* userInfo) {
    auto* e = new Exception();
    e->name_ = static_cast<String*>((name ? name : String::withUTF8("ZvGenericException"))->retain());
    e->reason_ = reason ? static_cast<String*>(reason->retain()) : nullptr;
    e->userInfo_ = userInfo ? static_cast<Dictionary*>(userInfo->retain()) : nullptr;
    List* stack = detail::captureCallStack();
    e->callStack_ = static_cast<List*>((stack ? stack : List::list())->retain());
    return autoreleased(e);
}

Exception::~Exception() {
    name_->release();
    if (reason_) reason_->release();
    if (userInfo_) userInfo_->release();
    callStack_->release();
}

String* Exception::description() const {
    return reason_ ? String::withFormat("%@: %@", name_, reason_) : name_->description();
}

void Exception::raiseWithReason(const char* name, String* reason, Dictionary* userInfo) {
    zv::raise(withName(String::withUTF8(name), reason, userInfo));
}

void Exception::raise(const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    String* reason = nullptr;
    try {
        reason = String::withFormatV(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    raiseWithReason(name, reason, nullptr);
}

void raise(Object* object) {
    if (auto* e = dynamic_cast<Exception*>(object)) throw e;
    throw object;
}

void assertionFailure(const char* function, const char* file, int line,
                      const char* format, ...) {
    va_list args;
    va_start(args, format);
    String* reason = nullptr;
    try {
        reason = String::withFormatV(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    Dictionary* info = Dictionary::withCapacity(3);
    info->set(String::withUTF8("function"), String::withUTF8(function ? function : ""));
    info->set(String::withUTF8("file"), String::withUTF8(file ? file : ""));
    info->set(String::withUTF8("line"), Number::withInt32(line));
    Exception::raiseWithReason("ZvInternalInconsistencyException", reason, info);
}

}  // namespace zv
