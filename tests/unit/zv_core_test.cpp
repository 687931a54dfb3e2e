// The portable core of the object framework (objects, strings, formats,
// collections, release scopes, exceptions), built into the Windows unit
// tests and natively under the sanitizers. ZV_TEST_LIBRARY and
// ZV_TEST_PROGRAM name the modules that a call stack shows.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "zv.h"
#include "zv_scoped_test.h"

using namespace zv;

namespace {

// Every test runs inside a release scope of its own.
class ZvCore : public zvtest::ScopedTest {};
using zvtest::S;
using zvtest::text;

// Counts how many of its kind are alive.
class Probe : public Object {
public:
    static int alive;
    Probe() { ++alive; }

protected:
    ~Probe() override { --alive; }
};
int Probe::alive = 0;

}  // namespace
// ------------------------------------------------------------------ formats

TEST_F(ZvCore, EachDirectiveFormatsAsTheRuntimePrintDoes) {
    Dictionary* d = Dictionary::withCapacity(2);
    d->set(S("b"), Number::withInt32(2));
    d->set(S("a"), S("x y"));
    List* l = List::withObjects({S("one"), Number::withInt32(-3)});
    Error* e = Error::withDomain("Test", 7, S("it broke"), nullptr);
    struct {
        String* got;
        const char* want;
    } cases[] = {
        {String::withFormat("%@|%@", S("str"), Number::withInt32(-60)), "str|-60"},
        {String::withFormat("%@", d), "{a = \"x y\"; b = 2}"},
        {String::withFormat("%@", l), "(one, -3)"},
        {String::withFormat("%@", e), "Error Domain=Test Code=7 \"it broke\""},
        {String::withFormat("%@", static_cast<Object*>(nullptr)), "(null)"},
        {String::withFormat("[%s]", "caf\xc3\xa9"), "[caf\xc3\xa9]"},
        {String::withFormat("[%S]", u"wide\u00e9"), "[wide\xc3\xa9]"},
        {String::withFormat("%d %d", -5, 2147483647), "-5 2147483647"},
        {String::withFormat("%u", 4294967295u), "4294967295"},
        {String::withFormat("%02u:%02u:%02u", 2u, 5u, 123u), "02:05:123"},
        {String::withFormat("%lu", 4294967295ul), "4294967295"},
        {String::withFormat("100%%"), "100%"},
        {String::withFormat("%5s|%-3d|%x", "ab", 7, 255u), "   ab|7  |ff"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << (&c - &cases[0]));
        EXPECT_EQ(text(c.got), c.want);
    }
}

TEST_F(ZvCore, BadFormatsRaiseOrGiveNone) {
    EXPECT_THROW(String::withFormat("%q"), Exception*);
    EXPECT_THROW(String::withFormat("%n", nullptr), Exception*);
    String* bad = S("%q");
    auto create = [](const String* format, ...) {
        va_list args;
        va_start(args, format);
        String* s = String::newWithFormatVOrNone(format, args);
        va_end(args);
        return s;
    };
    EXPECT_EQ(create(bad), nullptr);
    Owned<String> made(create(S("%d-%@"), 4, S("z")));
    ASSERT_TRUE(made);
    EXPECT_EQ(text(made.get()), "4-z");
    EXPECT_EQ(made->retainCount(), 1);  // the caller's reference alone
}

TEST_F(ZvCore, WidthAndPrecisionFromArgumentsHaveTheLimitOfWrittenOnes) {
    EXPECT_EQ(text(String::withFormat("%*d", 100000, 5)).size(), 100000u);
    EXPECT_EQ(text(String::withFormat("%*d|", -3, 5)), "5  |");  // negative: left-aligned
    EXPECT_EQ(text(String::withFormat("%.*s|", -1, "abc")), "abc|");  // negative: no precision
    EXPECT_THROW(String::withFormat("%100001d", 5), Exception*);
    const struct {
        const char* format;
        int value;
    } refused[] = {
        {"%*d", 100001}, {"%*d", -100001}, {"%*d", INT_MIN}, {"%*d", INT_MAX}, {"%.*d", 100001},
    };
    for (auto& r : refused) {
        SCOPED_TRACE(testing::Message() << r.format << " " << r.value);
        EXPECT_THROW(String::withFormat(r.format, r.value, 5), Exception*);
    }
    EXPECT_THROW(String::withFormat("%*s", 2000000000, "x"), Exception*);
}

TEST_F(ZvCore, RepeatedFlagsFormatAsTheRuntimePrintDoes) {
    for (const char* flag : {"-", "0", "+", " ", "#", "-0+ #"}) {
        SCOPED_TRACE(flag);
        std::string flags;
        while (flags.size() < 60) flags += flag;
        std::string format = "%" + flags + "7x|";
        char want[64];
        std::snprintf(want, sizeof want, format.c_str(), 255u);
        EXPECT_EQ(text(String::withFormat(format.c_str(), 255u)), want);
    }
}

// ------------------------------------------------------------------ strings

TEST_F(ZvCore, Utf8AndUtf16RoundTripOutsideTheBmp) {
    const char* utf8 = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a é € U+1F600
    String* s = S(utf8);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->length(), 5u);  // the emoji takes a surrogate pair
    EXPECT_EQ(s->unitAt(3), 0xD83D);
    EXPECT_EQ(s->unitAt(4), 0xDE00);
    EXPECT_STREQ(s->utf8(), utf8);
    if (sizeof(wchar_t) == 2) {  // Windows: the wide form is the UTF-16 text
        EXPECT_EQ(std::wstring(s->wideChars()), L"a\u00e9\u20ac\U0001F600");
    }
    EXPECT_EQ(String::maxUTF8Bytes(0), 0u);
    EXPECT_GE(String::maxUTF8Bytes(s->length()), std::strlen(utf8));

    // Bytes into a buffer: stops before a character that does not fit.
    char buffer[16];
    size_t used = 99;
    EXPECT_EQ(s->getUTF8Bytes(0, s->length(), buffer, 5, &used), 2u);
    EXPECT_EQ(used, 3u);
    EXPECT_EQ(s->getUTF8Bytes(0, s->length(), buffer, sizeof buffer, &used), 5u);
    EXPECT_EQ(std::string(buffer, used), utf8);

    EXPECT_EQ(S("\xc3"), nullptr);  // cut sequence
    EXPECT_EQ(S("\xed\xa0\x80"), nullptr);  // encoded surrogate
    EXPECT_EQ(S("\xc0\xaf"), nullptr);  // overlong
}

TEST_F(ZvCore, LoneSurrogateHasNoUtf8Form) {
    const char16_t units[] = {u'x', 0xD800, u'y'};
    String* s = String::withUnits(units, 3);
    EXPECT_EQ(s->utf8(), nullptr);
    char buffer[16];
    size_t used = 99;
    EXPECT_EQ(s->getUTF8Bytes(0, 3, buffer, sizeof buffer, &used), 1u);
    EXPECT_EQ(used, 1u);
    const char16_t low[] = {0xDC00};
    EXPECT_EQ(String::withUnits(low, 1)->utf8(), nullptr);
}

TEST_F(ZvCore, NoCopyStringsReferToTheCallersUnits) {
    char16_t units[] = u"abc";
    String* s = String::withUnitsNoCopy(units, 3);
    EXPECT_EQ(s->units(), units);
    units[0] = u'z';
    EXPECT_EQ(text(s), "zbc");

    char bytes[] = "h\xc3\xa9llo";
    String* u = String::withUTF8NoCopy(bytes, 3);  // the first two characters
    EXPECT_EQ(text(u), "h\xc3\xa9");
    EXPECT_EQ(String::withUTF8NoCopy("\xff", 1), nullptr);
    EXPECT_EQ(text(String::withUnitsNoCopy(u"", 0)), "");

    // A wide form ends where the string does, borrowed units or not.
    const char16_t longer[] = u"abcdef";
    if (sizeof(wchar_t) == 2) {
        EXPECT_EQ(std::wstring(String::withUnitsNoCopy(longer, 3)->wideChars()), L"abc");
        EXPECT_EQ(std::wstring(String::withUnits(longer, 3)->wideChars()), L"abc");
    }

    char16_t copied[] = u"abc";
    String* c = String::withUnits(copied, 3);
    copied[0] = u'z';
    EXPECT_EQ(text(c), "abc");
}

TEST_F(ZvCore, PathJoiningPutsOneSeparatorBetween) {
    struct {
        const char* base;
        const char* component;
        const char* want;
    } cases[] = {
        {"C:\\results", "XEMB Versions", "C:\\results\\XEMB Versions"},
        {"C:\\results\\", "XEMB Versions", "C:\\results\\XEMB Versions"},
        {"C:\\results\\\\", "x", "C:\\results\\x"},
        {"C:\\", "x", "C:\\x"},
        {"", "XEMB Versions", "XEMB Versions"},
        {"lib", "\\sub\\a.dll", "lib\\sub\\a.dll"},
        {"lib", "sub\\a.dll", "lib\\sub\\a.dll"},
        {"lib", "", "lib"},
    };
    for (auto& c : cases)
        EXPECT_EQ(text(S(c.base)->appendingPathComponent(S(c.component))), c.want)
            << c.base << " + " << c.component;
}

TEST_F(ZvCore, PlainComparisonIsByCodeUnit) {
    struct {
        const char* a;
        const char* b;
        Ordering want;
    } cases[] = {
        {"B", "a", Ordering::Ascending},
        {"Zeta", "alpha", Ordering::Ascending},
        {"DST", "bias", Ordering::Ascending},
        {"file10", "file2", Ordering::Ascending},
        {"abc", "abcd", Ordering::Ascending},
        {"abcd", "abc", Ordering::Descending},
        {"same", "same", Ordering::Same},
        {"\xc3\xa9", "z", Ordering::Descending},  // U+00E9 after ASCII
        // U+FF5E sorts after the surrogates of U+1F600 by code unit.
        {"\xef\xbd\x9e", "\xf0\x9f\x98\x80", Ordering::Descending},
    };
    for (auto& c : cases) EXPECT_EQ(S(c.a)->compare(S(c.b)), c.want) << c.a << " vs " << c.b;

    EXPECT_TRUE(S("ShouldLog")->isEqualIgnoringCase(S("SHOULDLOG")));
    EXPECT_TRUE(S("Jos\xc3\xa9")->isEqualIgnoringCase(S("JOS\xc3\x89")));
    EXPECT_FALSE(S("yes")->isEqualIgnoringCase(S("yess")));
    EXPECT_FALSE(S("true")->isEqualIgnoringCase(S("trUe2")));
}

namespace {
struct FoldPair {
    char32_t code, folded;
};
const FoldPair kFoldTable[] = {
#include "casefold.inc"
};
String* fromCodePoint(char32_t c) {
    std::u16string units;
    if (c > 0xFFFF) {
        units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
        units.push_back(static_cast<char16_t>(c));
    }
    return String::withUTF16(units);
}
}  // namespace

TEST_F(ZvCore, CaseInsensitiveEqualityFollowsUnicodeSimpleFolding) {
    // Every pair of the folding table, both ways, and each next to a
    // character that is not its pair.
    for (const FoldPair& p : kFoldTable) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << static_cast<unsigned>(p.code));
        EXPECT_TRUE(fromCodePoint(p.code)->isEqualIgnoringCase(fromCodePoint(p.folded)));
        EXPECT_TRUE(fromCodePoint(p.folded)->isEqualIgnoringCase(fromCodePoint(p.code)));
        EXPECT_FALSE(fromCodePoint(p.code)->isEqualIgnoringCase(fromCodePoint(p.folded + 2)));
    }
    struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"\xc5\xb9", "\xc5\xba", true},  // U+0179 U+017A: Z with acute
        {"\xc5\xbb", "\xc5\xbc", true},  // U+017B U+017C: Z with dot
        {"\xc5\xbc", "\xc5\xbd", false},  // z with dot is no Z with caron
        {"\xc4\xb0", "\xc4\xb1", false},  // U+0130 and U+0131
        {"\xe2\x84\xaa", "k", true},  // KELVIN SIGN
        {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8", true},  // Deseret, outside the BMP
        {"\xce\xa3", "\xcf\x82", true},  // capital sigma, final sigma
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        EXPECT_EQ(S(c.a)->isEqualIgnoringCase(S(c.b)), c.equal);
    }
}

// ------------------------------------------------------------- collections

TEST_F(ZvCore, DictionariesKeepOneValuePerKeyAndDescribeOnOneLine) {
    Dictionary* d = Dictionary::withCapacity(0);
    d->set(S("zones"), Dictionary::withCapacity(0));
    d->set(S("bias"), Number::withInt32(-60));
    d->set(S("DST"), S("not in effect"));
    d->set(S("bias"), Number::withInt32(300));  // replaces
    EXPECT_EQ(d->count(), 3u);
    EXPECT_EQ(text(d->get(S("bias"))->description()), "300");
    EXPECT_EQ(d->get(S("missing")), nullptr);
    EXPECT_EQ(text(d->keys()->description()), "(DST, bias, zones)");

    Dictionary* inner = Dictionary::withCapacity(0);
    inner->set(S("name"), S("two\nlines \"quoted\" back\\slash"));
    inner->set(S("empty"), S(""));
    d->set(S("zones"), inner);
    EXPECT_EQ(text(d->description()),
              "{DST = \"not in effect\"; bias = 300; zones = {empty = \"\"; "
              "name = \"two\\nlines \\\"quoted\\\" back\\\\slash\"}}");
}

TEST_F(ZvCore, ADictionaryKeyKeepsItsTextAtTheSetWhateverChangesLater) {
    Dictionary* d = Dictionary::withCapacity(0);
    MutableString* grown = MutableString::withCapacity(0);
    grown->appendFormat("mutable");
    d->set(grown, S("1"));
    grown->appendFormat(" and longer");
    char16_t units[] = u"borrowed";
    d->set(String::withUnitsNoCopy(units, 8), S("2"));
    units[0] = u'X';
    String* own = S("own");
    d->set(own, S("3"));
    EXPECT_EQ(text(d->keys()->description()), "(borrowed, mutable, own)");
    EXPECT_EQ(text(d->get(S("mutable"))->description()), "1");
    EXPECT_EQ(text(d->get(S("borrowed"))->description()), "2");
    // An immutable text of the string's own is kept as it is, not copied.
    EXPECT_EQ(d->keys()->at(2), own);
}

namespace {
Ordering byLength(Object* a, Object* b, void* context) {
    ++*static_cast<int*>(context);
    size_t x = static_cast<String*>(a)->length(), y = static_cast<String*>(b)->length();
    return x < y ? Ordering::Ascending : x > y ? Ordering::Descending : Ordering::Same;
}
}  // namespace

TEST_F(ZvCore, ListsSortByAFunctionAndRefuseChangesDuringAWalk) {
    List* l = List::withObjects({S("ccc"), S("a"), S("bb"), S("d")});
    int calls = 0;
    List* sorted = l->sortedUsing(byLength, &calls);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(text(sorted->description()), "(a, d, bb, ccc)");  // stable
    EXPECT_EQ(text(l->description()), "(ccc, a, bb, d)");  // untouched

    std::string seen;
    l->forEach([&](Object* o) { seen += text(static_cast<String*>(o)); });
    EXPECT_EQ(seen, "cccabbd");

    try {
        l->forEach([&](Object*) { l->add(S("more")); });
        FAIL() << "the walk went on after a change";
    } catch (Exception* e) {
        EXPECT_EQ(text(e->name()), "ZvCollectionMutatedException");
    }
}

TEST_F(ZvCore, ByteBuffersAreZeroFilled) {
    Data* d = Data::withZeroedLength(64);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->mutableBytes(), nullptr);
    const auto* b = static_cast<const unsigned char*>(d->bytes());
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(b[i], 0);
}

// ----------------------------------------------------------- release scopes

TEST(ReleaseScopes, FreeTheirObjectsAtCloseAndNest) {
    Probe::alive = 0;
    ReleaseScope* outer = ReleaseScope::open();
    autoreleased(new Probe());
    ReleaseScope* inner = ReleaseScope::open();
    autoreleased(new Probe());
    Object* kept = autoreleased(new Probe())->retain();
    EXPECT_EQ(Probe::alive, 3);
    inner->close();
    EXPECT_EQ(Probe::alive, 2);  // the outer one and the retained one
    kept->release();
    EXPECT_EQ(Probe::alive, 1);
    outer->close();
    EXPECT_EQ(Probe::alive, 0);
    EXPECT_EQ(ReleaseScope::depth(), 0u);
}

TEST(ReleaseScopes, AScopeLeftOpenByAnExceptionGoesWithTheEnclosingOne) {
    Probe::alive = 0;
    ReleaseScope* outer = ReleaseScope::open();
    try {
        ReleaseScope* inner = ReleaseScope::open();
        autoreleased(new Probe());
        Exception::raise("TestException", "leaving %s open", "a scope");
        inner->close();  // not reached
    } catch (Exception* e) {
        EXPECT_EQ(text(e->reason()), "leaving a scope open");
    }
    EXPECT_EQ(ReleaseScope::depth(), 2u);
    EXPECT_EQ(Probe::alive, 1);
    outer->close();
    EXPECT_EQ(ReleaseScope::depth(), 0u);
    EXPECT_EQ(Probe::alive, 0);
}

TEST(ReleaseScopes, TheGuardClosesOnANormalExitAndLeavesAnUnwindToTheEnclosingScope) {
    Probe::alive = 0;
    {
        ReleaseScopeGuard guard;
        ASSERT_TRUE(guard);
        autoreleased(new Probe());
        EXPECT_EQ(ReleaseScope::depth(), 1u);
    }
    EXPECT_EQ(Probe::alive, 0);
    EXPECT_EQ(ReleaseScope::depth(), 0u);

    ReleaseScope* outer = ReleaseScope::open();
    try {
        ReleaseScopeGuard guard;
        autoreleased(new Probe());
        Exception::raise("TestException", "raised inside a guard");
    } catch (Exception* e) {
        // The raised object belongs to the guard's scope: still alive here.
        EXPECT_EQ(text(e->reason()), "raised inside a guard");
        EXPECT_EQ(Probe::alive, 1);
        EXPECT_EQ(ReleaseScope::depth(), 2u);
    }
    outer->close();
    EXPECT_EQ(Probe::alive, 0);
    EXPECT_EQ(ReleaseScope::depth(), 0u);
}

TEST(Ownership, OwnedMovesReleasesAndResetsItsOneReference) {
    Probe::alive = 0;
    Owned<Probe> a(new Probe());
    Owned<Probe> b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b->retainCount(), 1);
    b = Owned<Probe>(new Probe());  // the first one goes
    EXPECT_EQ(Probe::alive, 1);
    Probe* raw = b.release();
    EXPECT_FALSE(b);
    EXPECT_EQ(Probe::alive, 1);
    b.reset(raw);
    b.reset();
    EXPECT_EQ(Probe::alive, 0);
    {
        ReleaseScopeGuard guard;
        auto kept = Owned<Probe>::retained(autoreleased(new Probe()));
        guard.close();
        EXPECT_EQ(kept->retainCount(), 1);  // the scope's reference went
    }
    EXPECT_EQ(Probe::alive, 0);
}

// --------------------------------------------------------------- exceptions

TEST_F(ZvCore, ExceptionsCarryNameReasonUserInfoAndCallStack) {
    Dictionary* info = Dictionary::withCapacity(1);
    info->set(S("k"), S("v"));
    try {
        Exception::raiseWithReason("TestException", S("why"), info);
    } catch (Exception* e) {
        EXPECT_EQ(text(e->name()), "TestException");
        EXPECT_EQ(text(e->reason()), "why");
        EXPECT_EQ(e->userInfo(), info);
        ASSERT_GT(e->callStackSymbols()->count(), 1u);
        std::string stack = text(e->callStackSymbols()->description());
        EXPECT_NE(stack.find(ZV_TEST_LIBRARY "+0x"), std::string::npos) << stack;
        EXPECT_NE(stack.find(ZV_TEST_PROGRAM "+0x"), std::string::npos) << stack;
    }
}

TEST_F(ZvCore, AnyObjectCanBeRaisedAndIsToldApartFromExceptions) {
    String* raised = S("not an exception");
    bool asException = false, asObject = false;
    try {
        zv::raise(raised);
    } catch (Exception*) {
        asException = true;
    } catch (Object* o) {
        asObject = o == raised;
    }
    EXPECT_FALSE(asException);
    EXPECT_TRUE(asObject);
}

TEST_F(ZvCore, AssertionHandlerRaisesTheFormattedMessageAndNeverReturns) {
    bool returned = false;
    try {
        assertionFailure("DescribeTimeZone", "Dorvex-windows", 42,
                         "could not find calendar week of month: %u", 9u);
        returned = true;
    } catch (Exception* e) {
        EXPECT_EQ(text(e->reason()), "could not find calendar week of month: 9");
        EXPECT_EQ(text(e->name()), "ZvInternalInconsistencyException");
        EXPECT_EQ(text(e->userInfo()->description()),
                  "{file = Dorvex-windows; function = DescribeTimeZone; line = 42}");
    }
    EXPECT_FALSE(returned);
}

// ------------------------------------------------------------- file manager
