#pragma once

#include <uv.h>

#include <cstdint>
#include <memory>

#include "napi/NapiTypes.h"

namespace vesk::krel {
class Context;
}

namespace vesk::ostra {

// A stat record: a by-value copy of libuv's uv_stat_t, published with read-only number
// accessors and the two type tests. Never changed after construction.
class UVStats {
 public:
  explicit UVStats(const uv_stat_t* stat);

  uint64_t getDev() const { return stat_.st_dev; }
  uint64_t getMode() const { return stat_.st_mode; }
  uint64_t getNlink() const { return stat_.st_nlink; }
  uint64_t getUid() const { return stat_.st_uid; }
  uint64_t getGid() const { return stat_.st_gid; }
  uint64_t getRdev() const { return stat_.st_rdev; }
  uint64_t getIno() const { return stat_.st_ino; }
  uint64_t getSize() const { return stat_.st_size; }
  uint64_t getBlksize() const { return stat_.st_blksize; }
  uint64_t getBlocks() const { return stat_.st_blocks; }
  uint64_t getFlags() const { return stat_.st_flags; }
  uint64_t getGen() const { return stat_.st_gen; }
  // Milliseconds since 1970, truncated toward zero.
  int64_t getAtim() const { return toMilliseconds(stat_.st_atim); }
  int64_t getMtim() const { return toMilliseconds(stat_.st_mtim); }
  int64_t getCtim() const { return toMilliseconds(stat_.st_ctim); }
  int64_t getBirthtim() const { return toMilliseconds(stat_.st_birthtim); }

  // The whole file-type field decides: testing single bits would call a socket both a
  // directory and a file, and a block device a directory.
  bool isDirectory() const;
  bool isFile() const;

  static int64_t toMilliseconds(const uv_timespec_t& time);

  static void buildPrototype(const std::shared_ptr<krel::Context>& context, napi_value cls,
                             napi_value prototype);

 private:
  uv_stat_t stat_;
};

}  // namespace vesk::ostra
