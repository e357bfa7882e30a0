// The user's own data folder, where what the database's folder cannot take
// goes: the kept copies and the rollback journals of saves in place.
#pragma once

#include <string>

// "quorvel/kept" in $XDG_DATA_HOME, or in ~/.local/share when that is unset or
// not absolute. Throws EOSError when neither is known.
std::string KeptCopiesFolder();

// Opens KeptCopiesFolder() as a folder (O_DIRECTORY, close-on-exec) for the
// files that go there. The folders of $XDG_DATA_HOME (or ~/.local/share) that
// exist are entered as the system finds them; every folder made here (with
// `make`, each missing one, mode 0700), and "quorvel" and "kept" always, is
// opened without following a link and must be a real folder of this user's
// own that no one else may write, since the paths of what lies in it are used
// afterwards. Gives the descriptor, or -1 with errno: ENOENT for a folder that
// is missing (without `make`), ELOOP for a link, ENOTDIR for something else
// than a folder, EPERM for a folder of another user's or one that others may
// write, or what the system reported. Throws EOSError as KeptCopiesFolder().
int OpenKeptCopiesFolder(bool make);

// "<the folders of path as one name>_<the file's name><rest>": the folders'
// names joined with '_', cut at their start where the whole would not fit a
// folder entry with `extra` more characters after it.
std::string KeptNameFor(const std::string& path, const std::string& rest, std::size_t extra);
