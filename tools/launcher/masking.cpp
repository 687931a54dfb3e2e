// --mask: a copy of a run's archive that can leave a company whose rules
// keep names of people and machines in: every such value replaced by its
// stand-in, in the files and their names, the map of originals kept in the
// results folder. The masking itself is mask/mask.h; this reads the run's
// files or archive, knows the machine's names, and writes the archive.
#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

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

// What identifies the machine a run ran on, as its manifest recorded it
// (so that a masking on another machine masks that machine's names); for
// a manifest that records none, this machine's names and the manifest's
// computer and user.
mask::Identity identityOf(const manifest::Parsed& m) {
    mask::Identity id;
    bool recorded = false;
    const std::string prefix = manifest::kIdentityPrefix;
    for (const manifest::Fact& f : m.facts) {
        if (f.key.rfind(prefix, 0) != 0) continue;
        recorded = true;
        const std::string what = f.key.substr(prefix.size());
        if (what == manifest::kIdentityComputer) id.computers.push_back(f.value);
        if (what == manifest::kIdentityDnsDomain) id.dnsDomain = f.value;
        if (what == manifest::kIdentityNetbiosDomain) id.netbiosDomain = f.value;
        if (what == manifest::kIdentityUser) id.user = f.value;
        if (what == manifest::kIdentitySid) id.sid = f.value;
        if (what == manifest::kIdentityProfile) id.profiles.push_back(f.value);
        if (what == manifest::kIdentityIpv4) id.ipv4.push_back(f.value);
        if (what == manifest::kIdentityIpv6) id.ipv6.push_back(f.value);
        if (what == manifest::kIdentityMac) id.macs.push_back(f.value);
    }
    if (recorded) return id;
    id.computers = {computerName(ComputerNameNetBIOS), computerName(ComputerNameDnsHostname)};
    if (auto c = m.fact(manifest::kComputer); c && *c != "unknown") id.computers.push_back(*c);
    id.dnsDomain = computerName(ComputerNameDnsDomain);
    wchar_t user[257];
    DWORD size = 257;
    if (GetUserNameW(user, &size) && size > 1)
        id.user = win32::toUtf8(std::wstring_view(user, size - 1)).value_or("");
    wchar_t profile[MAX_PATH + 1] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile)))
        id.profiles.push_back(win32::toUtf8(profile).value_or(""));
    id.sid = accountSid();
    return id;
}

// The literals of the run's identity and the words of the keywords file;
// a user named in the manifest that the identity lacks too.
std::vector<mask::Literal> knownValues(const manifest::Parsed& m,
                                       const std::vector<std::string>& keywords) {
    std::vector<mask::Literal> known = mask::literalsOf(identityOf(m), foldCase);
    if (auto u = m.fact("User"); u && *u != "unknown") known.push_back({mask::kUser, *u, ""});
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

uint64_t bytesListed(const manifest::Parsed& m) {
    uint64_t n = 0;
    for (const manifest::ListedFile& f : m.files) n += f.size;
    return n;
}

// What is masked, hashed or deflated on a thread of its own while the next
// bytes are read and masked (the scanner, SHA-256 and zlib each take about
// as long), in the order given.
class Writer {
public:
    using Bytes = std::shared_ptr<const std::string>;
    explicit Writer(std::function<bool(const std::string&)> write) : write_(std::move(write)) {
        thread_ = std::thread([this] { run(); });
    }
    ~Writer() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // Hands bytes over, waiting while a few are pending.
    void give(Bytes bytes) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return pending_.size() < 4; });
        pending_.push_back(std::move(bytes));
        changed_.notify_all();
    }
    // Waits until all given are written: whether each write succeeded.
    bool drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return pending_.empty() && !busy_; });
        return ok_;
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || !pending_.empty(); });
            if (pending_.empty()) return;
            Bytes bytes = std::move(pending_.front());
            pending_.pop_front();
            busy_ = true;
            const bool go = ok_;
            lock.unlock();
            const bool ok = go && write_(*bytes);  // after a failure, nothing more
            lock.lock();
            ok_ = ok_ && ok;
            busy_ = false;
            changed_.notify_all();
        }
    }
    std::function<bool(const std::string&)> write_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Bytes> pending_;
    bool stop_ = false, busy_ = false, ok_ = true;
    std::thread thread_;
};

// The masked archive in the making: each file masked and deflated as it
// is read, its SHA-256 taken on the way, or left out when it is no text.
class Job {
public:
    Job(const std::wstring& mapPath, const std::wstring& earlierMap, const manifest::Parsed& m,
        const std::vector<std::string>& keywords)
        : mapPath_(mapPath),
          earlierMap_(win32::exists(mapPath) ? mapPath : earlierMap),
          map_(foldCase, win32::randomBytes),
          known_(knownValues(m, keywords)),
          provider_(win32::openSha256()),
          progress_("masking", m.files.size(), bytesListed(m)) {}

    // Reads the map of an earlier masking; false when it is damaged.
    bool loadMap(std::string* why) {
        if (!win32::exists(earlierMap_)) return true;
        std::string text;
        if (!readFile(earlierMap_, 256u << 20, &text, why)) return false;
        if (!map_.load(text)) {
            *why = "it is damaged";
            return false;
        }
        if (earlierMap_ == mapPath_) mapBefore_ = map_.text();
        return true;
    }
    void start() { scanner_ = std::make_unique<mask::Scanner>(known_, map_, foldCase); }
    std::string maskedName(const std::string& name) { return scanner_->masked(name); }
    // Deflated fast: a masked archive is made while someone waits for it.
    bool open(const std::wstring& zipPath) {
        zip_ = std::make_unique<ZipWriter>(zipPath, Z_BEST_SPEED, true);
        hasher_ = std::make_unique<Writer>([this](const std::string& bytes) {
            hash_->add(reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<DWORD>(bytes.size()));
            return true;
        });
        writer_ = std::make_unique<Writer>(
            [this](const std::string& bytes) { return zip_->add(bytes.data(), bytes.size()); });
        return zip_->why().empty() || fail(zip_->why());
    }

    bool beginFile(const std::string& name, const FILETIME& modified) {
        name_ = name;
        masked_ = maskedName(name);
        // Two names that become one are told apart by a number before the
        // extension: "ketu.host0 (2).log".
        const std::string taken = masked_;
        const size_t dot = taken.rfind('.'),
                     cut = dot == std::string::npos || dot == 0 ||
                                   taken.find('\\', dot) != std::string::npos
                               ? taken.size()
                               : dot;
        for (unsigned n = 2; !names_.insert(masked_).second; ++n)
            masked_ = taken.substr(0, cut) + " (" + std::to_string(n) + ")" + taken.substr(cut);
        countsBefore_ = scanner_->counts();
        // The versions report's versions look like IPv4 addresses.
        text_ = std::make_unique<mask::TextMasker>(*scanner_, name != "XEMB Versions");
        hash_ = std::make_unique<win32::Sha256>(provider_.get());
        modified_ = modified;
        begun_ = false;  // its entry: with its first masked bytes
        return true;
    }
    bool bytes(const unsigned char* p, size_t n) {
        progress_.bytes(n);
        if (!text_ || !text_->text()) return true;
        if (!text_->feed(p, n, &out_)) return leaveOut();
        // Handed over once 256 KiB are masked (a read gives 64 KiB): each
        // hand-over wakes two threads, which cost more than their work.
        return out_.size() < kBlock || put();
    }
    bool endFile() {
        if (!text_) return false;
        progress_.done();
        bool text = text_->text();
        if (text && !text_->finish(&out_)) {
            text = false;
            if (!leaveOut()) return false;
        }
        if (text && !text_->plain()) readAs_.push_back({masked_, text_->reading()});
        text_.reset();
        if (!text) {
            // What it replaced before it turned out no text was not sent.
            for (int k = 0; k < mask::kKinds; ++k)
                notSent_[k] += scanner_->counts()[k] - countsBefore_[k];
            leftOut_.push_back({name_, masked_});
            return true;
        }
        // An empty text is an entry too.
        if (!(begun_ || beginEntry()) || !put() || !hasher_->drain() || !writer_->drain() ||
            !zip_->finish())
            return fail(zip_->why());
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
            text += manifest::factLine("Left out " + masked,
                                       "plainly binary (a NUL among its first " +
                                           std::to_string(mask::TextMasker::kHead) +
                                           " bytes, and no UTF-16)");
        for (auto& [masked, reading] : readAs_)
            text += manifest::factLine("Read " + masked, reading);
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
        if (!map_.drawn())
            return "the system's random number generator gave no stand-in for the computer; run "
                   "the same --mask again";
        if (map_.text() != mapBefore_) {
            std::string why = replaceFile(mapPath_, map_.text());
            if (!why.empty()) return why;
        }
        return zip_->close();
    }
    // The masked archive's size and SHA-256, taken as its bytes were
    // written, once closed.
    uint64_t archiveSize() const { return zip_->length(); }
    const std::string& archiveSha256() const { return zip_->sha256(); }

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
    // The file's entry, begun once the masker has given bytes (or ended a
    // text that gives none): a file left out as no text never had one, so
    // the archive's bytes are all kept and hashed as they go out. The
    // writer's thread has written every earlier entry's bytes by now.
    bool beginEntry() {
        begun_ = true;
        return zip_->begin(forZip(masked_), modified_) || fail(zip_->why());
    }
    // No text after all. The masker tells that from the file's first bytes,
    // before it gives any, so no entry was begun; were one, the archive
    // would end where it began (and the writer would hash it by reading).
    bool leaveOut() {
        out_.clear();
        if (!begun_) return true;
        writer_->drain();
        begun_ = false;
        return zip_->abandon() || fail(zip_->why());
    }
    // To the writer's thread; a failure shows when it is drained.
    bool put() {
        if (out_.empty()) return true;
        if (!begun_ && !beginEntry()) return false;
        auto bytes = std::make_shared<const std::string>(std::move(out_));
        out_ = std::string();
        out_.reserve(kBlock + (80u << 10));  // a block and a read's masked bytes, made once
        hasher_->give(bytes);
        writer_->give(std::move(bytes));
        return true;
    }

    static constexpr size_t kBlock = 256u << 10;
    std::wstring mapPath_, earlierMap_;  // where it goes; where an earlier masking left it
    mask::StandIns map_;
    std::string mapBefore_;
    std::vector<mask::Literal> known_;
    std::unique_ptr<mask::Scanner> scanner_;
    std::unique_ptr<ZipWriter> zip_;
    win32::Algorithm provider_;
    std::unique_ptr<mask::TextMasker> text_;
    std::unique_ptr<win32::Sha256> hash_;
    // Ended before the hash and the zip they write to.
    std::unique_ptr<Writer> hasher_, writer_;
    std::string name_, masked_, out_, why_;
    FILETIME modified_{};
    bool begun_ = false;
    std::set<std::string> names_;
    mask::Counts countsBefore_{}, notSent_{};
    std::vector<manifest::ListedFile> written_;
    std::vector<std::pair<std::string, std::string>> leftOut_;  // as in the run, masked
    std::vector<std::pair<std::string, std::string>> readAs_;  // masked, how it was read
    Progress progress_;  // of the files the manifest lists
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
            if (manifest_->fact("Masked")) {
                failure_ = "it is already masked";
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
    // None made: named as the run names it, by its target and computer.
    std::wstring name = L"Dorvex-";
    for (const char* key : {"TargetId as given", manifest::kComputer})
        if (auto value = m.fact(key))
            name += win32::toWide(safeNamePart(win32::toWide(*value).value_or(L""))).value_or(L"") +
                    L"-";
    return name + when + L"Z.zip";
}

// Whether a file can be made in the folder (a read-only one refuses): a
// file of our own, made new and gone once closed. Its error, or 0.
DWORD unwritable(const std::wstring& folder) {
    win32::File probe(CreateFileW(win32::joined(folder, L"XEMB Mask Map.probe").c_str(),
                                  GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    const DWORD error = probe ? ERROR_SUCCESS : GetLastError();
    return error == ERROR_FILE_EXISTS ? ERROR_SUCCESS : error;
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
    std::wstring folder, out, mapPath, zipPath;
    std::vector<std::string> keywords;
    FILETIME now{};
    std::unique_ptr<Job> job;
    std::string runManifest, why;

    // The job, its masked archive named as the run's `archive`, masked,
    // with "-masked"; none with why.
    std::unique_ptr<Job> start(const manifest::Parsed& m, const std::wstring& archive) {
        std::string name = printable(archive);
        if (name.size() > 4) name.resize(name.size() - 4);
        auto j = std::make_unique<Job>(mapPath, win32::joined(folder, kMaskMapName), m, keywords);
        std::string loadWhy;
        if (!j->loadMap(&loadWhy)) {
            why = "the map " + printable(mapPath) + " cannot be read: " + loadWhy;
            return nullptr;
        }
        j->start();
        std::string masked = j->maskedName(name) + "-masked.zip";
        zipPath = win32::joined(out, win32::toWide(masked).value_or(L"Dorvex-masked.zip"));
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
              const std::wstring& finalPath, std::vector<unsigned char>& buffer, std::string* why) {
    win32::File source(CreateFileW(path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source) {
        *why = "cannot read " + printable(path) + ": " + win32::errorText(GetLastError());
        return false;
    }
    // A link is told by the handle that reads the file, not by a second open.
    if (isLinkBehind(source.get(), finalPath)) {
        *why = "it lacks " + name + ", which its manifest lists";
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
    if (m->fact("Masked")) {
        k.why = "it is already masked";
        return false;
    }
    FolderFiles found = resultFiles(k.folder, RunArchive(*m), true);
    std::map<std::string, std::wstring>& files = found.files;
    for (const manifest::ListedFile& f : m->files)
        if (!files.count(f.name)) {
            k.why = "it lacks " + f.name + ", which its manifest lists";
            return false;
        }
    k.job = k.start(*m, runsArchive(k.folder, *m));
    if (!k.job) return false;
    std::vector<unsigned char> buffer(1 << 16);
    for (const manifest::ListedFile& f : m->files)
        if (!maskFile(*k.job, f.name, files[f.name], found.finalPaths[f.name], buffer, &k.why))
            return false;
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
    // A masked archive has its manifest last.
    for (const ReadEntry& e : *entries) {
        auto m = e.name == manifest::kFileName ? manifest::parse(e.bytes) : std::nullopt;
        if (m && m->fact("Masked")) failure = "it is already masked";
    }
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
    // Hashed as it was written: never read back.
    const uint64_t size = job.archiveSize();
    const std::string sha256 = job.archiveSha256();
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

int maskResults(const std::string& program, const std::vector<std::wstring>& args) {
    // --mask <input> [--keywords <file>] [--out <folder>], the options in
    // any order and case.
    const std::wstring& target = args[2];
    const std::wstring *keywordsFile = nullptr, *outFolder = nullptr;
    for (size_t i = 3; i < args.size(); i += 2) {
        const bool keywords = win32::sameText(args[i], L"--keywords");
        if (!keywords && !win32::sameText(args[i], L"--out")) {
            std::fflush(stdout);
            say(stderr, "%s: --mask: %s is no option of --mask (%s); nothing was written.\n",
                program.c_str(), printable(args[i]).c_str(), kMaskUsage);
            return 1;
        }
        const std::wstring*& value = keywords ? keywordsFile : outFolder;
        if (i + 1 >= args.size() || value) {
            std::fflush(stdout);
            say(stderr, "%s: --mask: %s; nothing was written.\n", program.c_str(),
                value ? (keywords ? "--keywords is given twice" : "--out is given twice")
                      : (keywords ? "--keywords needs the name of a keywords file"
                                  : "--out needs the name of a folder"));
            return 1;
        }
        value = &args[i + 1];
    }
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
    k.out = outFolder ? fullPath(*outFolder) : k.folder;
    if (outFolder &&
        (k.out.empty() || !(GetFileAttributesW(k.out.c_str()) != INVALID_FILE_ATTRIBUTES &&
                            (GetFileAttributesW(k.out.c_str()) & FILE_ATTRIBUTE_DIRECTORY))))
        return refuse(program, shown,
                      "the folder " + printable(k.out.empty() ? *outFolder : k.out) +
                          " for --out is not there");
    if (DWORD error = unwritable(k.out))
        return refuse(program, shown,
                      "cannot write in " + printable(k.out) + ": " + win32::errorText(error) +
                          "; name a folder to write into with --out <folder>");
    k.mapPath = win32::joined(k.out, kMaskMapName);
    GetSystemTimeAsFileTime(&k.now);
    if (!(isFolder ? maskFolder(k) : maskArchive(k, full)) || !finishMasking(k))
        return refuse(program, shown, k.why);
    return 0;
}

}  // namespace launcher
