// --mask: a copy of a run's archive that can leave a company whose rules
// keep names of people and machines in: every such value replaced by its
// stand-in, in the files and their names, the map of originals kept in the
// results folder. The masking itself is mask/mask.h; this reads the run's
// files or archive, knows the machine's names, and writes the archive.
#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "launcher.h"
#include "mask.h"
#include "win32.h"

namespace launcher {

namespace {

// The platform's lower-case mapping of one character.
char32_t foldCase(char32_t cp) {
    wchar_t units[2];
    int n = 1;
    if (cp > 0xFFFF) {
        units[0] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
        units[1] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        n = 2;
    } else {
        units[0] = static_cast<wchar_t>(cp);
    }
    wchar_t lower[4];
    int got = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, units, n, lower, 4, nullptr,
                            nullptr, 0);
    if (got == 1) return lower[0];
    if (got == 2 && lower[0] >= 0xD800 && lower[0] <= 0xDBFF)
        return 0x10000 + ((static_cast<char32_t>(lower[0]) - 0xD800) << 10) + (lower[1] - 0xDC00);
    return cp;
}

std::string computerName(COMPUTER_NAME_FORMAT format) {
    wchar_t name[256];
    DWORD size = 256;
    if (!GetComputerNameExW(format, name, &size) || size == 0) return {};
    return win32::toUtf8(std::wstring_view(name, size)).value_or("");
}

// The SID of the account this runs as (an account of Azure AD's is no
// S-1-5-21-... that the scanner finds by its form), or empty.
std::string accountSid() {
    win32::KernelObject token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive())) return {};
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> info(size);
    wchar_t* text = nullptr;
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, info.data(), size, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid, &text))
        return {};
    win32::Local<wchar_t> owner(text);
    return win32::toUtf8(text).value_or("");
}

// The names this machine and the run's manifest know: the computer's
// (NetBIOS and DNS forms share a stand-in), its DNS domain, the user's
// name and profile folder, and the words of the keywords file.
std::vector<mask::Literal> knownValues(const manifest::Parsed& m,
                                       const std::vector<std::string>& keywords) {
    std::vector<mask::Literal> known;
    const std::string dns = computerName(ComputerNameDnsHostname);
    const std::string computerKey = mask::keyOf(mask::kComputer, dns, foldCase);
    for (const std::string& name : {computerName(ComputerNameNetBIOS), dns})
        if (!name.empty()) known.push_back({mask::kComputer, name, computerKey});
    if (auto c = m.fact("Computer"); c && *c != "unknown")
        known.push_back(
            {mask::kComputer, *c,
             mask::keyOf(mask::kComputer, *c, foldCase) == computerKey ? computerKey : ""});
    std::string domain = computerName(ComputerNameDnsDomain);
    if (!domain.empty()) known.push_back({mask::kDomain, domain, ""});
    wchar_t user[257];
    DWORD size = 257;
    if (GetUserNameW(user, &size) && size > 1)
        known.push_back(
            {mask::kUser, win32::toUtf8(std::wstring_view(user, size - 1)).value_or(""), ""});
    if (auto u = m.fact("User"); u && *u != "unknown") known.push_back({mask::kUser, *u, ""});
    wchar_t profile[MAX_PATH + 1] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile)))
        known.push_back({mask::kProfile, win32::toUtf8(profile).value_or(""), ""});
    std::string sid = accountSid();
    if (!sid.empty()) known.push_back({mask::kSid, sid, ""});
    for (const std::string& word : keywords) known.push_back({mask::kKeyword, word, ""});
    return known;
}

// A whole file of at most `limit` bytes; false with why not.
bool readFile(const std::wstring& path, size_t limit, std::string* text, std::string* why) {
    win32::File file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    if (file && win32::readWhole(file.get(), limit, text)) return true;
    DWORD error = GetLastError();
    *why = error == ERROR_FILE_TOO_LARGE
               ? "it is larger than " + std::to_string(limit >> 20) + " MB"
               : win32::errorText(error);
    return false;
}

// A file written whole under a name of ours, then renamed over `path`.
std::string replaceFile(const std::wstring& path, const std::string& text) {
    std::string why = win32::writeWhole(path, text, true);
    return why.empty() ? why : "cannot write " + printable(path) + ": " + why;
}

// The words of a keywords file: one per line, UTF-8, blanks around them
// and empty lines left out.
bool readKeywords(const std::wstring& path, std::vector<std::string>* words, std::string* why) {
    std::string text;
    if (!readFile(path, 1u << 20, &text, why)) return false;
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    if (!win32::toWide(text)) {
        *why = "it is not UTF-8";
        return false;
    }
    size_t from = 0;
    while (from <= text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(from, end - from);
        size_t first = word.find_first_not_of(" \t\r"), last = word.find_last_not_of(" \t\r");
        if (first != std::string::npos) words->push_back(word.substr(first, last - first + 1));
        from = end + 1;
    }
    return true;
}

std::string forZip(std::string name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

// The masked archive in the making: each file masked and deflated as it
// is read, its SHA-256 taken on the way, or left out when it is no text.
class Job {
public:
    Job(const std::wstring& mapPath, const manifest::Parsed& m,
        const std::vector<std::string>& keywords)
        : mapPath_(mapPath),
          map_(foldCase),
          known_(knownValues(m, keywords)),
          provider_(win32::openSha256()) {}

    // Reads the map of an earlier masking; false when it is damaged.
    bool loadMap(std::string* why) {
        if (!win32::exists(mapPath_)) return true;
        std::string text;
        if (!readFile(mapPath_, 256u << 20, &text, why)) return false;
        if (!map_.load(text)) {
            *why = "it is damaged";
            return false;
        }
        mapBefore_ = map_.text();
        return true;
    }
    void start() { scanner_ = std::make_unique<mask::Scanner>(known_, map_, foldCase); }
    std::string maskedName(const std::string& name) { return scanner_->masked(name); }
    // Deflated fast: a masked archive is made while someone waits for it.
    bool open(const std::wstring& zipPath) {
        zip_ = std::make_unique<ZipWriter>(zipPath, Z_BEST_SPEED, true);
        return zip_->why().empty() || fail(zip_->why());
    }

    bool beginFile(const std::string& name, const FILETIME& modified) {
        name_ = name;
        masked_ = maskedName(name);
        if (!names_.insert(masked_).second)
            return fail(name + " would take the name of another file");
        countsBefore_ = scanner_->counts();
        // The versions report's versions look like IPv4 addresses.
        text_ = std::make_unique<mask::TextMasker>(*scanner_, name != "XEMB Versions");
        hash_ = std::make_unique<win32::Sha256>(provider_.get());
        return zip_->begin(forZip(masked_), modified) || fail(zip_->why());
    }
    bool bytes(const unsigned char* p, size_t n) {
        if (!text_ || !text_->text()) return true;
        out_.clear();
        if (!text_->feed(p, n, &out_)) return zip_->abandon() || fail(zip_->why());
        return put();
    }
    bool endFile() {
        if (!text_) return false;
        bool text = text_->text();
        out_.clear();
        if (text && !text_->finish(&out_)) {
            text = false;
            if (!zip_->abandon()) return fail(zip_->why());
        }
        text_.reset();
        if (!text) {
            // What it replaced before it turned out no text was not sent.
            for (int k = 0; k < mask::kKinds; ++k)
                notSent_[k] += scanner_->counts()[k] - countsBefore_[k];
            leftOut_.push_back({name_, masked_});
            return true;
        }
        if (!put() || !zip_->finish()) return fail(zip_->why());
        std::string sha;
        if (!hash_->finish(&sha)) return fail("cannot take the SHA-256 of " + name_);
        written_.push_back({masked_, hash_->size(), true, sha});
        return true;
    }

    // The run's manifest masked line by line, its file lines replaced by
    // those of the masked files, and what was masked; the last entry.
    bool addManifest(const std::string& runManifest, const FILETIME& modified) {
        std::string text;
        size_t from = 0;
        while (from < runManifest.size()) {
            size_t end = runManifest.find('\n', from);
            std::string line = runManifest.substr(from, end - from);
            from = end == std::string::npos ? runManifest.size() : end + 1;
            if ((line.size() > 66 && manifest::isSha256(line.substr(0, 64)) &&
                 line.compare(64, 2, "  ") == 0) ||
                line.rfind(manifest::kSizePrefix, 0) == 0)
                continue;
            text += scanner_->masked(line) + "\n";
        }
        text += manifest::factLine("Masked", "yes: " + kindsLine() +
                                                 " replaced by stand-ins; the map of the "
                                                 "originals stayed where it was masked");
        for (auto& [name, masked] : leftOut_)
            text += manifest::factLine(
                "Left out " + masked, "not text (neither UTF-8 nor UTF-16 with a byte-order mark)");
        for (const manifest::ListedFile& f : written_)
            text += manifest::fileLines(f.name, f.size, f.sha256);
        if (!manifest::parse(text)) return fail("the masked manifest would not read back");
        // Its own checksum beside it, as in the run's archive.
        std::string sha256;
        if (!win32::sha256OfText(provider_.get(), text, &sha256))
            return fail("the masked manifest cannot be hashed");
        const std::string checksum = manifest::checksumLine(sha256);
        return (zip_->begin(manifest::kFileName, modified) && zip_->add(text.data(), text.size()) &&
                zip_->finish() && zip_->begin(manifest::kChecksumFileName, modified) &&
                zip_->add(checksum.data(), checksum.size()) && zip_->finish()) ||
               fail(zip_->why());
    }

    // The map first, so that no archive goes out whose stand-ins a later
    // masking would not give again.
    std::string close() {
        if (!why_.empty()) return why_;
        if (map_.text() != mapBefore_) {
            std::string why = replaceFile(mapPath_, map_.text());
            if (!why.empty()) return why;
        }
        return zip_->close();
    }

    std::string kindsLine() const {
        std::string line;
        for (int k = 0; k < mask::kKinds; ++k)
            line += std::string(k ? ", " : "") + mask::kindName(k) + " " +
                    std::to_string(scanner_->counts()[k] - notSent_[k]);
        return line;
    }
    const std::vector<std::pair<std::string, std::string>>& leftOut() const { return leftOut_; }
    bool fail(const std::string& why) {
        if (why_.empty()) why_ = why;
        return false;
    }
    const std::string& why() const { return why_; }

private:
    bool put() {
        if (out_.empty()) return true;
        hash_->add(reinterpret_cast<const unsigned char*>(out_.data()),
                   static_cast<DWORD>(out_.size()));
        return zip_->add(out_.data(), out_.size()) || fail(zip_->why());
    }

    std::wstring mapPath_;
    mask::StandIns map_;
    std::string mapBefore_;
    std::vector<mask::Literal> known_;
    std::unique_ptr<mask::Scanner> scanner_;
    std::unique_ptr<ZipWriter> zip_;
    win32::Algorithm provider_;
    std::unique_ptr<mask::TextMasker> text_;
    std::unique_ptr<win32::Sha256> hash_;
    std::string name_, masked_, out_, why_;
    std::set<std::string> names_;
    mask::Counts countsBefore_{}, notSent_{};
    std::vector<manifest::ListedFile> written_;
    std::vector<std::pair<std::string, std::string>> leftOut_;  // as in the run, masked
};

// An archive's entries, verified against its manifest as they pass; the
// manifest, Dorvex's first entry, must come first.
class ArchiveSink : public ZipSink {
public:
    ArchiveSink(std::unique_ptr<Job>* job,
                std::function<std::unique_ptr<Job>(const manifest::Parsed&)> make,
                FILETIME modified)
        : job_(job), make_(std::move(make)), modified_(modified) {}

    void begin(const std::string& name) override {
        current_ = name;
        for (char& c : current_)
            if (c == '/') c = '\\';
        inManifest_ = name == manifest::kFileName;
        inChecksum_ = name == manifest::kChecksumFileName;
        listed_ = nullptr;
        if (inManifest_ || inChecksum_ || !failure_.empty()) return;
        if (!manifest_) {
            failure_ = "its manifest is not its first entry";
            return;
        }
        for (const manifest::ListedFile& f : manifest_->files)
            if (f.name == current_) listed_ = &f;
        if (!listed_ || !seen_.insert(current_).second) {
            failure_ = current_ + " is not listed in its manifest";
            return;
        }
        if (!(*job_)->beginFile(current_, modified_)) failure_ = (*job_)->why();
    }
    void bytes(const unsigned char* p, size_t n) override {
        // The manifest's checksum is a line; more is no checksum.
        if (inChecksum_ && checksum_.size() < 256)
            checksum_.append(reinterpret_cast<const char*>(p), n);
        if (listed_ && failure_.empty() && !(*job_)->bytes(p, n)) failure_ = (*job_)->why();
    }
    void end(const ReadEntry& e) override {
        if (inChecksum_) {
            sealed_ = e.intact;
            return;
        }
        if (inManifest_) {
            if (!manifest_ && e.intact) manifest_ = manifest::parse(e.bytes);
            if (!manifest_) {
                failure_ = "its manifest is damaged";
                return;
            }
            manifestText_ = e.bytes;
            *job_ = make_(*manifest_);
            if (!*job_) failure_ = "cannot begin";
            return;
        }
        if (!listed_ || !failure_.empty()) return;
        if (!(*job_)->endFile())
            failure_ = (*job_)->why();
        else if (!e.intact || e.size != listed_->size || e.sha256 != listed_->sha256)
            failure_ = current_ + " does not agree with its manifest";
    }
    std::string finished() const {
        if (!failure_.empty()) return failure_;
        if (!manifest_) return "it holds no manifest";
        // The manifest as the run wrote it: its checksum agrees.
        win32::Algorithm provider = win32::openSha256();
        std::string sha256;
        auto sealedAs = sealed_ ? manifest::checksumOf(checksum_) : std::nullopt;
        if (!sealedAs || !win32::sha256OfText(provider.get(), manifestText_, &sha256) ||
            sha256 != *sealedAs)
            return std::string("its manifest does not agree with ") + manifest::kChecksumFileName;
        for (const manifest::ListedFile& f : manifest_->files)
            if (!seen_.count(f.name)) return "it lacks " + f.name + ", which its manifest lists";
        return {};
    }
    const std::string& manifestText() const { return manifestText_; }

private:
    std::unique_ptr<Job>* job_;
    std::function<std::unique_ptr<Job>(const manifest::Parsed&)> make_;
    FILETIME modified_;
    std::optional<manifest::Parsed> manifest_;
    std::string manifestText_, current_, failure_, checksum_;
    bool inManifest_ = false, inChecksum_ = false, sealed_ = false;
    const manifest::ListedFile* listed_ = nullptr;
    std::set<std::string> seen_;
};

// The run's archive in its results folder: Dorvex-*-<start>.zip.
std::wstring runsArchive(const std::wstring& folder, const manifest::Parsed& m) {
    std::string started = m.fact(manifest::kStarted).value_or("");
    std::wstring when;
    for (char c : started.substr(0, 19))
        if (c != '-' && c != ':') when += static_cast<wchar_t>(c);
    const std::wstring end = L"-" + when + L"Z.zip";
    WIN32_FIND_DATAW found;
    win32::Find find(FindFirstFileW(win32::joined(folder, L"Dorvex-*.zip").c_str(), &found));
    if (find) do {
            std::wstring name = found.cFileName;
            if (name.size() > end.size() &&
                name.compare(name.size() - end.size(), end.size(), end) == 0)
                return name;
        } while (FindNextFileW(find.get(), &found));
    return L"Dorvex-" + when + L"Z.zip";  // none made: named after the run alone
}

int refuse(const std::string& program, const std::string& target, const std::string& why) {
    std::fflush(stdout);
    say(stderr, "%s: --mask: %s: %s; nothing was written.\n", program.c_str(), target.c_str(),
        why.c_str());
    return 1;
}

// One masking: where its map and its archive go, what it knows, and the
// job once the run's manifest is known. `why` says what failed.
struct Masking {
    std::wstring folder, mapPath, zipPath;
    std::vector<std::string> keywords;
    FILETIME now{};
    std::unique_ptr<Job> job;
    std::string runManifest, why;

    // The job, its masked archive named as the run's `archive`, masked,
    // with "-masked"; none with why.
    std::unique_ptr<Job> start(const manifest::Parsed& m, const std::wstring& archive) {
        std::string name = printable(archive);
        if (name.size() > 4) name.resize(name.size() - 4);
        auto j = std::make_unique<Job>(mapPath, m, keywords);
        std::string loadWhy;
        if (!j->loadMap(&loadWhy)) {
            why = "the map " + printable(mapPath) + " cannot be read: " + loadWhy;
            return nullptr;
        }
        j->start();
        std::string masked = j->maskedName(name) + "-masked.zip";
        zipPath = win32::joined(folder, win32::toWide(masked).value_or(L"Dorvex-masked.zip"));
        if (!j->open(zipPath)) {
            why = j->why();
            return nullptr;
        }
        return j;
    }
};

// The results folder's manifest, once it agrees with its checksum and
// the folder holds every file it lists; none with why.
std::optional<manifest::Parsed> sealedManifest(const std::wstring& folder, std::string* text,
                                               std::string* why) {
    std::wstring manifestPath = win32::joined(folder, manifest::kFileNameW);
    if (!readFile(manifestPath, 64u << 20, text, why)) {
        *why = "its manifest " + printable(manifestPath) + " cannot be read: " + *why;
        return std::nullopt;
    }
    auto m = manifest::parse(*text);
    if (!m) {
        *why = "its manifest is damaged or cut";
        return std::nullopt;
    }
    std::string seal, sha256, unused;
    uint64_t size = 0;
    auto sealedAs =
        readFile(win32::joined(folder, manifest::kChecksumFileNameW), 256, &seal, &unused)
            ? manifest::checksumOf(seal)
            : std::nullopt;
    if (!sealedAs || !win32::hashFile(manifestPath, &size, &sha256) || sha256 != *sealedAs) {
        *why = std::string("its manifest does not agree with ") + manifest::kChecksumFileName;
        return std::nullopt;
    }
    return m;
}

// One file of the results folder masked into the job as it is read.
bool maskFile(Job& job, const std::string& name, const std::wstring& path,
              std::vector<unsigned char>& buffer, std::string* why) {
    win32::File source(CreateFileW(path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source) {
        *why = "cannot read " + printable(path) + ": " + win32::errorText(GetLastError());
        return false;
    }
    FILETIME modified{};
    GetFileTime(source.get(), nullptr, nullptr, &modified);
    if (!job.beginFile(name, modified)) return *why = job.why(), false;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(source.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                      nullptr)) {
            *why = "cannot read " + printable(path) + ": " + win32::errorText(GetLastError());
            return false;
        }
        if (got == 0) break;
        if (!job.bytes(buffer.data(), got)) return *why = job.why(), false;
    }
    return job.endFile() || (*why = job.why(), false);
}

// The files of a results folder, once they agree with its manifest.
bool maskFolder(Masking& k) {
    std::string text;
    auto m = sealedManifest(k.folder, &text, &k.why);
    if (!m) return false;
    std::map<std::string, std::wstring> files = resultFiles(k.folder, RunArchive(*m)).files;
    for (const manifest::ListedFile& f : m->files)
        if (!files.count(f.name)) {
            k.why = "it lacks " + f.name + ", which its manifest lists";
            return false;
        }
    k.job = k.start(*m, runsArchive(k.folder, *m));
    if (!k.job) return false;
    std::vector<unsigned char> buffer(1 << 16);
    for (const manifest::ListedFile& f : m->files)
        if (!maskFile(*k.job, f.name, files[f.name], buffer, &k.why)) return false;
    k.runManifest = text;
    return true;
}

// The files of an archive, verified against its manifest as they pass.
bool maskArchive(Masking& k, const std::wstring& archive) {
    ArchiveSink sink(
        &k.job, [&](const manifest::Parsed& m) { return k.start(m, win32::fileNameOf(archive)); },
        k.now);
    auto entries = readZip(archive, manifest::kFileName, &k.why, &sink);
    if (!entries) {
        k.why = "it " + k.why;
        return false;
    }
    std::string failure = sink.finished();
    if (!failure.empty()) {
        if (k.why.empty()) k.why = failure;
        return false;
    }
    k.runManifest = sink.manifestText();
    return true;
}

// The masked manifest last, the map kept, the archive closed and its
// checksum beside it; what was masked on standard output.
bool finishMasking(Masking& k) {
    Job& job = *k.job;
    if (!job.addManifest(k.runManifest, k.now)) return k.why = job.why(), false;
    k.why = job.close();
    if (!k.why.empty()) return false;
    uint64_t size = 0;
    std::string sha256;
    if (!win32::hashFile(k.zipPath, &size, &sha256)) {
        k.why = "cannot read back " + printable(k.zipPath);
        return false;
    }
    k.why = replaceFile(k.zipPath + L".sha256",
                        sha256 + "  " + printable(win32::fileNameOf(k.zipPath)) + "\n");
    if (!k.why.empty()) return false;
    std::string left;
    for (auto& [name, masked] : job.leftOut()) left += (left.empty() ? "" : ", ") + name;
    say(stdout, "The map of the originals to their stand-ins stays here; never send it: %s\n",
        printable(k.mapPath).c_str());
    say(stdout, "Masked: %s; left out (not text): %s; masked archive: %s, %llu bytes, SHA-256 %s\n",
        job.kindsLine().c_str(), left.empty() ? "none" : left.c_str(), printable(k.zipPath).c_str(),
        static_cast<unsigned long long>(size), sha256.c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace

int maskResults(const std::string& program, const std::wstring& target,
                const std::wstring* keywordsFile) {
    const std::wstring full = fullPath(target);
    const std::string shown = printable(full.empty() ? target : full);
    DWORD attributes = full.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return refuse(program, shown, "no results folder or archive is there");
    Masking k;
    if (keywordsFile && !readKeywords(fullPath(*keywordsFile), &k.keywords, &k.why))
        return refuse(
            program, shown,
            "cannot read the keywords file " + printable(fullPath(*keywordsFile)) + ": " + k.why);
    const bool isFolder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    k.folder = isFolder ? full : win32::folderOf(full);
    k.mapPath = win32::joined(k.folder, kMaskMapName);
    GetSystemTimeAsFileTime(&k.now);
    if (!(isFolder ? maskFolder(k) : maskArchive(k, full)) || !finishMasking(k))
        return refuse(program, shown, k.why);
    return 0;
}

}  // namespace launcher
