// The directories of the settings, spelt as they stand on the disk.
#pragma once

#include "config/settings.h"
#include "platform/file_system.h"

namespace veskoran {

// Respells the netmail, bankpath and secfile directories and the directory
// part of jampath as the disk has them (FileSystem::resolveDirectoryName): a
// system moved from DOS has "netmail\" over "NETMAIL/". A run then names
// every file it lists, checks, opens, rewrites or deletes through that one
// spelling, and no call has to look a name up again. A case-only respelling
// keeps each value's length, so no value outgrows its field.
void spellDirectoriesAsTheyStand(platform::FileSystem& files, Settings* settings);

}  // namespace veskoran
