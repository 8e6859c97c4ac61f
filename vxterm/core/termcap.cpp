/*
 * Loads terminal descriptions, shares one loaded copy per type between ports, and answers lookups
 * in them. LoadTermcap pulls bytes through ByteReader into cleaned lines, splits each at "=", and
 * the name decides whether the value joins the match tree, the key table or the screen size.
 * NextValueToken decodes the escapes for all three. AcquireTermcap and ReleaseTermcap count uses
 * under one mutex; matching and key lookup take no lock, because a shared description is not
 * written again once it is loaded.
 */
#include "core/termcap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

// The order must follow CapabilityIndex: the position found here is stored in the tree as the
// capability number. A name too few would leave a null pointer for IndexOf to compare with.
const char* const kCapabilityNames[kCapabilityCount] = {
    "back_tab", "bell", "carriage_return", "change_scroll_region", "clear_line", "clear_screen",
    "clr_eol", "clr_eos", "cursor_address", "cursor_down", "cursor_home", "cursor_invisible",
    "cursor_left", "cursor_normal", "cursor_right", "cursor_up", "delete_character",
    "delete_line", "enter_alt_charset_mode", "enter_reverse_mode", "enter_standout_mode",
    "exit_alt_charset_mode", "exit_attribute_mode", "exit_standout_mode", "insert_character",
    "insert_line", "parm_down_cursor", "parm_left_cursor", "parm_right_cursor",
    "parm_up_cursor", "restore_cursor", "reset_2string", "save_cursor", "scroll_forward",
    "scroll_reverse", "set_attribute", "tab", "report_cursor_position"};

const char* const kKeyNames[kKeyCount] = {
    "key_up",   "key_down", "key_right", "key_left", "key_backspace", "key_dc", "key_ppage",
    "key_npage", "key_home", "key_end",  "key_ic",   "key_f1",        "key_f2", "key_f3",
    "key_f4",   "key_f5",   "key_f6",    "key_f7",   "key_f8",        "key_f9", "key_f10"};

// Parallel to kKeyNames: index 0, key_up, has 0x26 and index 11, key_f1, has 0x70. The codes must
// differ, since keyIndex has one slot per code.
const uint8_t kKeyVirtualKeys[kKeyCount] = {0x26, 0x28, 0x27, 0x25, 0x08, 0x2E, 0x21,
                                            0x22, 0x24, 0x23, 0x2D, 0x70, 0x71, 0x72,
                                            0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79};

namespace {

// The bits that decide whether two nodes match the same input. The modifier bits stay out, so a
// sequence with "%i" can still share its leading nodes with one without it.
constexpr uint8_t kKindMask = kNodeNumber | kNodeAnyByte;
constexpr int kLineBuffer = 150;  // a line keeps at most 148 characters
constexpr int kMaxNameLength = 39;

// Reads the file through one buffer, so that a read error is told apart from the end.
class ByteReader {
 public:
  // Borrows the descriptor; LoadTermcap closes it.
  explicit ByteReader(int fd) : fd_(fd) {}
  // The next byte, -1 at the end, -2 on a read error.
  int Next() {
    if (pos_ == len_) {
      ssize_t n;
      // A signal can interrupt the read before any byte arrives; that is no file error, so it is
      // tried again.
      do n = ::read(fd_, buf_, sizeof buf_);
      while (n < 0 && errno == EINTR);
      if (n < 0) return -2;
      if (n == 0) return -1;
      pos_ = 0;
      len_ = int(n);
    }
    return buf_[pos_++];
  }
  // Stepping back is possible even after a refill, because Next has just moved pos_ to at least 1.
  // End and error leave the position alone.
  int Peek() {
    int c = Next();
    if (c >= 0) --pos_;
    return c;
  }

 private:
  int fd_;
  uint8_t buf_[4096];
  int pos_ = 0;
  int len_ = 0;
};

enum class LineResult { Line, End, ReadError, TooLong };

// One line: LF or CR LF ends it, "#" starts a comment, control bytes are dropped (a lone CR stays).
LineResult ReadTermcapLine(ByteReader& in, std::string& line) {
  line.clear();
  // Tells an empty line from the end of the file, and lets a last line without LF still count as a
  // line.
  bool any = false;
  bool comment = false;
  for (;;) {
    int c = in.Next();
    if (c == -2) return LineResult::ReadError;
    if (c == -1) return any ? LineResult::Line : LineResult::End;
    any = true;
    if (c == '\n') return LineResult::Line;
    if (c == '\r') {
      int n = in.Peek();
      if (n == -2) return LineResult::ReadError;
      if (n == '\n') {
        in.Next();
        return LineResult::Line;
      }
    } else if (c == '#') {
      // Applies inside a value too, so a literal "#" has to be written in octal: \043 is 4 * 8 + 3
      // = 35, 0x23.
      comment = true;
    }
    if (comment) continue;
    if ((c < 0x1F && c != '\r') || c >= 0x7F) continue;
    line.push_back(char(c));
    // Only kept characters count, so a long comment does not make a line too long; the 149th kept
    // character does.
    if (int(line.size()) >= kLineBuffer - 1) return LineResult::TooLong;
  }
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// One token of a value at pos: its byte and code (0 literal, kNodeNumber, kNodeAnyByte,
// kModColumnFirst, kModOneBased). false on a bad token.
bool NextValueToken(const std::string& value, size_t& pos, uint8_t& byte, uint8_t& code) {
  code = 0;
  byte = 0;
  char c = value[pos++];
  if (c != '\\' && c != '^' && c != '%') {
    byte = uint8_t(c);
    return true;
  }
  if (pos >= value.size()) return false;
  char n = value[pos++];
  if (c == '\\') {
    switch (n) {
      case 'E': byte = 0x1B; return true;
      case 'n': byte = 0x0A; return true;
      case 'r': byte = 0x0D; return true;
      case 't': byte = 0x09; return true;
      case 'b': byte = 0x08; return true;
      case 'f': byte = 0x0C; return true;
      case '\\': byte = '\\'; return true;
      case '^': byte = '^'; return true;
      default: break;
    }
    // Octal takes exactly three digits, the first already in n, so pos + 2 may equal the size but
    // not pass it.
    if (!IsOctal(n) || pos + 2 > value.size() || !IsOctal(value[pos]) ||
        !IsOctal(value[pos + 1]))
      return false;
    int v = (n - '0') * 64 + (value[pos] - '0') * 8 + (value[pos + 1] - '0');
    pos += 2;
    // Keeps seven bits: \033 gives 27, 0x1B, and \233 gives 155, 0x9B, which also becomes 0x1B.
    byte = uint8_t(v & 0x7F);
    return true;
  }
  if (c == '^') {
    if (n == '_') byte = 0x7F;
    else if (n >= 'a' && n <= 'z') byte = uint8_t(n - 'a' + 1);
    else if (n >= 'A' && n <= 'Z') byte = uint8_t(n - 'A' + 1);
    else return false;
    return true;
  }
  // "%%" is no token; a literal percent sign is written \045.
  switch (n) {
    case 'd': code = kNodeNumber; return true;
    case '.': code = kNodeAnyByte; return true;
    case 'r': code = kModColumnFirst; return true;
    case 'i': code = kModOneBased; return true;
    default: return false;
  }
}

// The bytes of a key or size value, which takes no "%" token.
bool PlainValueBytes(const std::string& value, std::string& bytes) {
  bytes.clear();
  for (size_t pos = 0; pos < value.size();) {
    uint8_t byte, code;
    if (!NextValueToken(value, pos, byte, code) || code != 0) return false;
    bytes.push_back(char(byte));
  }
  return true;
}

int IndexOf(const char* const* names, int count, const std::string& name) {
  for (int i = 0; i < count; ++i)
    if (name == names[i]) return i;
  return -1;
}

bool SizeValue(const std::string& value, int limit, int& size) {
  std::string bytes;
  if (!PlainValueBytes(value, bytes) || bytes.empty()) return false;
  int v = 0;
  for (char c : bytes) {
    if (c < '0' || c > '9') return false;
    // Limiting at every digit caps large sizes and rules out overflow: with limit 80, "132" runs
    // 1, 13, 80.
    v = std::min(limit, v * 10 + (c - '0'));
  }
  if (v == 0) return false;  // the screen needs a row and a column
  size = v;
  return true;
}

TermcapError Failure(int message, std::string argument, const std::filesystem::path& file) {
  return TermcapError{message, std::move(argument), file.string()};
}

}  // namespace

// The key store's bytes may stay, since no entry refers to them once every length is -1.
void CTermCap::Clear() {
  useCount = 0;
  for (auto& k : keys) k = KeyEntry{};
  for (auto& n : nodes) n = MatchNode{};
  nodeCount = 0;
  keyStoreUsed = 0;
  for (int& k : keyIndex) k = -1;
  columns = 80;
  lines = 25;
}

std::string TermcapMessageText(const TermcapError& error) {
  switch (error.message) {
    case 55: return "Termcap file " + error.argument + " open fail";
    case 56: return "Termcap file " + error.argument + " read fail";
    case 57: return "Termcap file syntax error : line " + error.argument;
    default: return {};
  }
}

const char* TermcapFileName(int type) {
  return type == kTypeAnsi ? "ansi" : type == kTypeVt100 ? "vt100" : "";
}

int SplitTermcapLine(const std::string& line, std::string& name, std::string& value) {
  // The first "=" separates, so a value may contain more of them.
  size_t eq = line.find('=');
  if (eq == std::string::npos || eq + 1 == line.size()) return 0;
  name.clear();
  for (size_t i = 0; i < eq; ++i) {
    // Spaces vanish anywhere in the name, but only at the ends of the value; a value that starts
    // or ends with a space needs \040 there.
    if (line[i] == ' ') continue;
    if (int(name.size()) == kMaxNameLength) return 0;
    name.push_back(line[i]);
  }
  if (name.empty()) return 0;
  size_t first = line.find_first_not_of(' ', eq + 1);
  if (first == std::string::npos) return 0;
  size_t last = line.find_last_not_of(' ');
  value = line.substr(first, last - first + 1);
  return 1;
}

// Adds one sequence to the tree, sharing the leading nodes it has in common with stored ones.
// After "\E[A" fills nodes 0 to 2, "\E[B" walks 0 and 1, differs at 2, and becomes node 3 as the
// alternative of 2. All tokens are decoded first, so a bad value leaves the tree untouched.
int AddSequence(CTermCap& cap, int capability, const std::string& value) {
  struct Token {
    uint8_t byte;
    uint8_t kind;
  };
  std::vector<Token> tokens;
  uint8_t mods = 0;
  for (size_t pos = 0; pos < value.size();) {
    uint8_t byte, code;
    if (!NextValueToken(value, pos, byte, code)) return 0;
    // Modifiers take no node of their own. They mark the number nodes that follow them, and the
    // last node receives all of them.
    if (code == kModOneBased || code == kModColumnFirst) {
      mods |= code;
      continue;
    }
    tokens.push_back({byte, uint8_t(code == kNodeNumber ? (code | mods) : code)});
  }
  if (tokens.empty()) return 0;
  const size_t last = tokens.size() - 1;

  // Appends tokens from t on; link, when given, is the field that must point at the first.
  auto append = [&](size_t t, uint8_t* link) {
    // Checked before the link is written, so a full tree keeps no link to missing nodes. The limit
    // of 100 also keeps indexes below kNoNode and kNoCapability.
    if (cap.nodeCount + int(tokens.size() - t) > kMatchNodeCount) return 0;
    if (link) *link = uint8_t(cap.nodeCount);
    for (; t < tokens.size(); ++t) {
      MatchNode& n = cap.nodes[cap.nodeCount];
      n = MatchNode{};
      n.byte = tokens[t].byte;
      n.flags = tokens[t].kind;
      ++cap.nodeCount;
      if (t == last) {
        n.capability = uint8_t(capability);
        n.flags |= mods;
      } else {
        n.next = uint8_t(cap.nodeCount);
      }
    }
    return 1;
  };

  if (cap.nodeCount == 0) return append(0, nullptr);
  int at = 0;
  size_t t = 0;
  for (;;) {
    MatchNode& n = cap.nodes[at];
    // Equal when the bytes and the kinds agree: a literal 0 byte is not an any-byte node.
    if (n.byte == tokens[t].byte && (n.flags & kKindMask) == (tokens[t].kind & kKindMask)) {
      if (t == last) {
        // The same sequence for a second capability can never be told apart: refused.
        if (n.capability != kNoCapability || n.next == kNoNode) return 0;
        n.capability = uint8_t(capability);
        n.flags |= mods;
        return 1;
      }
      // A longer sequence may extend a stored one; that node then has both a capability and a
      // next, and a match there reports the capability with done 0. In the opposite file order the
      // shorter one is refused above.
      if (n.next == kNoNode) return append(t + 1, &n.next);
      at = n.next;
      ++t;
    } else {
      if (n.alternative == kNoNode) return append(t, &n.alternative);
      at = n.alternative;
    }
  }
}

int AddKeySequence(CTermCap& cap, int key, const std::string& value) {
  // Each token yields one byte from at least one character, so the written length is an upper
  // bound for the bytes copied below.
  if (int(value.size()) > kKeyStoreSize - cap.keyStoreUsed) return 0;
  std::string bytes;
  if (!PlainValueBytes(value, bytes)) return 0;
  // A second line for the same key replaces the entry; the earlier bytes stay in the store and
  // still use up space.
  KeyEntry& entry = cap.keys[key];
  entry.offset = uint16_t(cap.keyStoreUsed);
  entry.length = int16_t(bytes.size());
  std::memcpy(cap.keyStore + cap.keyStoreUsed, bytes.data(), bytes.size());
  cap.keyStoreUsed += int(bytes.size());
  cap.keyIndex[kKeyVirtualKeys[key]] = key;
  return 1;
}

// Any failure empties cap again, so no half-read description remains and the use count stays 0.
// Names that match nothing are ignored, but their lines must still have the name=value form.
int LoadTermcap(CTermCap& cap, const std::filesystem::path& file, TermcapError& error) {
  cap.Clear();
  const std::string fileName = file.filename().string();
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = Failure(55, fileName, file);
    return 0;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  ByteReader in(fd);
  std::string line, name, value;
  int columns = 80, lines = 25;
  // Counts blank and comment lines too, so the number in a syntax error is the line's place in the
  // file.
  for (int number = 1;; ++number) {
    LineResult r = ReadTermcapLine(in, line);
    if (r == LineResult::End) break;
    if (r == LineResult::ReadError) {
      cap.Clear();
      error = Failure(56, fileName, file);
      return 0;
    }
    bool ok = r != LineResult::TooLong;
    if (ok && line.empty()) continue;
    if (ok) ok = SplitTermcapLine(line, name, value);
    if (ok) {
      if (int c = IndexOf(kCapabilityNames, kCapabilityCount, name); c >= 0) {
        ok = AddSequence(cap, c, value);
      } else if (int k = IndexOf(kKeyNames, kKeyCount, name); k >= 0) {
        ok = AddKeySequence(cap, k, value);
      } else if (name == "columns") {
        ok = SizeValue(value, 80, columns);
      } else if (name == "lines") {
        ok = SizeValue(value, 25, lines);
      }
    }
    if (!ok) {
      cap.Clear();
      error = Failure(57, std::to_string(number), file);
      return 0;
    }
  }
  cap.columns = columns;
  cap.lines = lines;
  cap.useCount = 1;
  return 1;
}

namespace {
// Held during the file read as well, so two ports opening the same type cannot both load it.
std::mutex g_termcapMutex;
// Indexed by type, 0 and 1. Static storage keeps the pointers handed out in TermCapRef valid.
CTermCap g_termcaps[2];
}  // namespace

int AcquireTermcap(TermCapRef& ref, int type, const std::filesystem::path& folder,
                   TermcapError& error) {
  // Overwrites ref without releasing what it held, so a reference in use must be released first.
  // After a failure cap is null and the size is 80 x 25.
  ref = TermCapRef{};
  ref.type = type;
  if (type != kTypeAnsi && type != kTypeVt100) return 1;
  std::lock_guard lock(g_termcapMutex);
  CTermCap& cap = g_termcaps[type];
  if (cap.useCount > 0) {
    ++cap.useCount;
  } else if (!LoadTermcap(cap, folder / TermcapFileName(type), error)) {
    return 0;
  }
  ref.columns = cap.columns;
  ref.lines = cap.lines;
  ref.cap = &cap;
  return 1;
}

void ReleaseTermcap(TermCapRef& ref) {
  if (!ref.cap) return;
  std::lock_guard lock(g_termcapMutex);
  CTermCap& cap = g_termcaps[ref.type];
  // Stops at 1 because 0 means not loaded and would make the next acquire rewrite the tables. The
  // count can therefore exceed the holders: after the last release, one new acquire makes it 2.
  if (cap.useCount > 1) --cap.useCount;
  ref.cap = nullptr;
}

// Takes the first match in the order the alternatives were added, so an any-byte node added before
// a literal wins over it. A number step ignores byte, and a byte step passes over number nodes. An
// empty tree gives -1.
int MatchingNode(const CTermCap& cap, int node, uint8_t byte, bool numberStep) {
  for (int n = node; n != kNoNode && n < cap.nodeCount; n = cap.nodes[n].alternative) {
    const MatchNode& m = cap.nodes[n];
    if (numberStep ? (m.flags & kNodeNumber) != 0
                   : !(m.flags & kNodeNumber) && ((m.flags & kNodeAnyByte) || m.byte == byte))
      return n;
  }
  return -1;
}

int MatchSequenceByte(const CTermCap& cap, uint8_t byte, int& node, int& done, int& capability,
                      bool numberStep) {
  return TakeMatchingNode(cap, MatchingNode(cap, node, byte, numberStep), node, done, capability);
}

int LookupKeySequence(const CTermCap* cap, int virtualKey, std::string& bytes) {
  if (cap && virtualKey >= 0 && virtualKey < 256) {
    int key = cap->keyIndex[virtualKey];
    if (key >= 0 && cap->keys[key].length >= 0) {
      const KeyEntry& e = cap->keys[key];
      bytes.assign(reinterpret_cast<const char*>(cap->keyStore + e.offset), size_t(e.length));
      return 1;
    }
  }
  // Only the low eight bits of the code are sent.
  bytes.assign(1, char(uint8_t(virtualKey)));
  return 0;
}

int IsCharKey(int virtualKey) { return virtualKey == 0x08 ? 1 : 0; }
