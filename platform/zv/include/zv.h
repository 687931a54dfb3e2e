// Zv: the object framework and core library that Dorvex and its sync
// library stand on.
//
// What it offers:
//  - reference-counted objects; temporary objects belong to the innermost
//    open release scope of the thread;
//  - strings of UTF-16 text (over a caller's units or UTF-8 bytes without
//    copying, copies, formats, paths, UTF-8 forms), numbers, dictionaries,
//    lists, zero-filled byte buffers, error objects;
//  - exceptions with a name, a reason, user information and the call-stack
//    symbols, raised as C++ exceptions of pointer type (catch zv::Exception*
//    for framework exceptions, zv::Object* for any other framework object);
//  - the assertion handler;
//  - the shared file manager's listing, writing a string to a file,
//    preferences, and the process identity (Win32-facing, in files of their
//    own; the rest is portable C++).
//
// Naming rules: functions whose name begins with "create", "copy" or "new"
// hand the caller a reference that it must release; every other function
// that makes an object gives a temporary one.
#pragma once

#include "zv_objects.h"  // objects, Owned, release scopes and their guard
#include "zv_strings.h"  // strings and the format engine
#include "zv_collections.h"  // numbers, lists, dictionaries, byte buffers
#include "zv_exceptions.h"  // errors, exceptions, raise, ZV_ASSERT
#include "zv_files.h"  // file manager, preferences, process identity
