#pragma once

// Names read from install media are joined to folders the user chose; these
// tell whether such a name keeps the result inside its folder, so a hostile
// or damaged list cannot write or delete anything elsewhere.

#include <QString>

namespace platform::wintree {

// True for a name that, joined to a folder, stays below it: not empty, not
// absolute (a leading "/" or "\", or a drive letter and colon), and without a
// ".." component, with either separator.
bool is_relative_name(const QString& name);

// True for a name that the file system takes as written: no control
// character (a NUL would cut it short) and nothing the file-name encoding
// cannot carry.
bool is_plain_name(const QString& name);

// True for a relative name that names a file below its folder rather than
// the folder itself or one of its folders: a relative, plain name whose last
// component is neither empty nor ".".
bool is_file_name(const QString& name);

// True when the native path `path` is the native folder `root` or lies below
// it once symbolic links are resolved: the real path of the deepest existing
// ancestor of `path` (`path` itself when it exists) must be the real path of
// `root` or below it. A missing root holds nothing; a dangling link counts as
// outside, since where it leads is not known.
bool stays_inside(const QString& root, const QString& path);

// True when the native path `path` lies strictly below the native folder
// `root` as written (after removing "//" and "."; a ".." component refuses
// it), and no component below `root` down to `path` itself is a symbolic
// link. The root may be a link; nothing on the way from it may be. For
// paths taken from a record of our own, which must never be followed
// anywhere a link would lead.
bool is_link_free_below(const QString& root, const QString& path);

}  // namespace platform::wintree
