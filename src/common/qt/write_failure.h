// Why the settings file could not be written, for whoever has to mend it:
// the system's words and, for a refused permission, who the program runs
// as and who may write the file or folder.
#ifndef TIVALO_COMMON_WRITE_FAILURE_H
#define TIVALO_COMMON_WRITE_FAILURE_H

#include <QString>

#include "common/text/settings_file.h"

namespace tivalo {

// "<where>: <strerror(error)>". For EACCES it goes on with the account this
// process runs as, the owner, group and mode of `where` (the file, or the
// folder its temporary file is made in), and whether the account is in
// that group: in this process's groups, in the group database only (a new
// member of the group must log in again), or not at all. Reads the
// account and group databases and `where` as they are now.
QString writeFailureReason(const WriteResult& result);

}  // namespace tivalo

#endif
