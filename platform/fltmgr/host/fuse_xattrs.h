// Extended attributes and POSIX ACLs of the objects below an attached drive. They pass
// through as they are: the kernel has checked the caller's right to each name (user.* needs
// write permission, trusted.* CAP_SYS_ADMIN, ACLs ownership) before the request comes here.
#pragma once

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

namespace win::flt::xattrs {

void OpSetxattr(fuse_req_t req, fuse_ino_t ino, const char* name, const char* value, size_t size, int flags);
void OpGetxattr(fuse_req_t req, fuse_ino_t ino, const char* name, size_t size);
void OpListxattr(fuse_req_t req, fuse_ino_t ino, size_t size);
void OpRemovexattr(fuse_req_t req, fuse_ino_t ino, const char* name);

}  // namespace win::flt::xattrs
