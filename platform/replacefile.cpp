#include "platform/replacefile.h"
#include "platform/runtime.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <mutex>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

namespace platform {

namespace {

std::atomic<unsigned long long> temporaryCounter{0};

// The temporary files being written now, so that a program ending on a
// signal can remove them. Never destroyed: a signal may end the program
// while static objects are being torn down.
struct InFlight {
    std::mutex lock;
    std::set<std::string> names;
    bool abandoned = false;
};

InFlight& inFlight()
{
    static InFlight* files = new InFlight;
    return *files;
}

void forget(const std::string& name)
{
    InFlight& files = inFlight();
    std::lock_guard<std::mutex> guard(files.lock);
    files.names.erase(name);
}

// The longest file name most file systems take, and the longest suffix a
// temporary name can get: ".~", a process id and a serial of up to 20
// digits each, ".", ".tmp".
constexpr std::size_t nameLimit = 255;
constexpr std::size_t longestSuffix = 2 + 20 + 1 + 20 + 4;

// The part of a target's name its temporary names begin with: short names
// whole, long ones cut (not inside a UTF-8 sequence) so that any suffix fits.
std::string temporaryStem(const std::string& baseName)
{
    std::size_t cut = nameLimit - longestSuffix;
    if (baseName.size() <= cut)
        return baseName;
    while (cut > 0 && (static_cast<unsigned char>(baseName[cut]) & 0xC0) == 0x80)
        --cut;
    return baseName.substr(0, cut);
}

void splitPath(const std::string& path, std::string& directory, std::string& baseName)
{
    const std::size_t slash = path.rfind('/');
    directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    baseName = slash == std::string::npos ? path : path.substr(slash + 1);
}

// A user may not write a file whose permissions give nobody write access
// (even where the system would let an administrator through), nor one the
// system refuses them.
bool isReadOnly(const std::string& path, const struct stat& info)
{
    if ((info.st_mode & 0222) == 0)
        return true;
    return ::access(path.c_str(), W_OK) != 0 && errno == EACCES;
}

bool parseNumber(const std::string& digits, unsigned long long& value)
{
    if (digits.empty() || digits.size() > 20)
        return false;
    value = 0;
    for (char digit : digits) {
        if (digit < '0' || digit > '9')
            return false;
        const unsigned long long next = value * 10 + static_cast<unsigned>(digit - '0');
        if (next / 10 != value)
            return false;
        value = next;
    }
    return true;
}

#ifdef __EMSCRIPTEN__
// WebAssembly's getpid() is one constant for every run; under node the
// process's own id keeps two runs' temporary names apart.
long thisProcess()
{
    return EM_ASM_INT({ return typeof process !== 'undefined' ? process.pid : 42; });
}
#else
long thisProcess()
{
    return static_cast<long>(::getpid());
}
#endif

// A process id of the temporary-name pattern whose process is gone. Another
// user's process that still runs answers "not permitted", not "no such".
bool processIsGone(unsigned long long process)
{
    if (process == 0 || process > static_cast<unsigned long long>(INT_MAX)
        || static_cast<long>(process) == thisProcess())
        return false;
    return ::kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH;
}

} // namespace

std::string temporaryFileName(const std::string& baseName, long process, unsigned long long serial)
{
    return temporaryStem(baseName) + ".~" + std::to_string(process) + "." + std::to_string(serial) + ".tmp";
}

std::string followLinks(const std::string& path)
{
    std::string current = path;
    // As many links as the system itself follows before it gives up.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info;
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), buffer, sizeof buffer);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer)
            return current;
        const std::string link(buffer, static_cast<std::size_t>(length));
        std::string directory, baseName;
        splitPath(current, directory, baseName);
        current = link[0] == '/' ? link : directory + link;
    }
    return current;
}

ReplacingFile::ReplacingFile(const char* target, ReadOnly readOnly)
{
    if (!target || !*target) {
        fail("cannot write: the file has no name");
        return;
    }
    targetName = followLinks(target);
    struct stat info;
    if (::stat(targetName.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            fail("is not a regular file");
            return;
        }
        if (readOnly == ReadOnly::Refuse && isReadOnly(targetName, info)) {
            fail("is read-only");
            return;
        }
        existed = true;
        previousMode = info.st_mode & 07777;
        previousOwner = info.st_uid;
        previousGroup = info.st_gid;
    } else if (errno != ENOENT) {
        failWithSystemError(errno);
        return;
    }

    std::string directory, baseName;
    splitPath(targetName, directory, baseName);
    InFlight& files = inFlight();
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string candidate
            = directory + temporaryFileName(baseName, thisProcess(), temporaryCounter.fetch_add(1));
        int error;
        {
            // Created and recorded in one step, so that an ending program
            // either removes the file or keeps it from being made.
            std::lock_guard<std::mutex> guard(files.lock);
            if (files.abandoned) {
                fail("cannot write: the program is ending");
                return;
            }
            errno = 0;
            file = CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
            error = errno;
            if (file.get() != INVALID_HANDLE_VALUE) {
                files.names.insert(candidate);
                temporaryName = candidate;
                return;
            }
        }
        if (error != EEXIST) {
            failWithSystemError(error ? error : EIO);
            return;
        }
    }
    failWithSystemError(EEXIST);
}

ReplacingFile::~ReplacingFile()
{
    if (temporaryName.empty())
        return;
    if (!committed) {
        file = INVALID_HANDLE_VALUE;
        std::remove(temporaryName.c_str());
    }
    forget(temporaryName);
}

void ReplacingFile::fail(const std::string& why)
{
    if (!failed)
        reason = why;
    failed = true;
}

void ReplacingFile::failWithSystemError(int error)
{
    fail("cannot write: " + SysErrorMessage(error));
}

bool ReplacingFile::isOpen() const
{
    return !failed && file.get() != INVALID_HANDLE_VALUE;
}

bool ReplacingFile::write(const void* data, std::size_t length)
{
    if (!isOpen())
        return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (!failed && length > 0) {
        DWORD chunk = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
        DWORD written = 0;
        errno = 0;
        if (!WriteFile(file.get(), bytes, chunk, &written, nullptr) || written != chunk)
            failWithSystemError(errno ? errno : EIO);
        bytes += chunk;
        length -= chunk;
    }
    return !failed;
}

bool ReplacingFile::commit()
{
    if (!isOpen())
        return false;
    int descriptor = static_cast<int>(reinterpret_cast<std::intptr_t>(file.get()));
    if (::fsync(descriptor) != 0)
        failWithSystemError(errno);
    // Keep the owner (where the system lets us) and the permissions of the
    // file being replaced.
    if (existed) {
        if (::fchown(descriptor, previousOwner, previousGroup) != 0) {
            // Not ours to give away: the new file stays the user's.
        }
        ::fchmod(descriptor, previousMode);
    }
    // Closing through the guard; the data is already on disk after fsync.
    file = INVALID_HANDLE_VALUE;
    if (failed)
        return false;
    if (std::rename(temporaryName.c_str(), targetName.c_str()) != 0) {
        failWithSystemError(errno);
        return false;
    }
    committed = true;
    return true;
}

std::size_t removeStaleTemporaryFiles(const std::vector<std::string>& targets)
{
    std::map<std::string, std::set<std::string>> stemsByDirectory;
    for (const std::string& target : targets) {
        std::string directory, baseName;
        splitPath(followLinks(target), directory, baseName);
        if (!baseName.empty())
            stemsByDirectory[directory].insert(temporaryStem(baseName));
    }
    std::size_t removed = 0;
    for (const auto& [directory, stems] : stemsByDirectory) {
        DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str());
        if (!listing)
            continue;
        while (const dirent* entry = ::readdir(listing)) {
            // stem.~process.serial.tmp
            const std::string name = entry->d_name;
            const std::size_t mark = name.rfind(".~");
            if (mark == std::string::npos || stems.count(name.substr(0, mark)) == 0)
                continue;
            const std::size_t dot = name.find('.', mark + 2);
            unsigned long long process = 0, serial = 0;
            if (dot == std::string::npos || !parseNumber(name.substr(mark + 2, dot - mark - 2), process)
                || name.size() < dot + 5 || !parseNumber(name.substr(dot + 1, name.size() - dot - 5), serial)
                || temporaryFileName(name.substr(0, mark), static_cast<long>(process), serial) != name)
                continue;
            const std::string path = directory + name;
            struct stat info;
            if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && processIsGone(process)
                && ::unlink(path.c_str()) == 0)
                ++removed;
        }
        ::closedir(listing);
    }
    return removed;
}

void abandonTemporaryFiles()
{
    InFlight& files = inFlight();
    std::lock_guard<std::mutex> guard(files.lock);
    files.abandoned = true;
    for (const std::string& name : files.names)
        ::unlink(name.c_str());
}

} // namespace platform
