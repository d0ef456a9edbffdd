// File access: the sandbox folder and granted paths, path resolution with the credential deny list,
// and the page's eleven file commands.
#pragma once

#include "files/file_commands.h"   // FileEntry, file_read … files_revoke_path
#include "files/files_error.h"     // FilesError
#include "files/files_state.h"     // FilesState, FilesInner, init_files, save_grants
#include "files/grants_file.h"     // GrantScope, PathGrant, GrantsFile, read/serialize
#include "files/path_resolution.h" // AccessKind, resolve_path, is_hard_denied
#include "files/walker.h"          // walk
