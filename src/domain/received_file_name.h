#pragma once
// The name a file offered by a peer is shown and stored under. A peer chooses the name, so it
// may try to hide the real extension (bidirectional overrides, zero-width characters, runs of
// spaces), to look like a path (full-width slashes), to be too long for the file system, or to
// be a name Windows reserves for a device.

#include <QString>

namespace tavvel {

// File systems limit one name to this many bytes (UTF-8 here).
constexpr qsizetype kMaxFileNameBytes = 255;

// The offered name made safe: only its last path piece; format characters (bidirectional
// controls, zero-width characters) and line and paragraph separators removed; other control
// characters and the characters file systems treat specially, slash look-alikes included,
// replaced by "_"; every run of white space made one space; surrounding spaces and trailing
// dots removed; Windows device names (CON, NUL.txt, COM1, ...) given a leading "_"; cut to
// kMaxFileNameBytes at a character boundary, keeping the extension. Never empty: a name with
// nothing left becomes "received-file".
QString receivedFileName(const QString &offered);

// `name` (already safe) with " (n)" before its extension: "photo.jpg" gives "photo (2).jpg",
// ".profile" gives ".profile (2)", "archive.tar.gz" gives "archive.tar (2).gz". The stem is
// shortened so the result stays within kMaxFileNameBytes.
QString numberedFileName(const QString &name, int n);

}  // namespace tavvel
