// Linked into the static Linux quarn only. libgpg-error, which libgcrypt
// needs, can look up a user's home folder; glibc cannot do that from a
// static binary without its shared libraries. quarn asks it for checksums
// only, which never need a user: the lookups it would link are answered
// here, "no such user", and glibc's are left out.
#include <cerrno>
#include <pwd.h>

extern "C" passwd* __wrap_getpwnam(const char*) {
    errno = ENOENT;
    return nullptr;
}

extern "C" passwd* __wrap_getpwuid(uid_t) {
    errno = ENOENT;
    return nullptr;
}
