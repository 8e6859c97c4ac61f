// The check of a chosen AP or firmware file's first bytes before it is sent to a module.
#pragma once

#include <cstdio>
#include <memory>

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using RegularFile = std::unique_ptr<std::FILE, FileClose>;

// The file opened for binary reading when it is a regular file; null for anything else, which is
// never opened: a pipe would hold the caller until a writer came, a device may never end.
RegularFile OpenRegularFile(const char* path);

// Type 1 (AP file): begins with "AP" or "ap". Type 3 (firmware file): begins with "*FRM". Any
// other type passes unread. False when the file is no regular file, cannot be read or is shorter
// than the magic.
bool CheckFileType(int type, const char* path);
