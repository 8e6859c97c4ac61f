// The check of a chosen AP or firmware file's first bytes before it is sent to a module.
#pragma once

// Type 1 (AP file): begins with "AP" or "ap". Type 3 (firmware file): begins with "*FRM". Any
// other type passes unread. False when the file cannot be read or is shorter than the magic.
bool CheckFileType(int type, const char* path);
