// The protected drive behaves as the disk below it: one table of operations runs on a plain
// folder and on drive C: mounted through the filter host (the test driver loaded, deciding
// nothing), as root and as nobody, and every result (errno, and the mode, owner, size, link
// count and set times of what the operation leaves) must be the same on both.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fltmgr/host/test/fltmgr_fuse_fixture.h"

namespace {
namespace fs = std::filesystem;

// A folder name that makes a path long: 200 bytes.
const std::string kLongFolder(200, 'd');

// The operations see the case's folder as a descriptor and name things relative to it, so
// that paths over PATH_MAX can be reached.
using Operation = std::function<int(int dir)>;

constexpr int kNotRun = -1;

struct Case {
    const char* what;
    Operation setup;                   // as root, before; 0 or an errno
    Operation operation;               // as the user; 0 or the errno it failed with
    int asRoot;                        // the errno the plain folder gives root (0: success)
    int asOther;                       // ... gives nobody; kNotRun: not run as nobody
    std::vector<std::string> inspect;  // what to compare afterwards, relative to the case's folder
    bool times = false;                // compare access and modification times too
};

int Errno(int rc) { return rc < 0 ? errno : 0; }

// The first failure of steps that all ran.
int FirstError(std::initializer_list<int> errors) {
    for (int error : errors) {
        if (error != 0) return error;
    }
    return 0;
}

int Create(int dir, const char* name, mode_t mode, int flags = O_WRONLY | O_CREAT | O_EXCL) {
    int fd = openat(dir, name, flags | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    close(fd);
    return 0;
}

int WriteAt(int dir, const char* name, int flags, const char* text) {
    int fd = openat(dir, name, flags | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    int error = write(fd, text, std::strlen(text)) < 0 ? errno : 0;
    close(fd);
    return error;
}

int Chown(int dir, const char* name, uid_t uid, gid_t gid) { return Errno(fchownat(dir, name, uid, gid, 0)); }

// A chain of folders "d/d/d..." below dir whose path holds `bytes` bytes at least; returns
// the deepest folder's descriptor (or -errno).
int DeepFolder(int dir, size_t bytes) {
    int current = dup(dir);
    for (size_t used = 0; used < bytes; used += kLongFolder.size() + 1) {
        if (mkdirat(current, kLongFolder.c_str(), 0777) != 0 && errno != EEXIST) return -errno;
        int next = openat(current, kLongFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(current);
        if (next < 0) return -errno;
        current = next;
    }
    return current;
}

std::string DeepPath(size_t bytes, const std::string& leaf) {
    std::string path;
    for (size_t used = 0; used < bytes; used += kLongFolder.size() + 1) path += kLongFolder + "/";
    return path + leaf;
}

// Runs `body` on the deepest folder of a chain over PATH_MAX.
int InDeepFolder(int dir, const std::function<int(int deep)>& body) {
    int deep = DeepFolder(dir, PATH_MAX + 100);
    if (deep < 0) return -deep;
    int error = body(deep);
    close(deep);
    return error;
}

int FileWithText(int dir, const char* name, mode_t mode, const char* text = "0123456789") {
    int error = WriteAt(dir, name, O_WRONLY | O_CREAT | O_TRUNC, text);
    return error != 0 ? error : Errno(fchmodat(dir, name, mode, 0));
}

// Set-ups and operations the table shares. kKeep: an owner or group left as it is.
constexpr uid_t kKeep = static_cast<uid_t>(-1);
Operation FileOf(mode_t mode, uid_t owner, gid_t group) {
    return [=](int d) { return FirstError({FileWithText(d, "f", mode), Chown(d, "f", owner, group)}); };
}
Operation TruncateByName(const char* name, off_t size) {
    return [=](int d) {
        std::string path = "/proc/self/fd/" + std::to_string(d) + "/" + name;
        return Errno(truncate(path.c_str(), size));
    };
}
Operation Deep(std::function<int(int deep)> body) {
    return [body](int d) { return InDeepFolder(d, body); };
}
Operation SetTimes(timespec atime, timespec mtime) {
    return [=](int d) {
        timespec times[2] = {atime, mtime};
        return Errno(utimensat(d, "f", times, 0));
    };
}

// A POSIX ACL as the kernel takes it in "system.posix_acl_access" and "..._default": the
// owner rw, nobody (65534) r, the group r, the mask r, others nothing.
std::string AclGrantingNobodyRead() {
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    constexpr uint32_t kAny = 0xffffffffu;
    const Entry entries[] = {{0x01, 6, kAny}, {0x02, 4, 65534}, {0x04, 4, kAny}, {0x10, 4, kAny}, {0x20, 0, kAny}};
    uint32_t version = 2;
    std::string blob(reinterpret_cast<const char*>(&version), sizeof version);
    for (const Entry& e : entries) blob.append(reinterpret_cast<const char*>(&e), sizeof e);
    return blob;
}

int SetAttribute(int dir, const char* name, const char* attribute, const std::string& value) {
    std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + name;
    return Errno(setxattr(path.c_str(), attribute, value.data(), value.size(), 0));
}

// Sets an attribute and reads it back, and finds it in the list of names.
int SetAndReadBack(int dir, const char* attribute) {
    std::string path = "/proc/self/fd/" + std::to_string(dir) + "/f";
    const std::string value = "protected by nobody";
    if (setxattr(path.c_str(), attribute, value.data(), value.size(), XATTR_CREATE) != 0) return errno;
    char read[64] = {};
    ssize_t n = getxattr(path.c_str(), attribute, read, sizeof read);
    if (n < 0) return errno;
    if (std::string(read, static_cast<size_t>(n)) != value) return EIO;
    char names[1024] = {};
    ssize_t listed = listxattr(path.c_str(), names, sizeof names);
    if (listed < 0) return errno;
    return std::string(names, static_cast<size_t>(listed)).find(attribute) == std::string::npos ? ENOENT : 0;
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    auto none = [](int) { return 0; };
    // Creation, with each mode under umask 0 and 022 (the umask is set per case below).
    for (mode_t mode : {0777, 0666, 0620, 0600, 04777, 02775, 06755, 01777}) {
        cases.push_back({"create", none, [mode](int d) { return Create(d, "f", mode); }, 0, 0, {"f"}});
        cases.push_back(
            {"mkdir", none, [mode](int d) { return Errno(mkdirat(d, "sub", mode)); }, 0, 0, {"sub"}});
    }
    auto mknodOf = [](mode_t mode, dev_t device) -> Operation {
        return [=](int d) { return Errno(mknodat(d, "node", mode, device)); };
    };
    cases.push_back({"mkfifo", none, [](int d) { return Errno(mkfifoat(d, "node", 0666)); }, 0, 0, {"node"}});
    cases.push_back({"mknod regular", none, mknodOf(S_IFREG | 0666, 0), 0, 0, {"node"}});
    cases.push_back({"mknod device", none, mknodOf(S_IFCHR | 0666, makedev(1, 3)), 0, EPERM, {"node"}});
    cases.push_back({"symlink", none, [](int d) { return Errno(symlinkat("target", d, "link")); }, 0, 0, {"link"}});
    // Permission bits.
    auto chmodTo = [](mode_t mode) -> Operation {
        return [=](int d) { return Errno(fchmodat(d, "f", mode, 0)); };
    };
    auto chownToNobody = [](int d) { return Chown(d, "f", 65534, 65534); };
    for (mode_t mode : {04755, 02755, 06777, 01777, 0}) {
        cases.push_back({"chmod own file", FileOf(0644, 65534, 65534), chmodTo(mode), 0, 0, {"f"}});
    }
    cases.push_back({"chmod of root's file", FileOf(0666, 0, 0), chmodTo(0777), 0, EPERM, {"f"}});
    // Set-group-id for a group the user is not in is dropped.
    cases.push_back({"chmod set-group-id, another group", FileOf(0666, 65534, 0), chmodTo(02777), 0, 0, {"f"}});
    // Ownership; root's chown clears set-user-id.
    cases.push_back({"chown of a set-id file", FileOf(06755, kKeep, kKeep), chownToNobody, 0, kNotRun, {"f"}});
    cases.push_back({"chown of root's file", FileOf(0666, 0, 0), chownToNobody, 0, EPERM, {"f"}});
    // Rename and link across folders.
    auto twoFolders = [](int d) {
        return FirstError({Errno(mkdirat(d, "a", 0777)), Errno(mkdirat(d, "b", 0777)),
                           FileWithText(d, "a/f", 0666), FileWithText(d, "b/g", 0666, "replaced")});
    };
    auto renameOf = [](const char* from, const char* to) -> Operation {
        return [=](int d) { return Errno(renameat(d, from, d, to)); };
    };
    auto linkOf = [](const char* from, const char* to) -> Operation {
        return [=](int d) { return Errno(linkat(d, from, d, to, 0)); };
    };
    cases.push_back({"rename across folders", twoFolders, renameOf("a/f", "b/f"), 0, 0, {"a/f", "b/f"}});
    cases.push_back({"rename over a file", twoFolders, renameOf("a/f", "b/g"), 0, 0, {"a/f", "b/g"}});
    cases.push_back({"link across folders", twoFolders, linkOf("a/f", "b/f"), 0, 0, {"a/f", "b/f"}});
    cases.push_back({"link onto a name that exists", twoFolders, linkOf("a/f", "b/g"), EEXIST, EEXIST, {"a/f", "b/g"}});
    // A sticky folder: only the owner of a file (or of the folder) removes or renames it.
    auto sticky = [](int d) {
        return FirstError({Errno(mkdirat(d, "t", 01777)), FileWithText(d, "t/root", 0666),
                           Chown(d, "t/root", 0, 0), FileWithText(d, "t/mine", 0666),
                           Chown(d, "t/mine", 65534, 65534)});
    };
    auto unlinkOf = [](const char* name) -> Operation { return [=](int d) { return Errno(unlinkat(d, name, 0)); }; };
    cases.push_back({"sticky: unlink another's file", sticky, unlinkOf("t/root"), 0, EPERM, {"t/root"}});
    cases.push_back({"sticky: rename another's file", sticky, renameOf("t/root", "t/x"), 0, EPERM, {"t/root", "t/x"}});
    cases.push_back({"sticky: unlink own file", sticky, unlinkOf("t/mine"), 0, 0, {"t/mine"}});
    // Sizes.
    for (off_t size : {off_t{0}, off_t{3}, off_t{100000}}) {
        cases.push_back({"truncate", FileOf(0666, 0, 0), TruncateByName("f", size), 0, 0, {"f"}});
        cases.push_back({"ftruncate", FileOf(0666, 0, 0),
                         [size](int d) {
                             int fd = openat(d, "f", O_WRONLY | O_CLOEXEC);
                             if (fd < 0) return errno;
                             int error = Errno(ftruncate(fd, size));
                             close(fd);
                             return error;
                         },
                         0, 0, {"f"}});
    }
    cases.push_back({"truncate of root's file", FileOf(0644, 0, 0), TruncateByName("f", 1), 0, EACCES, {"f"}});
    // Times.
    const Operation setTimes = SetTimes({1000000000, 123456789}, {1200000000, 987654321});
    cases.push_back({"utimensat", FileOf(0666, 65534, 65534), setTimes, 0, 0, {"f"}, true});
    cases.push_back({"utimensat of root's file", FileOf(0666, 0, 0), setTimes, 0, EPERM, {"f"}, true});
    cases.push_back({"utimensat to now", FileOf(0666, 0, 0), [](int d) { return Errno(utimensat(d, "f", nullptr, 0)); },
                     0, 0, {"f"}});
    // Long names and paths over PATH_MAX.
    const std::string longest(255, 'n'), tooLong(256, 'n');
    auto createNamed = [](std::string name) -> Operation {
        return [name](int d) { return Create(d, name.c_str(), 0644); };
    };
    cases.push_back({"name of 255 bytes", none, createNamed(longest), 0, 0, {longest}});
    cases.push_back({"name of 256 bytes", none, createNamed(tooLong), ENAMETOOLONG, ENAMETOOLONG, {}});
    const std::string deepFile = DeepPath(PATH_MAX + 100, "f");
    const Operation deepSetup = Deep(FileOf(0666, 65534, 65534));
    cases.push_back({"over PATH_MAX: create", none, Deep([](int deep) { return Create(deep, "f", 0640); }), 0, 0,
                     {deepFile}});
    cases.push_back({"over PATH_MAX: read", deepSetup, Deep([](int deep) {
                         int fd = openat(deep, "f", O_RDONLY | O_CLOEXEC);
                         if (fd < 0) return errno;
                         char buffer[16];
                         int error = read(fd, buffer, sizeof buffer) == 10 ? 0 : EIO;
                         close(fd);
                         return error;
                     }),
                     0, 0, {deepFile}});
    cases.push_back({"over PATH_MAX: write", deepSetup,
                     Deep([](int deep) { return WriteAt(deep, "f", O_WRONLY | O_TRUNC, "new"); }), 0, 0, {deepFile}});
    cases.push_back({"over PATH_MAX: truncate by name", deepSetup, Deep(TruncateByName("f", 4)), 0, 0, {deepFile}});
    cases.push_back({"over PATH_MAX: link and rename", deepSetup, Deep([](int deep) {
                         return FirstError({Errno(linkat(deep, "f", deep, "g", 0)),
                                            Errno(renameat(deep, "g", deep, "h"))});
                     }),
                     0, 0, {deepFile, DeepPath(PATH_MAX + 100, "h")}});
    cases.push_back({"over PATH_MAX: chmod and unlink", deepSetup, Deep([](int deep) {
                         return FirstError({Errno(fchmodat(deep, "f", 0600, 0)), Errno(unlinkat(deep, "f", 0))});
                     }),
                     0, 0, {deepFile}});
    // Deeper than any name a request carries (32767 UTF-16 units).
    cases.push_back({"over 32 KiB: create, writeWith, renameOf, unlink", none, [](int d) {
                         int deep = DeepFolder(d, 33000);
                         if (deep < 0) return -deep;
                         int error = FirstError({Create(deep, "f", 0600),
                                                 WriteAt(deep, "f", O_WRONLY | O_APPEND, "x"),
                                                 Errno(renameat(deep, "f", deep, "g")),
                                                 Errno(unlinkat(deep, "g", 0))});
                         close(deep);
                         return error;
                     },
                     0, 0, {}});
    // Open flags.
    auto file = [](int d) {
        return FirstError({FileWithText(d, "f", 0666), Errno(symlinkat("f", d, "link"))});
    };
    auto openWith = [](const char* name, int flags) -> Operation {
        return [=](int d) { return Create(d, name, 0600, flags); };
    };
    auto writeWith = [](const char* name, int flags) -> Operation {
        return [=](int d) { return WriteAt(d, name, flags, "more"); };
    };
    cases.push_back({"O_EXCL on a file that exists", file, openWith("f", O_WRONLY | O_CREAT | O_EXCL), EEXIST, EEXIST,
                     {"f"}});
    cases.push_back({"O_APPEND", file, writeWith("f", O_WRONLY | O_APPEND), 0, 0, {"f"}});
    cases.push_back({"O_TRUNC", file, writeWith("f", O_WRONLY | O_TRUNC), 0, 0, {"f"}});
    cases.push_back({"O_DIRECTORY on a file", file, openWith("f", O_RDONLY | O_DIRECTORY), ENOTDIR, ENOTDIR, {"f"}});
    cases.push_back(
        {"O_NOFOLLOW on a link", file, openWith("link", O_RDONLY | O_NOFOLLOW), ELOOP, ELOOP, {"f", "link"}});
    cases.push_back({"O_CREAT through a link", file, writeWith("link", O_WRONLY | O_CREAT), 0, 0, {"f", "link"}});
    // Extended attributes and ACLs.
    auto setAndReadBack = [](const char* attribute) -> Operation {
        return [=](int d) { return SetAndReadBack(d, attribute); };
    };
    cases.push_back({"user attribute of own file", FileOf(0644, 65534, 65534), setAndReadBack("user.norvane"), 0, 0, {"f"}});
    cases.push_back({"user attribute of root's file", FileOf(0644, 0, 0), setAndReadBack("user.norvane"), 0, EACCES, {"f"}});
    cases.push_back({"trusted attribute", FileOf(0666, 0, 0), setAndReadBack("trusted.norvane"), 0, EPERM, {"f"}});
    cases.push_back({"remove a missing attribute", FileOf(0666, 0, 0), [](int d) {
                         std::string path = "/proc/self/fd/" + std::to_string(d) + "/f";
                         return Errno(removexattr(path.c_str(), "user.none"));
                     },
                     ENODATA, ENODATA, {"f"}});
    // Only root sees the names of trusted attributes: EEXIST when the list shows one.
    auto withTrusted = [](int d) {
        return FirstError({FileWithText(d, "f", 0666), SetAttribute(d, "f", "trusted.norvane", "t"),
                           SetAttribute(d, "f", "user.norvane", "u")});
    };
    cases.push_back({"list of names", withTrusted, [](int d) {
                         std::string path = "/proc/self/fd/" + std::to_string(d) + "/f";
                         char names[1024] = {};
                         ssize_t n = listxattr(path.c_str(), names, sizeof names);
                         if (n < 0) return errno;
                         return std::string(names, static_cast<size_t>(n)).find("trusted.") != std::string::npos ? EEXIST : 0;
                     },
                     EEXIST, 0, {"f"}});
    // An access ACL lets nobody read root's 0600 file; the mask shows in the group bits.
    auto withAcl = [](int d) {
        return FirstError({FileWithText(d, "f", 0600), Chown(d, "f", 0, 0),
                           SetAttribute(d, "f", "system.posix_acl_access", AclGrantingNobodyRead())});
    };
    cases.push_back({"access ACL", withAcl, [](int d) {
                         int fd = openat(d, "f", O_RDONLY | O_CLOEXEC);
                         if (fd < 0) return errno;
                         close(fd);
                         return 0;
                     },
                     0, 0, {"f"}});
    // A folder's default ACL takes the umask's place for what is created in it.
    auto folderWithDefaultAcl = [](int d) {
        return FirstError({Errno(mkdirat(d, "a", 0777)),
                           SetAttribute(d, "a", "system.posix_acl_default", AclGrantingNobodyRead())});
    };
    cases.push_back({"default ACL", folderWithDefaultAcl, [](int d) { return Create(d, "a/f", 0666); }, 0, 0,
                     {"a", "a/f"}});
    return cases;
}

// What a case left: its errno, then one line per inspected name.
std::string Describe(int dir, int error, const Case& c) {
    std::string text = "errno " + std::to_string(error) + " (" + std::strerror(error) + ")\n";
    for (const std::string& name : c.inspect) {
        struct stat st{};
        std::string shortName = name.size() > 40 ? "..." + name.substr(name.size() - 20) : name;
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Names over PATH_MAX are looked at folder by folder.
            int deep = errno == ENAMETOOLONG ? DeepFolder(dir, PATH_MAX + 100) : -1;
            bool found = deep >= 0 && fstatat(deep, fs::path(name).filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            int why = errno;
            if (deep >= 0) close(deep);
            if (!found) {
                text += shortName + ": " + std::strerror(why) + "\n";
                continue;
            }
        }
        char line[256];
        std::snprintf(line, sizeof line, "%s: mode %o uid %u gid %u size %lld nlink %lu", shortName.c_str(),
                      static_cast<unsigned>(st.st_mode), st.st_uid, st.st_gid, static_cast<long long>(st.st_size),
                      static_cast<unsigned long>(st.st_nlink));
        text += line;
        if (c.times && error == 0) {
            std::snprintf(line, sizeof line, " atime %lld.%09ld mtime %lld.%09ld",
                          static_cast<long long>(st.st_atim.tv_sec),
                          st.st_atim.tv_nsec, static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
            text += line;
        }
        text += "\n";
    }
    return text;
}

// Runs the operation in a child as `uid` with `mask` as its umask; its errno, or -1 when the
// child failed.
int RunAs(uid_t uid, mode_t mask, int dir, const Operation& operation) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(1);
        umask(mask);
        int error = operation(dir);
        _exit(write(pipeFds[1], &error, sizeof error) == sizeof error ? 0 : 1);
    }
    close(pipeFds[1]);
    int error = -1;
    if (pid < 0 || read(pipeFds[0], &error, sizeof error) != sizeof error) error = -1;
    close(pipeFds[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return error;
}

class ConformanceTest : public fltest::FltmgrFuseTest {
protected:
    // The folder a case runs in, fresh, below `base`; its descriptor.
    static int CaseFolder(const fs::path& base, const std::string& name) {
        fs::path folder = base / name;
        fs::create_directories(folder);
        chmod(folder.c_str(), 0777);
        return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }

    // The case's result in `base`; set up as root, run as `uid`.
    static std::string Run(const fs::path& base, const std::string& name, const Case& c, uid_t uid, mode_t mask) {
        int dir = CaseFolder(base, name);
        if (dir < 0) return std::string("cannot open the case's folder: ") + std::strerror(errno);
        int setupError = c.setup(dir);
        int error = RunAs(uid, mask, dir, c.operation);
        std::string text = (setupError != 0 ? "setup failed: " + std::string(std::strerror(setupError)) + "\n" : "") +
                           Describe(dir, error, c);
        close(dir);
        return text;
    }
};

TEST_F(ConformanceTest, TheProtectedDriveBehavesAsTheFolderBelowIt) {
    const fs::path plain = root_->path() / "plain";
    const fs::path drive = work_ / "conformance";
    fs::create_directories(plain);
    fs::create_directories(drive);
    chmod(plain.c_str(), 0777);
    chmod(drive.c_str(), 0777);
    const std::vector<Case> cases = Cases();
    // The set-up as root makes exactly the modes it names.
    mode_t previousMask = umask(0);
    int index = 0;
    for (uid_t uid : {uid_t{0}, uid_t{nvtest::kNobody}}) {
        for (mode_t mask : {mode_t{022}, mode_t{0}}) {
            for (const Case& c : cases) {
                if (uid != 0 && c.asOther == kNotRun) continue;
                std::string name = std::to_string(++index);
                SCOPED_TRACE(std::string(c.what) + " as uid " + std::to_string(uid) + " under umask 0" +
                             (mask != 0 ? "22" : "") + " (case folder " + name + ")");
                std::string below = Run(plain, name, c, uid, mask);
                std::string through = Run(drive, name, c, uid, mask);
                // The plain folder shows what the case is meant to: the expected errno.
                int expected = uid == 0 ? c.asRoot : c.asOther;
                EXPECT_EQ(below.rfind("errno " + std::to_string(expected) + " ", 0), 0u) << below;
                EXPECT_EQ(through, below);
            }
        }
    }
    umask(previousMask);
    EXPECT_GT(index, 4 * 60) << "the table ran fewer cases than it holds";
}

}  // namespace
