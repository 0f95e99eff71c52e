/*
 * Holds a copied stat record and publishes it to script: the numbers as read-only properties, the
 * type tests as methods. The getters read the copy made at construction, so nothing here goes back
 * to the file system and the values do not follow later changes to the file.
 */
#include "modules/filesystem/UVStats.h"

#include <sys/stat.h>

#include "binding/functions/MethodAdapters.h"
#include "binding/functions/PropertyDefinition.h"

namespace vesk::ostra {

// Reads through the pointer at once and does not keep it, so it must be non-null but need only be
// valid during construction.
UVStats::UVStats(const uv_stat_t* stat) : stat_(*stat) {}

bool UVStats::isDirectory() const {
  // The mask removes the permission bits before comparing: octal 040755 becomes 040000, which is
  // S_IFDIR. For a device, socket or pipe both this test and isFile are false.
  return (stat_.st_mode & S_IFMT) == S_IFDIR;
}

bool UVStats::isFile() const {
  return (stat_.st_mode & S_IFMT) == S_IFREG;
}

int64_t UVStats::toMilliseconds(const uv_timespec_t& time) {
  // Widening before the multiplication avoids overflow where tv_sec has 32 bits. For example, 12 s
  // and 345678901 ns give 12000 + 345 = 12345.
  return static_cast<int64_t>(time.tv_sec) * 1000 + static_cast<int64_t>(time.tv_nsec) / 1000000;
}

void UVStats::buildPrototype(const std::shared_ptr<krel::Context>& context, napi_value /*cls*/,
                             napi_value prototype) {
  using krel::MethodDefinition;
  using krel::PropertyDefinition;
  using krel::toMethod;
  // Stands in the setter place of each definition below, which leaves the properties without a
  // setter.
  const krel::VeskUndefinedType none;
  context->defineProperties(prototype, PropertyDefinition{"dev", toMethod(&UVStats::getDev), none},
                            PropertyDefinition{"mode", toMethod(&UVStats::getMode), none},
                            PropertyDefinition{"nlink", toMethod(&UVStats::getNlink), none},
                            PropertyDefinition{"uid", toMethod(&UVStats::getUid), none},
                            PropertyDefinition{"gid", toMethod(&UVStats::getGid), none},
                            PropertyDefinition{"rdev", toMethod(&UVStats::getRdev), none},
                            PropertyDefinition{"ino", toMethod(&UVStats::getIno), none},
                            PropertyDefinition{"size", toMethod(&UVStats::getSize), none},
                            PropertyDefinition{"blksize", toMethod(&UVStats::getBlksize), none},
                            PropertyDefinition{"blocks", toMethod(&UVStats::getBlocks), none},
                            PropertyDefinition{"flags", toMethod(&UVStats::getFlags), none},
                            PropertyDefinition{"gen", toMethod(&UVStats::getGen), none},
                            PropertyDefinition{"atime", toMethod(&UVStats::getAtim), none},
                            PropertyDefinition{"mtime", toMethod(&UVStats::getMtim), none},
                            PropertyDefinition{"ctime", toMethod(&UVStats::getCtim), none},
                            PropertyDefinition{"birthtime", toMethod(&UVStats::getBirthtim), none});
  // These two are set as methods, so script has to call them, unlike the properties above, which
  // are simply read.
  context->setProperties(prototype,
                         MethodDefinition{"isDirectory", toMethod(&UVStats::isDirectory)},
                         MethodDefinition{"isFile", toMethod(&UVStats::isFile)});
}

}  // namespace vesk::ostra
