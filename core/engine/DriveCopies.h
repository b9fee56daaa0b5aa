#pragma once
// Whether a drive copy is or holds another record's copy: asked before a copy is deleted
// from the drive. Answered from the journal itself by the records' lower-cased paths, so
// that the answer costs the same whatever the journal's size, and agrees with what the
// journal holds now, an open transaction's changes included.

#include <cstdint>

#include "foundation/Journal.h"
#include "foundation/OffloadRecord.h"

namespace keldwick::DriveCopies {

// The id of an unfinished record of `record`'s drive, other than `record`, whose drive
// path equals `record`'s or lies beneath it as a folder, letter case aside (the
// smallest such id); 0 when there is none. Throws SQLiteError when a read fails.
int64_t heldInside(Journal& journal, const OffloadRecord& record);

}  // namespace keldwick::DriveCopies
