// Exceptions, raising and the assertion handler.
#include "internal.h"

namespace zv {

// The returned exception is a temporary: its creating reference goes to the innermost release
// scope, so a handler that catches the pointer must not release it. A null reason or userInfo
// stays null.
Exception* Exception::withName(String* name, String* reason, Dictionary* userInfo) {
    Owned<Exception> e(new Exception());
    // description() dereferences name_ unchecked, so a null name must be replaced here.
    e->name_ = Owned<String>::retained(name ? name : String::withUTF8("ZvGenericException"));
    e->reason_ = Owned<String>::retained(reason);
    e->userInfo_ = Owned<Dictionary>::retained(userInfo);
    List* stack = detail::captureCallStack();
    e->callStack_ = Owned<List>::retained(stack ? stack : List::list());
    return autoreleased(e.release());
}

Exception::~Exception() = default;

String* Exception::description() const {
    // Name "A" with reason "b" gives "A: b"; without a reason, the name stands alone.
    return reason_ ? String::withFormat("%@: %@", name_.get(), reason_.get())
                   : name_->description();
}

void Exception::raiseWithReason(const char* name, String* reason, Dictionary* userInfo) {
    zv::raise(withName(String::withUTF8(name), reason, userInfo));
}

void Exception::raise(const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // raiseWithReason never returns, so only a destructor run by the unwinding can end args.
    detail::VaEnd end{args};
    String* reason = String::withFormatV(format, args);
    raiseWithReason(name, reason, nullptr);
}

void raise(Object* object) {
    // A catch clause matches the static type of the thrown pointer, so without this cast catch
    // (Exception*) would miss exceptions passed as Object*.
    if (auto* e = dynamic_cast<Exception*>(object)) throw e;
    throw object;
}

void assertionFailure(const char* function, const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    detail::VaEnd end{args};
    String* reason = String::withFormatV(format, args);
    Dictionary* info = Dictionary::withCapacity(3);
    // A null function or file is recorded as empty text.
    info->set(String::withUTF8("function"), String::withUTF8(function ? function : ""));
    info->set(String::withUTF8("file"), String::withUTF8(file ? file : ""));
    info->set(String::withUTF8("line"), Number::withInt32(line));
    Exception::raiseWithReason("ZvInternalInconsistencyException", reason, info);
}

}  // namespace zv
