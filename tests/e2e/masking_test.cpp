// Dorvex.exe --mask: after a whole run whose logs name the computer, the
// user, the profile folder, addresses and a listed word, the masked archive
// holds none of them, each replaced by one stand-in in every file; the map
// stays in the results folder; --check accepts the masked archive; the
// run's own files and archive stay as they were. Then a table of cases on
// a run's files laid by the test and packed by the launcher.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>

#include "binaries.h"
#include "manifest_format.h"
#include "mask_corpus.h"
#include "masking_test_rows.h"
#include "rows.h"
#include "support.h"

namespace {

using support::utf8;
using support::wide;

// Keeps a path with spaces one argument on a command line. A quotation mark inside s is not
// escaped.
std::wstring q(const std::wstring& s) { return L"\"" + s + L"\""; }

// Changes ASCII letters only ('A', 65, becomes 'a', 97). Bytes of longer UTF-8 sequences stay, so
// the length and every offset remain those of the original.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return text;
}

// On input size is the room in the buffer, on success it is the length without the closing NUL, so
// it can be used as it stands. A failure gives an empty string.
std::string computerName(COMPUTER_NAME_FORMAT format) {
    wchar_t name[256];
    DWORD size = 256;
    return GetComputerNameExW(format, name, &size) ? utf8(std::wstring(name, size)) : "";
}

// The names of this machine and user, as --mask learns them.
struct Names {
    std::string netbios = computerName(ComputerNameNetBIOS);
    std::string dns = computerName(ComputerNameDnsHostname);
    std::string user, profile, sid;
    // A call that fails leaves its member empty instead of throwing. The test that relies on these
    // names asserts first that none is empty.
    Names() {
        win32::KernelObject token;
        DWORD size = 0;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive())) {
            // The first call has no buffer and is meant to fail: it only puts the needed number of
            // bytes in size, which varies with the length of the SID.
            GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
            std::vector<unsigned char> info(size);
            wchar_t* text = nullptr;
            // The Sid in TOKEN_USER points into info, so it is turned to text while info is alive.
            // The text is allocated by the system and has to go back through LocalFree.
            if (GetTokenInformation(token.get(), TokenUser, info.data(), size, &size) &&
                ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid,
                                       &text)) {
                sid = utf8(text);
                LocalFree(text);
            }
        }
        size = 0;
        wchar_t name[257];
        size = 257;
        // Unlike GetComputerNameExW, this call counts the closing NUL in size, hence the 1 taken
        // off. Without it the name would end in a NUL and match nothing in a log.
        if (GetUserNameW(name, &size)) user = utf8(std::wstring(name, size - 1));
        wchar_t folder[MAX_PATH + 1] = {};
        if (SUCCEEDED(
                SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, folder)))
            profile = utf8(folder);
    }
};

// Where `value` stands in `text` as a word of its own (case ignored): not
// inside a longer word of letters, digits and '_'.
bool holdsWord(const std::string& text, const std::string& value) {
    const std::string t = lower(text), v = lower(value);
    // Takes bytes from 0x80 up as part of a word, so a value that touches a non-ASCII letter in
    // UTF-8 counts as part of a longer word.
    auto word = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               static_cast<unsigned char>(c) >= 0x80;
    };
    // A hit inside a longer word does not end the search, which goes on one byte further. For
    // "pc1" in "xpc1 PC1" the hit at 1 fails because of the x before it, and the one at 5 stands
    // alone and counts.
    for (size_t at = t.find(v); at != std::string::npos; at = t.find(v, at + 1)) {
        bool before = at > 0 && word(t[at - 1]),
             after = at + v.size() < t.size() && word(t[at + v.size()]);
        if (!before && !after) return true;
    }
    return false;
}

// The files of a zip as the receiver's unzip gives them.
std::map<std::wstring, std::string> unpacked(const std::wstring& zip, const std::wstring& into) {
    // The folder should be a new one for each call: unzip asks before it overwrites a file, and
    // files of an earlier archive would be mixed in with the result.
    support::makeFolders(into);
    EXPECT_EQ(support::hostAnswer("unzip -q '" + support::hostPath(zip) + "' -d '" +
                                  support::hostPath(into) + "/files'"),
              "status 0\n");
    std::map<std::wstring, std::string> files;
    // The digests are not used. The walk serves to list the names, which become the keys, relative
    // to the unpacked folder.
    for (auto& [name, digest] : support::treeDigest(into + L"\\files")) {
        std::string bytes;
        support::readFile(into + L"\\files\\" + name, &bytes);
        files[name] = bytes;
    }
    return files;
}

// What the closing line of --mask names: the masked archive.
struct Closing {
    std::wstring archive;
    std::string size, sha256, leftOut;
};
// Takes the last line apart from both ends, as its middle parts are free text. An example is
// "Masked: ...; left out (not text): tool.bin, late.bin; masked archive: C:\r\m.zip, 812 bytes,
// SHA-256 ...", which gives leftOut "tool.bin, late.bin", archive "C:\r\m.zip" and size "812". A
// line of another form gives nullopt, so that the caller can show the whole output.
std::optional<Closing> closingLine(const std::string& out) {
    auto lines = support::splitLines(out);
    if (lines.empty()) return std::nullopt;
    // When the split leaves an empty piece after the final line end, the line wanted is the one
    // before it.
    std::string last =
        lines.back().empty() && lines.size() > 1 ? lines[lines.size() - 2] : lines.back();
    if (!last.empty() && last.back() == '\r') last.pop_back();
    size_t left = last.find("; left out (not text): "), at = last.find("; masked archive: ");
    size_t bytes = last.rfind(" bytes, SHA-256 ");
    if (last.rfind("Masked: ", 0) != 0 || left == std::string::npos || at == std::string::npos ||
        bytes == std::string::npos)
        return std::nullopt;
    // Searched backwards from " bytes", since a path may hold ", " itself while the number cannot.
    // The last one before the size is therefore the right one.
    size_t comma = last.rfind(", ", bytes);
    Closing c;
    // The numbers added here and below are the lengths of the markers: 23 for "; left out (not
    // text): ", 18 for "; masked archive: ", 2 for ", " and 16 for " bytes, SHA-256 ".
    c.leftOut = last.substr(left + 23, at - left - 23);
    c.archive = wide(last.substr(at + 18, comma - at - 18));
    c.size = last.substr(comma + 2, bytes - comma - 2);
    c.sha256 = last.substr(bytes + 16);
    return c;
}

// The stand-in the map gives a value of a kind (its key, as the map keeps it).
std::string standInOf(const std::string& map, const std::string& kind, const std::string& key) {
    for (const std::string& line : support::splitLines(map)) {
        std::string l = line;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        // The tab belongs to the comparison, so a kind is not taken for a longer one that begins
        // the same way. Comment lines drop out here as well.
        if (l.rfind(kind + "\t", 0) != 0) continue;
        size_t a = l.find('\t'), b = l.find('\t', a + 1), c = l.find('\t', b + 1);
        // A backslash is written twice there.
        auto unescaped = [](std::string field) {
            // Drops one backslash of each pair and goes on behind the one kept. Four in a row thus
            // become two, where starting again at the same place would shrink them to one. Profile
            // paths need this to match.
            for (size_t at = field.find("\\\\"); at != std::string::npos;
                 at = field.find("\\\\", at + 1))
                field.erase(at, 1);
            return field;
        };
        // With no third tab c is npos, and the length is then so large that the key runs to the
        // end of the line.
        if (unescaped(l.substr(b + 1, c - b - 1)) == key)
            return unescaped(l.substr(a + 1, b - a - 1));
    }
    return "<none>";
}

const char kMapName[] = "XEMB Mask Map";

// A computer's stand-in: "host" and eight random letters and digits.
bool randomHost(const std::string& standIn) {
    return standIn.size() == 12 && standIn.rfind("host", 0) == 0 &&
           standIn.find_first_not_of("abcdefghijkmnpqrstuvwxyz23456789", 4) == std::string::npos;
}

// The stand-in of the first computer in a map, or "<none>".
std::string computerStandIn(const std::string& map) {
    for (const std::string& line : support::splitLines(map))
        if (line.rfind("computer\t", 0) == 0) return line.substr(9, line.find('\t', 9) - 9);
    return "<none>";
}

}  // namespace

// The run's own logs, two of them laid before it: every value of each kind
// in both, and a word the person lists.
class Masking : public ::testing::Test {
public:
    void SetUp() override {
        // The two servers run from the installation, so it has to be laid out before they start.
        // Their handles are kept for the whole test.
        install.layOut();
        install.tarnixLeavesLogsIn(install.appData());
        for (auto* server : {L"\\Varrow.exe", L"\\OstrelQuorrinHelper.exe"})
            servers.push_back(support::start(q(install.appSupport() + server)));
    }
    void TearDown() override {
        // The server handles are given up before the installation that the servers were started
        // from is cleaned.
        servers.clear();
        install.clean();
    }
    support::Installation install;
    std::vector<win32::KernelObject> servers;
};

TEST_F(Masking, AWholeRunsArchiveMaskedHoldsNoneOfItsNames) {
    const Names n;
    ASSERT_FALSE(n.netbios.empty() || n.dns.empty() || n.user.empty() || n.profile.empty() ||
                 n.sid.empty());
    const std::vector<std::pair<std::string, std::string>> values = {
        {"computer", n.netbios},
        {"computer", n.dns},
        {"user", n.user},
        {"profile", n.profile},
        {"ipv4", "10.20.30.40"},
        {"ipv6", "fe80::1c2b:3a4d"},
        {"mac", "00:1A:2B:3C:4D:5E"},
        {"mac", "00-1A-2B-3C-4D-5E"},
        {"email", "alice.smith@mail.example.org"},
        {"keyword", "Kestrel"}};
    auto log = [&](const std::string& day) {
        std::string text;
        for (auto& [kind, value] : values)
            text += "2026-12-" + day + "T10:00:00.000\t4242\tOstrelTandrel\tsync\t5\t" + kind +
                    " " + value + " seen\n";
        return text + "opened " + n.profile + "\\AppData\\Roaming\\Ostrel on " + n.dns + "\n";
    };
    support::makeFolders(install.appData() + L"\\Logs");
    ASSERT_TRUE(support::writeFile(install.appData() + L"\\Logs\\ketu.2026-12-18.log", log("18")));
    ASSERT_TRUE(support::writeFile(install.appData() + L"\\Logs\\ketu.2026-12-19.log", log("19")));
    const std::wstring results = install.root() + L"\\results";
    support::makeFolders(results);
    auto run = support::run(
        q(install.launcher()) + L" dev42 T1 " + q(results) + L" " + q(install.appData()),
        install.root());
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    const auto before = support::treeDigest(results);
    const std::wstring keywords = install.root() + L"\\keywords.txt";
    ASSERT_TRUE(support::writeFile(keywords, "kestrel\n"));

    auto mask = support::run(
        q(install.launcher()) + L" --mask " + q(results) + L" --keywords " + q(keywords),
        install.root());
    ASSERT_EQ(mask.exitCode, 0u) << mask.out << mask.err;
    EXPECT_EQ(mask.err, "");
    auto closing = closingLine(mask.out);
    ASSERT_TRUE(closing) << mask.out;
    EXPECT_EQ(support::splitLines(mask.out)[0],
              "The map of the originals to their stand-ins stays here; never send it: " +
                  utf8(results) + "\\" + kMapName + "\r");
    EXPECT_EQ(closing->leftOut, "none");
    // The masked archive beside the run's, its size and SHA-256 as named.
    EXPECT_EQ(win32::folderOf(closing->archive), results);
    std::string zip, sums;
    ASSERT_TRUE(support::readFile(closing->archive, &zip));
    EXPECT_EQ(closing->size, std::to_string(zip.size()));
    ASSERT_TRUE(support::readFile(closing->archive + L".sha256", &sums));
    EXPECT_EQ(sums, closing->sha256 + "  " + utf8(win32::fileNameOf(closing->archive)) + "\n");
    // Named by the computer's stand-in, as the map keeps it.
    std::string map;
    ASSERT_TRUE(support::readFile(results + L"\\" + wide(kMapName), &map));
    const std::string zipName = utf8(win32::fileNameOf(closing->archive));
    const std::string machine = standInOf(map, "computer", lower(n.dns));
    EXPECT_TRUE(randomHost(machine)) << machine;
    EXPECT_EQ(zipName.rfind("Dorvex-T1-" + machine + "-", 0), 0u) << zipName;
    EXPECT_EQ(zipName.substr(zipName.size() - 11), "-masked.zip");
    EXPECT_FALSE(holdsWord(zipName, n.netbios));

    // The run's files and archive as they were; the map beside them.
    auto after = support::treeDigest(results);
    after.erase(win32::fileNameOf(closing->archive));
    after.erase(win32::fileNameOf(closing->archive) + L".sha256");
    after.erase(wide(kMapName));
    EXPECT_EQ(after, before);

    // Unpacked: none of the values, in names or bytes; each value's stand-in
    // in both logs; no map.
    const auto files = unpacked(closing->archive, install.root() + L"\\unpacked");
    EXPECT_EQ(files.size(), before.size() - 2);  // the run's archive and its .sha256 are not in it
    EXPECT_EQ(files.count(wide(kMapName)), 0u);
    for (auto& [name, bytes] : files)
        for (auto& [kind, value] : values) {
            EXPECT_FALSE(holdsWord(bytes, value)) << utf8(name) << " holds " << value;
            EXPECT_FALSE(holdsWord(utf8(name), value)) << utf8(name);
        }
    ASSERT_EQ(files.count(L"ketu.2026-12-18.log"), 1u);
    ASSERT_EQ(files.count(L"ketu.2026-12-19.log"), 1u);
    const std::string first = files.at(L"ketu.2026-12-18.log");
    std::string second = files.at(L"ketu.2026-12-19.log");
    for (size_t at = second.find("2026-12-19"); at != std::string::npos;
         at = second.find("2026-12-19", at))
        second.replace(at, 10, "2026-12-18");
    EXPECT_EQ(first, second);  // the same stand-ins in both
    for (auto [kind, key] :
         std::vector<std::pair<std::string, std::string>>{{"computer", lower(n.dns)},
                                                          {"user", lower(n.user)},
                                                          {"profile", lower(n.profile)},
                                                          {"ipv4", "10.20.30.40"},
                                                          {"ipv6", "fe80::1c2b:3a4d"},
                                                          {"mac", "001a2b3c4d5e"},
                                                          {"email", "alice.smith@mail.example.org"},
                                                          {"keyword", "kestrel"}}) {
        const std::string standIn = standInOf(map, kind, key);
        EXPECT_NE(standIn, "<none>") << kind << " " << key << "\n" << map;
        EXPECT_NE(first.find(kind + " " + standIn + " seen"), std::string::npos) << first;
    }
    EXPECT_NE(first.find("mac 02-00-5d-00-00-01 seen"), std::string::npos) << first;
    // The masked manifest: masked, and what it masked.
    const std::string masked = files.at(L"XEMB Run");
    auto parsed = manifest::parse(masked);
    ASSERT_TRUE(parsed) << masked;
    ASSERT_TRUE(parsed->fact("Masked")) << masked;
    EXPECT_EQ(parsed->fact("Masked")->rfind("yes: computer name ", 0), 0u);
    EXPECT_EQ(parsed->fact("User"), standInOf(map, "user", lower(n.user)));
    // Every entry but the manifest and its checksum is a file it lists.
    EXPECT_EQ(parsed->files.size(), files.size() - 2);
    ASSERT_EQ(files.count(L"XEMB Run.sha256"), 1u);
    EXPECT_EQ(files.at(L"XEMB Run.sha256").substr(64), "  XEMB Run\n");

    // --check: the masked archive agrees with its manifest, and the results
    // folder still with the run's.
    for (const std::wstring& what : {closing->archive, results}) {
        auto check = support::run(q(install.launcher()) + L" --check " + q(what), install.root());
        EXPECT_EQ(check.exitCode, 0u) << check.out << check.err;
        EXPECT_NE(check.out.find(": all "), std::string::npos) << check.out;
    }

    // A second masking: the same stand-ins, the same files, the same map.
    auto again = support::run(
        q(install.launcher()) + L" --mask " + q(results) + L" --keywords " + q(keywords),
        install.root());
    ASSERT_EQ(again.exitCode, 0u) << again.out << again.err;
    EXPECT_EQ(unpacked(closing->archive, install.root() + L"\\unpacked again"), files);
    std::string mapAgain;
    support::readFile(results + L"\\" + wide(kMapName), &mapAgain);
    EXPECT_EQ(mapAgain, map);
}

// The leak corpus spelled with this machine's own names, in the logs of a
// whole run: the run records them, and every planted form in every
// encoding is masked in the archive --mask makes of its results.
TEST_F(Masking, TheLeakCorpusOfThisMachinesNamesInARealRun) {
    const Names n;
    mask::Identity id;
    id.computers = {n.netbios, n.dns};
    id.user = n.user;
    id.sid = n.sid;
    id.profiles = {n.profile};
    const std::vector<corpus::Secret> secrets = corpus::secretsOf(id);
    const std::vector<std::string> words = corpus::wordsOf(id);
    ASSERT_EQ(secrets.size(), 4u);
    support::makeFolders(install.appData() + L"\\Logs");
    int day = 0;
    for (const auto& [name, e] : corpus::kEncodings) {
        std::string bytes = corpus::markOf(e);
        for (const corpus::Row& row : corpus::rows(secrets))
            if (auto line = corpus::lineIn(row.line, e)) bytes += *line;
        ASSERT_TRUE(support::writeFile(
            install.appData() + L"\\Logs\\ketu.2026-12-0" + std::to_wstring(++day) + L".log",
            bytes));
    }
    const std::wstring results = install.root() + L"\\results";
    support::makeFolders(results);
    auto run = support::run(
        q(install.launcher()) + L" dev42 T1 " + q(results) + L" " + q(install.appData()),
        install.root());
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
    std::string manifestText;
    ASSERT_TRUE(support::readFile(results + L"\\XEMB Run", &manifestText));
    EXPECT_NE(manifestText.find("\nIdentity user: " + n.user + "\n"), std::string::npos)
        << manifestText;
    auto mask = support::run(q(install.launcher()) + L" --mask " + q(results), install.root());
    ASSERT_EQ(mask.exitCode, 0u) << mask.out << mask.err;
    auto closing = closingLine(mask.out);
    ASSERT_TRUE(closing) << mask.out;
    EXPECT_EQ(closing->leftOut, "none");
    auto files = unpacked(closing->archive, install.root() + L"\\unpacked");
    size_t rows = 0;
    std::vector<std::string> leaks;
    day = 0;
    for (const auto& [name, e] : corpus::kEncodings) {
        const std::wstring file = L"ketu.2026-12-0" + std::to_wstring(++day) + L".log";
        ASSERT_EQ(files.count(file), 1u) << name;
        std::string text = corpus::decoded(files[file], e);
        text.erase(0, corpus::decoded(corpus::markOf(e), e).size());
        const std::vector<std::string> lines = support::splitLines(text);
        size_t k = 0;
        for (const corpus::Row& row : corpus::rows(secrets)) {
            if (!corpus::lineIn(row.line, e)) continue;
            ++rows;
            ASSERT_LT(k, lines.size()) << name;
            std::string leak = corpus::leakIn(lines[k++], row.planted, words);
            if (!leak.empty()) leaks.push_back(row.name + " " + name + ": " + leak);
        }
        EXPECT_EQ(k, lines.size()) << name;
    }
    EXPECT_GT(rows, 3000u);
    std::string named;
    for (size_t k = 0; k < leaks.size() && k < 50; ++k) named += leaks[k] + "\n";
    EXPECT_EQ(leaks.size(), 0u) << "of " << rows << " rows:\n" << named;
    // Nor any of the names, as a word, in any file or name of the archive.
    for (auto& [name, bytes] : files)
        for (const std::string& value : {n.netbios, n.dns, n.user, n.sid, n.profile}) {
            EXPECT_FALSE(holdsWord(bytes, value)) << utf8(name) << " holds " << value;
            EXPECT_FALSE(holdsWord(utf8(name), value)) << utf8(name);
        }
}

namespace {

// ------------------------------------------------------------ the cases
// Each row, MaskCases.<group>/<row>, lays a run's files in a results folder
// of its own, lets the launcher (with a Dorvex_main.dll that writes their
// manifest) pack the run's archive, arranges its case and runs --mask.

struct Case : public ::testing::Test {
    void SetUp() override {
        work = support::testFolder(L"masking");
        results = work + L"\\results";
        support::makeFolders(results);
        folder = work + L"\\launcher";
        support::makeFolders(folder);
        const std::wstring bin = support::binFolder();
        ASSERT_TRUE(support::copyFile(bin + L"\\Dorvex.exe", folder + L"\\Dorvex.exe"));
        for (const wchar_t* f : {DORVEX_RUNTIME_NAMES})
            ASSERT_TRUE(support::copyFile(bin + L"\\" + f, folder + L"\\" + f));
        ASSERT_TRUE(support::copyFile(bin + L"\\..\\fixtures\\manifest_main\\Dorvex_main.dll",
                                      folder + L"\\Dorvex_main.dll"));
        program = folder + L"\\Dorvex.exe";
        p = utf8(program);
    }
    void TearDown() override {
        for (auto& undo : cleanups) undo();
        support::removeTree(work);
    }

    // The run: its files, their manifest and the run's archive.
    void layOut(const std::vector<std::pair<std::wstring, std::string>>& files,
                const std::string& identity = "") {
        for (auto& [name, bytes] : files)
            ASSERT_TRUE(support::writeFile(results + L"\\" + name, bytes));
        auto digest = support::treeDigest(results);
        // The computer and user of the identity given, as a run there names them.
        auto recorded = [&](const std::string& what, const std::string& otherwise) {
            const std::string key = std::string("\n") + manifest::kIdentityPrefix + what + ": ";
            const size_t at = ("\n" + identity).find(key);
            return at == std::string::npos
                       ? otherwise
                       : identity.substr(at + key.size() - 1,
                                         identity.find('\n', at) - (at + key.size() - 1));
        };
        std::string text = "Dorvex: test\nStarted: @STARTED@ (local time UTC+00:00)\nComputer: " +
                           recorded(manifest::kIdentityComputer, Names().dns) +
                           "\nUser: " + recorded(manifest::kIdentityUser, Names().user) + "\n" +
                           identity + "Outcome: completed\nResult: 0\n";
        for (auto& [name, bytes] : files)
            text += manifest::fileLines(utf8(name), bytes.size(), digest.at(name));
        const std::wstring templateFile = work + L"\\manifest template";
        ASSERT_TRUE(support::writeFile(templateFile, text));
        support::ScopedEnvironment manifestVariable(L"DORVEX_FIXTURE_MANIFEST",
                                                    templateFile.c_str());
        support::ScopedEnvironment resultVariable(L"DORVEX_FIXTURE_RESULT", L"0");
        auto r = support::run(q(program) + L" dev T1 " + q(results) + L" C:\\", work);
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        WIN32_FIND_DATAW found;
        win32::Find find(FindFirstFileW((results + L"\\Dorvex-*.zip").c_str(), &found));
        ASSERT_TRUE(find);
        archive = results + L"\\" + found.cFileName;
    }
    support::Run mask(const std::wstring& target, const std::wstring& more = L"") {
        return support::run(q(program) + L" --mask " + q(target) + more, work);
    }
    // The masked archive's files, from the closing line of `r`.
    std::map<std::wstring, std::string> maskedFiles(const support::Run& r) {
        auto c = closingLine(r.out);
        EXPECT_TRUE(c) << r.out;
        if (!c) return {};
        auto check = support::run(q(program) + L" --check " + q(c->archive), work);
        EXPECT_EQ(check.exitCode, 0u) << check.out;
        return unpacked(c->archive, work + L"\\unpacked" + std::to_wstring(++unpackings));
    }

    std::wstring work, results, folder, program, archive;
    std::string p;
    int unpackings = 0;
    std::vector<std::function<void()>> cleanups;  // what Wine cannot remove (a link of the host)
};

struct Row {
    std::string name;  // a C identifier
    std::vector<std::pair<std::wstring, std::string>> files;  // the run's
    std::string identity = "";  // the manifest's identity lines, when not this machine's
    std::function<void(Case&)> arrange = nullptr;  // after the run, before --mask
    // Has no check for being empty in runRow, so every row must set it. An empty function would
    // throw when called.
    std::function<std::wstring(Case&)> arguments;  // after Dorvex.exe
    DWORD exitCode = 0;
    // Gives the line without its ending, as runRow adds "; nothing was written." and the line end.
    // Setting it also turns on the check that the folder is unchanged, and exitCode has to be set
    // beside it.
    std::function<std::string(Case&)> err = nullptr;  // a refusal: its line; else none
    std::function<void(Case&, const support::Run&)> check = nullptr;
};

void runRow(Case& c, const Row& row) {
    ASSERT_NO_FATAL_FAILURE(c.layOut(row.files, row.identity));
    if (row.arrange) row.arrange(c);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    const auto before = support::treeDigest(c.results);
    auto r = support::run(q(c.program) + L" " + row.arguments(c), c.work);
    EXPECT_EQ(r.exitCode, row.exitCode) << r.out << r.err;
    if (row.err) {
        // Refused: said why, and nothing written.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, row.err(c) + "; nothing was written.\r\n");
        EXPECT_EQ(support::treeDigest(c.results), before);
    } else {
        EXPECT_EQ(r.err, "");
    }
    if (row.check) row.check(c, r);
}

// Returns a bool so that the constants below can be initialized with it, which registers the rows
// before main runs.
bool group(const char* name, std::vector<Row> rows) {
    return support::registerRows<Case, Row, runRow>("MaskCases", name, rows);
}

// Work that lasts: 1,500 logs of a line and one of 2 MiB of digits (no
// value to mask), the last one `big.log`.
std::vector<std::pair<std::wstring, std::string>> manyLogs() {
    std::vector<std::pair<std::wstring, std::string>> files;
    for (int i = 0; i < 1500; ++i)
        files.push_back(
            {L"ketu." + std::to_wstring(i) + L".log", "record " + std::to_string(i) + "\n"});
    std::string big;
    uint32_t x = 4242;
    while (big.size() < (2u << 20)) {
        x = x * 1103515245u + 12345u;
        big += std::to_string(x >> 16) + ((x >> 8) % 16 ? " " : "\n");
    }
    files.push_back({L"big.log", big});
    return files;
}

std::function<std::wstring(Case&)> ofTheFolder(const std::wstring& more = L"") {
    return [more](Case& c) { return L"--mask " + q(c.results) + more; };
}
std::function<std::wstring(Case&)> withKeywords(const std::string& words) {
    return [words](Case& c) {
        EXPECT_TRUE(support::writeFile(c.work + L"\\words.txt", words));
        return L"--mask " + q(c.results) + L" --keywords " + q(c.work + L"\\words.txt");
    };
}
// The masked log "a.log" is `want`.
std::function<void(Case&, const support::Run&)> maskedLog(const std::string& want) {
    return [want](Case& c, const support::Run& r) { EXPECT_EQ(c.maskedFiles(r)[L"a.log"], want); };
}
// The refusal of a --mask of the results folder, for `reason`.
std::function<std::string(Case&)> refused(std::string reason) {
    return [reason](Case& c) { return c.p + ": --mask: " + utf8(c.results) + ": " + reason; };
}
// The run's manifest changed by `edit` before --mask.
std::function<void(Case&)> manifestEdited(std::function<void(std::string&)> edit) {
    return [edit](Case& c) {
        std::string text;
        ASSERT_TRUE(support::readFile(c.results + L"\\XEMB Run", &text));
        edit(text);
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_TRUE(support::writeFile(c.results + L"\\XEMB Run", text));
    };
}

// ASCII text in UTF-16LE, as a program writes it that gives no mark.
std::string utf16leWithoutMark(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}

// The results folder mounted read-only onto itself (unmounted by the
// row's check); a row that cannot mount is skipped.
void readOnly(Case& c) {
    const std::wstring at = support::wide(support::hostPath(c.results));
    if (!support::onHost(L"Z:\\bin\\mount --bind \"" + at + L"\" \"" + at + L"\""))
        GTEST_SKIP() << "cannot mount the results folder read-only here (mount needs root)";
    ASSERT_TRUE(support::onHost(L"Z:\\bin\\mount -o remount,ro,bind \"" + at + L"\""));
}

// The leak corpus as a run's logs: one log per encoding, a row a line.
std::vector<std::pair<std::wstring, std::string>> corpusLogs() {
    std::vector<std::pair<std::wstring, std::string>> files;
    for (const auto& [name, e] : corpus::kEncodings) {
        std::string bytes = corpus::markOf(e);
        for (const corpus::Row& row : corpus::rows())
            if (auto line = corpus::lineIn(row.line, e)) bytes += *line;
        files.push_back({L"corpus." + wide(name) + L".log", bytes});
    }
    return files;
}

// A machine's identity as a run's manifest records it.
std::string identityLines(const mask::Identity& id) {
    std::string text;
    auto line = [&](const char* what, const std::string& value) {
        if (!value.empty())
            text += std::string(manifest::kIdentityPrefix) + what + ": " + value + "\n";
    };
    for (const std::string& c : id.computers) line(manifest::kIdentityComputer, c);
    line(manifest::kIdentityDnsDomain, id.dnsDomain);
    line(manifest::kIdentityNetbiosDomain, id.netbiosDomain);
    line(manifest::kIdentityUser, id.user);
    line(manifest::kIdentitySid, id.sid);
    for (const std::string& p : id.profiles) line(manifest::kIdentityProfile, p);
    for (const std::string& a : id.ipv4) line(manifest::kIdentityIpv4, a);
    for (const std::string& a : id.ipv6) line(manifest::kIdentityIpv6, a);
    for (const std::string& a : id.macs) line(manifest::kIdentityMac, a);
    return text;
}

// Each masked corpus log holds every row's line, with nothing left of
// what was planted in it; the masked manifest names none of the machine's
// names either.
void checkCorpusMasked(Case& c, const support::Run& r) {
    auto files = c.maskedFiles(r);
    size_t rows = 0;
    std::vector<std::string> leaks;
    for (const auto& [name, e] : corpus::kEncodings) {
        const std::wstring file = L"corpus." + wide(name) + L".log";
        ASSERT_EQ(files.count(file), 1u) << name;
        std::string text = corpus::decoded(files[file], e);
        const std::string mark = corpus::decoded(corpus::markOf(e), e);
        ASSERT_EQ(text.rfind(mark, 0), 0u) << name;
        text.erase(0, mark.size());
        std::vector<std::string> lines = support::splitLines(text);
        size_t k = 0;
        for (const corpus::Row& row : corpus::rows()) {
            if (!corpus::lineIn(row.line, e)) continue;
            ++rows;
            ASSERT_LT(k, lines.size()) << name;
            std::string leak = corpus::leakIn(lines[k++], row.planted);
            if (!leak.empty()) leaks.push_back(row.name + " " + name + ": " + leak);
        }
        EXPECT_EQ(k, lines.size()) << name;
    }
    EXPECT_GT(rows, 10000u);
    std::string named;
    for (size_t k = 0; k < leaks.size() && k < 50; ++k) named += leaks[k] + "\n";
    EXPECT_EQ(leaks.size(), 0u) << "of " << rows << " rows:\n" << named;
    // The masked files' SHA-256 digests change with the machine's random
    // stand-in, and "fdab" turns up inside one now and then: a digest is
    // ours and names nothing, so the digests go before the search.
    const std::string m =
        std::regex_replace(files[L"XEMB Run"], std::regex("[0-9a-f]{64}"), "<sha256>");
    for (const char* name : {"orionws7", "fabrikam", "j\xc3\xb6rg", "1004336348", "10.20.30.40",
                             "fdab", "1a-2b", "jrg~1"})
        EXPECT_EQ(corpus::plainFolded(m).find(corpus::plainFolded(name)), std::string::npos)
            << name << "\n"
            << m;
    std::string map;
    ASSERT_TRUE(support::readFile(c.results + L"\\" + wide(kMapName), &map));
    const std::string machine = computerStandIn(map);
    EXPECT_TRUE(randomHost(machine)) << map;
    EXPECT_NE(m.find("\nIdentity computer: " + machine + "\n"), std::string::npos) << m;
}

// A log with an e-mail address across the launcher's 64 KB reads, and
// across zlib's.
std::string longLog() {
    // The space after the 65529 letters is at offset 65529 and the address starts at 65530. The
    // first 65536 bytes thus end with "bob@ex", and "ample.org" comes with the next read. The
    // 70000 letters after it put the IPv4 address beyond the second 64 KB, at offset 135547.
    std::string text(65536 - 7, 'x');
    text += " bob@example.org ";
    text += std::string(70000, 'y') + " 10.1.1.1\n";
    return text;
}

[[maybe_unused]] const bool kKeywords = group(
    "TheKeywordsFile",
    {
        Row{.name = "empty",
            .files = {{L"a.log", "Kestrel at 10.0.0.1\n"}},
            .arguments = withKeywords(""),
            .check = maskedLog("Kestrel at 192.0.2.1\n")},
        Row{.name = "missing",
            .files = {{L"a.log", "Kestrel\n"}},
            .arguments =
                [](Case& c) {
                    return L"--mask " + q(c.results) + L" --keywords " + q(c.work + L"\\none.txt");
                },
            .exitCode = 1,
            .err =
                [](Case& c) {
                    // The reason is the system's own text for the error code, so it is fetched
                    // with win32::errorText instead of being written out.
                    return c.p + ": --mask: " + utf8(c.results) +
                           ": cannot read the keywords file " + utf8(c.work) +
                           "\\none.txt: " + win32::errorText(ERROR_FILE_NOT_FOUND);
                }},
        Row{.name = "a_word_with_non_ASCII_letters_and_blank_lines",
            .files = {{L"a.log", "M\xc3\x9cLLER, M\xc3\xbcller and M\xc3\xbcllers of Acme\n"}},
            .arguments = withKeywords("\xEF\xBB\xBFm\xc3\xbcller\r\n\r\n  acme  \n"),
            .check = maskedLog("keyword0, keyword0 and M\xc3\xbcllers of keyword1\n")},
        Row{.name = "its_name_left_out",
            .files = {{L"a.log", "x\n"}},
            .arguments = [](Case& c) { return L"--mask " + q(c.results) + L" --keywords"; },
            .exitCode = 1,
            .err =
                [](Case& c) {
                    return c.p + ": --mask: --keywords needs the name of a keywords file";
                }},
        Row{.name = "not_UTF_8",
            .files = {{L"a.log", "x\n"}},
            .arguments = withKeywords("M\xfcller\n"),
            .exitCode = 1,
            .err =
                [](Case& c) {
                    // The byte 0xFC before an "l" cannot occur in UTF-8. The whole file is
                    // refused, not just that word.
                    return c.p + ": --mask: " + utf8(c.results) +
                           ": cannot read the keywords file " + utf8(c.work) +
                           "\\words.txt: it is not UTF-8";
                }},
    });

// The leak corpus in a run of another machine than this one (a user
// "j\xc3\xb6rg" on ORIONWS7 in corp.fabrikam.net): its manifest's identity
// is what is masked, in every form, place and encoding of the table.
[[maybe_unused]] const bool kCorpus =
    group("TheLeakCorpus", {
                               Row{.name = "from_another_machine",
                                   .files = corpusLogs(),
                                   .identity = identityLines(corpus::orion()),
                                   .arguments = withKeywords("Kestrel\n(x)\n"),
                                   .check = checkCorpusMasked},
                           });

// An earlier masking's map that gives this machine's computer `standIn`.
std::function<void(Case&)> anEarlierMapNamingTheComputer(const std::string& standIn) {
    return [standIn](Case& c) {
        const std::string netbios = Names().netbios;
        ASSERT_TRUE(support::writeFile(
            c.results + L"\\" + wide(kMapName),
            "computer\t" + standIn + "\t" + lower(netbios) + "\t" + netbios + "\n"));
    };
}

// A second machine, another user's.
mask::Identity kestrel() {
    mask::Identity id;
    id.computers = {"KESTRELPC", "kestrelpc.north.example.net"};
    id.dnsDomain = "north.example.net";
    id.user = "anna";
    return id;
}

// A run's files on a machine: its sync library's version, and a log that
// names the machine and its user.
std::vector<std::pair<std::wstring, std::string>> machineFiles(const mask::Identity& id,
                                                               const std::string& version) {
    return {{L"XEMB Versions", "Brindel.dll " + version + "\n"},
            {L"XEMB Time Zones", "Bias 0\n"},
            {L"a.log", "sync on " + id.computers[0] + " by " + id.user + "\n"}};
}

// The masked archives of several machines, each masked in its own results
// folder, sent to one receiver: each named by a random stand-in of its own
// that its map keeps, none naming a machine or user, and --compare tells
// them apart. The same machine in another results folder (a map of its
// own) gets a new stand-in; its folder masked again keeps the map's.
void checkMachinesApart(Case& c, const support::Run& first) {
    struct Masked {
        std::wstring archive;
        std::string machine, log;
    };
    std::vector<Masked> masked;
    auto take = [&](const support::Run& r, const mask::Identity& id) {
        auto closing = closingLine(r.out);
        ASSERT_TRUE(closing) << r.out << r.err;
        std::string map;
        ASSERT_TRUE(support::readFile(c.results + L"\\" + wide(kMapName), &map));
        const std::string machine = standInOf(map, "computer", lower(id.computers[0]));
        EXPECT_TRUE(randomHost(machine)) << map;
        const std::string name = utf8(win32::fileNameOf(closing->archive));
        EXPECT_EQ(name.rfind("Dorvex-T1-" + machine + "-", 0), 0u) << name;
        auto files = c.maskedFiles(r);
        for (auto& [file, bytes] : files)
            for (const mask::Identity& other : {corpus::orion(), kestrel()})
                for (const std::string& value : {other.computers[0], other.user}) {
                    EXPECT_FALSE(holdsWord(bytes, value)) << utf8(file) << " holds " << value;
                    EXPECT_FALSE(holdsWord(utf8(file) + " " + name, value)) << name;
                }
        EXPECT_NE(files[L"XEMB Run"].find("\nIdentity computer: " + machine + "\n"),
                  std::string::npos)
            << files[L"XEMB Run"];
        masked.push_back({closing->archive, machine, files[L"a.log"]});
    };
    ASSERT_NO_FATAL_FAILURE(take(first, corpus::orion()));
    // Another machine, and the first again, each in a results folder of its own.
    int folders = 1;
    for (auto [id, version] : {std::pair{kestrel(), "7.3.0.13"}, {corpus::orion(), "7.3.0.12"}}) {
        c.results = c.work + L"\\results" + std::to_wstring(++folders);
        support::makeFolders(c.results);
        ASSERT_NO_FATAL_FAILURE(c.layOut(machineFiles(id, version), identityLines(id)));
        ASSERT_NO_FATAL_FAILURE(take(c.mask(c.results), id));
    }
    ASSERT_EQ(masked.size(), 3u);
    EXPECT_NE(masked[0].machine, masked[1].machine);
    EXPECT_NE(masked[0].machine, masked[2].machine);  // a new map: a new stand-in
    EXPECT_EQ(masked[0].log, "sync on " + masked[0].machine + " by user0\n");
    EXPECT_EQ(masked[1].log, "sync on " + masked[1].machine + " by user0\n");
    // Its folder masked again: the stand-in its map holds, the same archive.
    auto again = c.mask(c.results);
    ASSERT_NO_FATAL_FAILURE(take(again, corpus::orion()));
    EXPECT_EQ(masked[3].machine, masked[2].machine);
    EXPECT_EQ(masked[3].archive, masked[2].archive);

    // At the receiver's, side by side, and compared.
    const std::wstring receiver = c.work + L"\\receiver";
    support::makeFolders(receiver);
    std::vector<std::wstring> there;
    for (size_t k = 0; k < 2; ++k) {
        there.push_back(receiver + L"\\" + win32::fileNameOf(masked[k].archive));
        ASSERT_TRUE(support::copyFile(masked[k].archive, there.back()));
    }
    EXPECT_NE(there[0], there[1]);
    auto compared =
        support::run(q(c.program) + L" --compare " + q(there[0]) + L" " + q(there[1]), c.work);
    EXPECT_EQ(compared.exitCode, 1u) << compared.out << compared.err;
    EXPECT_EQ(compared.out, "version changed: Brindel.dll 7.3.0.12 -> 7.3.0.13\r\n");
    EXPECT_EQ(compared.err, "");
}

[[maybe_unused]] const bool kMachines = group(
    "TheMachine",
    {
        Row{.name = "several_machines_stay_apart",
            .files = machineFiles(corpus::orion(), "7.3.0.12"),
            .identity = identityLines(corpus::orion()),
            .arguments = ofTheFolder(),
            .check = checkMachinesApart},
        // A results folder whose archive is gone: the masked
        // archive is named as the run names one, by the
        // computer's stand-in.
        Row{.name = "without_the_runs_archive",
            .files = {{L"a.log", "peer 10.0.0.1\n"}},
            .arrange =
                [](Case& c) {
                    ASSERT_TRUE(DeleteFileW(c.archive.c_str()));
                    DeleteFileW((c.archive + L".sha256").c_str());
                },
            .arguments = ofTheFolder(),
            .check =
                [](Case& c, const support::Run& r) {
                    auto closing = closingLine(r.out);
                    ASSERT_TRUE(closing) << r.out;
                    std::string map;
                    ASSERT_TRUE(support::readFile(c.results + L"\\" + wide(kMapName), &map));
                    const std::string name = utf8(win32::fileNameOf(closing->archive));
                    EXPECT_TRUE(randomHost(computerStandIn(map))) << map;
                    EXPECT_EQ(name.rfind("Dorvex-" + computerStandIn(map) + "-", 0), 0u) << name;
                    EXPECT_EQ(c.maskedFiles(r)[L"a.log"], "peer 192.0.2.1\n");
                }},
    });

[[maybe_unused]] const bool kFiles =
    group("TheRunsFiles",
          {
              // A listed file replaced by a link of the host to the same bytes
              // outside the folder (Wine lists it as a plain file): no file of
              // the run's, so not masked.
              Row{.name = "a_listed_file_that_is_a_link",
                  .files = {{L"a.log", "peer 10.0.0.1\n"}, {L"b.log", "alice@example.org\n"}},
                  .arrange =
                      [](Case& c) {
                          const std::wstring log = c.results + L"\\b.log",
                                             elsewhere = c.work + L"\\elsewhere.log";
                          ASSERT_TRUE(support::writeFile(elsewhere, "alice@example.org\n"));
                          ASSERT_TRUE(DeleteFileW(log.c_str()));
                          const std::string link = support::hostPath(log);
                          c.cleanups.push_back(
                              [link] { support::hostStatus("rm -f '" + link + "'"); });
                          ASSERT_EQ(support::hostStatus("ln -s '" + support::hostPath(elsewhere) +
                                                        "' '" + link + "'"),
                                    0);
                      },
                  .arguments = ofTheFolder(),
                  .exitCode = 1,
                  .err = refused("it lacks b.log, which its manifest lists")},
              // Nothing that can be read is left out: a byte that is no
              // UTF-8 stays as it is and parts words; UTF-16 without its
              // mark is told by its zero bytes. How each was read is said.
              Row{.name = "a_log_with_an_invalid_byte_and_one_in_UTF_16LE_without_a_mark",
                  .files = {{L"a.log", "peer 10.0.0.1\xff" + Names().user + "\xfe ok\n"},
                            {L"b.log", utf16leWithoutMark("peer 10.0.0.2\r\n")}},
                  .arguments = ofTheFolder(),
                  .check =
                      [](Case& c, const support::Run& r) {
                          auto closing = closingLine(r.out);
                          ASSERT_TRUE(closing) << r.out;
                          EXPECT_EQ(closing->leftOut, "none");
                          auto files = c.maskedFiles(r);
                          EXPECT_EQ(files[L"a.log"], "peer 192.0.2.1\xffuser0\xfe ok\n");
                          EXPECT_EQ(files[L"b.log"], utf16leWithoutMark("peer 192.0.2.2\r\n"));
                          const std::string& m = files[L"XEMB Run"];
                          EXPECT_NE(m.find("\nRead a.log: UTF-8, 2 bytes that are no UTF-8 kept "
                                           "as they were\n"),
                                    std::string::npos)
                              << m;
                          EXPECT_NE(m.find("\nRead b.log: UTF-16LE without a byte-order mark\n"),
                                    std::string::npos)
                              << m;
                      }},
              // Two names that become one are told apart, the rest masked
              // (the computer's stand-in from an earlier masking's map).
              Row{.name = "two_names_that_become_one",
                  .files = {{wide("ketu." + Names().netbios + ".log"), "a\n"},
                            {L"ketu.host0.log", "b\n"}},
                  .arrange = anEarlierMapNamingTheComputer("host0"),
                  .arguments = ofTheFolder(),
                  .check =
                      [](Case& c, const support::Run& r) {
                          auto files = c.maskedFiles(r);
                          EXPECT_EQ(files[L"ketu.host0.log"], "a\n");
                          EXPECT_EQ(files[L"ketu.host0 (2).log"], "b\n");
                      }},
              // The masked archive and its map go to another folder; the
              // results folder stays as it was.
              Row{.name = "into_another_folder",
                  .files = {{L"a.log", "peer 10.0.0.1\n"}},
                  .arguments =
                      [](Case& c) {
                          support::makeFolders(c.work + L"\\out");
                          return L"--mask " + q(c.results) + L" --out " + q(c.work + L"\\out");
                      },
                  .check =
                      [](Case& c, const support::Run& r) {
                          auto closing = closingLine(r.out);
                          ASSERT_TRUE(closing) << r.out;
                          EXPECT_EQ(win32::folderOf(closing->archive), c.work + L"\\out");
                          EXPECT_TRUE(win32::exists(c.work + L"\\out\\" + wide(kMapName)));
                          EXPECT_FALSE(win32::exists(c.results + L"\\" + wide(kMapName)));
                          EXPECT_EQ(c.maskedFiles(r)[L"a.log"], "peer 192.0.2.1\n");
                      }},
              // A results folder that cannot be written (a read-only mount of
              // itself): a plain reason and the way out, --out.
              Row{.name = "a_read_only_results_folder",
                  .files = {{L"a.log", "peer 10.0.0.1\n"}},
                  .arrange = readOnly,
                  .arguments = ofTheFolder(),
                  .exitCode = 1,
                  .err =
                      [](Case& c) {
                          return c.p + ": --mask: " + utf8(c.results) + ": cannot write in " +
                                 utf8(c.results) + ": " + win32::errorText(ERROR_ACCESS_DENIED) +
                                 "; name a folder to write into with --out <folder>";
                      },
                  .check =
                      [](Case& c, const support::Run&) {
                          support::makeFolders(c.work + L"\\out");
                          auto r = c.mask(c.results, L" --out " + q(c.work + L"\\out"));
                          EXPECT_EQ(r.exitCode, 0u) << r.out << r.err;
                          EXPECT_EQ(c.maskedFiles(r)[L"a.log"], "peer 192.0.2.1\n");
                          EXPECT_TRUE(support::onHost(L"Z:\\bin\\umount \"" +
                                                      support::wide(support::hostPath(c.results)) +
                                                      L"\""));
                      }},
              Row{.name = "an_archive_already_masked",
                  .files = {{L"a.log", "peer 10.0.0.1\n"}},
                  .arrange =
                      [](Case& c) {
                          auto r = c.mask(c.results);
                          ASSERT_EQ(r.exitCode, 0u) << r.err;
                          c.archive = closingLine(r.out)->archive;
                      },
                  .arguments = [](Case& c) { return L"--mask " + q(c.archive); },
                  .exitCode = 1,
                  .err =
                      [](Case& c) {
                          return c.p + ": --mask: " + utf8(c.archive) + ": it is already masked";
                      }},
              // Left out and named; the rest masked, a name too.
              Row{.name = "a_binary_file_and_a_name_to_mask",
                  .files = {{L"a.log", "peer 10.0.0.1\n"},
                            {L"tool.bin", std::string("MZ\0\0\x90\x01", 6)},
                            // Text for its first 64 KB read, then a NUL: text, the
                            // NUL kept.
                            {L"late.bin", "peer 10.9.9.9 " + std::string(70000, 'x') + '\0'},
                            {L"10.0.0.1.log", "named after its peer\n"}},
                  .arguments = ofTheFolder(),
                  .check =
                      [](Case& c, const support::Run& r) {
                          auto closing = closingLine(r.out);
                          ASSERT_TRUE(closing) << r.out;
                          EXPECT_EQ(closing->leftOut, "tool.bin");
                          // The peers in a.log, late.bin and a name.
                          EXPECT_NE(r.out.find(", IPv4 address 3, "), std::string::npos) << r.out;
                          auto files = c.maskedFiles(r);
                          EXPECT_EQ(files.count(L"tool.bin"), 0u);
                          EXPECT_TRUE(files[L"late.bin"] ==
                                      "peer 192.0.2.2 " + std::string(70000, 'x') + '\0')
                              << files[L"late.bin"].substr(0, 40);
                          EXPECT_EQ(files[L"192.0.2.1.log"], "named after its peer\n");
                          EXPECT_EQ(files[L"a.log"], "peer 192.0.2.1\n");
                          EXPECT_NE(
                              files[L"XEMB Run"].find(
                                  "\nLeft out tool.bin: plainly binary (a NUL among its first 512 "
                                  "bytes, and no UTF-16)\n"),
                              std::string::npos)
                              << files[L"XEMB Run"];
                      }},
              // Long work with standard error a pipe: none of its progress
              // there (runRow compares standard error), the files whole.
              Row{.name = "many_files_with_standard_error_a_pipe",
                  .files = manyLogs(),
                  .arguments = ofTheFolder(),
                  .check =
                      [](Case& c, const support::Run& r) {
                          auto files = c.maskedFiles(r);
                          EXPECT_EQ(files[L"ketu.1499.log"], "record 1499\n");
                          EXPECT_EQ(files[L"big.log"], manyLogs().back().second);
                      }},
              // No bytes to mask: an entry of its own all the same, listed empty.
              Row{.name = "an_empty_log",
                  .files = {{L"a.log", "peer 10.0.0.1\n"}, {L"empty.log", ""}},
                  .arguments = ofTheFolder(),
                  .check =
                      [](Case& c, const support::Run& r) {
                          auto closing = closingLine(r.out);
                          ASSERT_TRUE(closing) << r.out;
                          EXPECT_EQ(closing->leftOut, "none");
                          auto files = c.maskedFiles(r);
                          ASSERT_EQ(files.count(L"empty.log"), 1u);
                          EXPECT_EQ(files[L"empty.log"], "");
                          EXPECT_EQ(files[L"a.log"], "peer 192.0.2.1\n");
                          auto parsed = manifest::parse(files[L"XEMB Run"]);
                          ASSERT_TRUE(parsed) << files[L"XEMB Run"];
                          ASSERT_EQ(parsed->files.size(), 2u);
                          for (const manifest::ListedFile& f : parsed->files)
                              if (f.name == "empty.log") {
                                  EXPECT_EQ(f.size, 0u);
                              }
                          EXPECT_TRUE(parsed->files[0].name == "empty.log" ||
                                      parsed->files[1].name == "empty.log");
                      }},
              Row{.name = "the_versions_report_keeps_its_versions",
                  .files = {{L"XEMB Versions", "Brindel.dll 7.3.0.12\n"},
                            {L"a.log", "got 7.3.0.12\n"}},
                  .arguments = ofTheFolder(),
                  .check =
                      [](Case& c, const support::Run& r) {
                          auto files = c.maskedFiles(r);
                          EXPECT_EQ(files[L"XEMB Versions"], "Brindel.dll 7.3.0.12\n");
                          EXPECT_EQ(files[L"a.log"], "got 192.0.2.1\n");
                      }},
              Row{.name = "values_across_the_reads",
                  .files = {{L"a.log", longLog()}},
                  .arguments = ofTheFolder(),
                  .check = maskedLog(std::string(65536 - 7, 'x') + " person0@example.com " +
                                     std::string(70000, 'y') + " 192.0.2.1\n")},
              Row{.name = "a_damaged_manifest",
                  .files = {{L"a.log", "x\n"}},
                  .arrange = manifestEdited([](std::string& text) {
                      text.resize(text.size() - 3);  // its last bytes cut
                  }),
                  .arguments = ofTheFolder(),
                  .exitCode = 1,
                  .err = refused("its manifest is damaged or cut")},
              // One line changed but still a manifest: its checksum tells.
              Row{.name = "an_edited_manifest",
                  .files = {{L"a.log", "x\n"}},
                  .arrange = manifestEdited([](std::string& text) {
                      size_t at = text.find("Result: 0");
                      ASSERT_NE(at, std::string::npos) << text;
                      text[at + 8] = '1';
                  }),
                  .arguments = ofTheFolder(),
                  .exitCode = 1,
                  .err = refused("its manifest does not agree with XEMB Run.sha256")},
              // A later masking reuses the map: the first value keeps its
              // stand-in, a new one takes the next.
              Row{.name = "a_second_masking_reuses_the_map",
                  .files = {{L"a.log", "10.0.0.2 then 10.0.0.1\n"}},
                  .arrange =
                      [](Case& c) {
                          support::writeFile(
                              c.results + L"\\XEMB Mask Map",
                              "# an earlier masking\nipv4\t192.0.2.1\t10.0.0.1\t10.0.0.1\n");
                      },
                  .arguments = ofTheFolder(),
                  .check =
                      [](Case& c, const support::Run& r) {
                          EXPECT_EQ(c.maskedFiles(r)[L"a.log"], "192.0.2.2 then 192.0.2.1\n");
                          std::string map;
                          support::readFile(c.results + L"\\XEMB Mask Map", &map);
                          EXPECT_NE(map.find("\nipv4\t192.0.2.1\t10.0.0.1\t10.0.0.1\n"),
                                    std::string::npos)
                              << map;
                          EXPECT_NE(map.find("\nipv4\t192.0.2.2\t10.0.0.2\t10.0.0.2\n"),
                                    std::string::npos)
                              << map;
                      }},
              Row{.name = "a_damaged_map",
                  .files = {{L"a.log", "x\n"}},
                  .arrange =
                      [](Case& c) { support::writeFile(c.results + L"\\XEMB Mask Map", "ipv4\n"); },
                  .arguments = ofTheFolder(),
                  .exitCode = 1,
                  .err =
                      [](Case& c) {
                          return c.p + ": --mask: " + utf8(c.results) + ": the map " +
                                 utf8(c.results) + "\\XEMB Mask Map cannot be read: it is damaged";
                      }},
          });

[[maybe_unused]] const bool kArchives =
    group("AnArchiveAsInput",
          {
              Row{.name = "intact",
                  .files = {{L"a.log", "peer 10.0.0.1\n"}, {L"b.log", "alice@example.org\n"}},
                  .arguments = [](Case& c) { return L"--mask " + q(c.archive); },
                  .check =
                      [](Case& c, const support::Run& r) {
                          auto files = c.maskedFiles(r);
                          EXPECT_EQ(files[L"a.log"], "peer 192.0.2.1\n");
                          EXPECT_EQ(files[L"b.log"], "person0@example.com\n");
                      }},
              // One byte of a log changed inside the archive.
              Row{.name = "damaged",
                  .files = {{L"a.log", std::string(4000, 'a') + "\n"}},
                  .arrange =
                      [](Case& c) {
                          std::string bytes;
                          support::readFile(c.archive, &bytes);
                          // The first "a.log" in the archive is the name in front of the packed
                          // data: 5 steps over the name and 4 more go a little way into what
                          // follows. One bit is flipped and no length changes, so the rest of the
                          // archive can still be found.
                          bytes[bytes.find("a.log") + 5 + 4] ^= 0x01;
                          support::writeFile(c.archive, bytes);
                      },
                  .arguments = [](Case& c) { return L"--mask " + q(c.archive); },
                  .exitCode = 1,
                  .err =
                      [](Case& c) {
                          return c.p + ": --mask: " + utf8(c.archive) +
                                 ": a.log does not agree with its manifest";
                      }},
              Row{.name = "not_an_archive",
                  .files = {{L"a.log", "x\n"}},
                  .arguments = [](Case& c) { return L"--mask " + q(c.results + L"\\a.log"); },
                  .exitCode = 1,
                  .err =
                      [](Case& c) {
                          // a.log is 2 bytes long, while even an empty zip archive needs 22 for
                          // its end record.
                          return c.p + ": --mask: " + utf8(c.results) +
                                 "\\a.log: it is no zip archive (too short)";
                      }},
          });

}  // namespace

// The rows were registered when the three constants above were initialized, so they are all in
// place when this test runs.
TEST(MaskCaseRows, EachRowIsACTestTestOfItsOwn) { support::expectRowsAsRead(DORVEX_MASK_ROWS); }
