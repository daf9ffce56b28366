// The requests of an attached drive's FUSE session (libfuse's low-level API): each one
// that means something to a minifilter becomes create and set-information requests through
// the volume's instances (see fuse_volume.h); the rest pass straight through. The session's
// user data is its FuseVolume.
#pragma once

struct fuse_lowlevel_ops;

namespace win::flt {

const fuse_lowlevel_ops& LowLevelOperations();

}  // namespace win::flt
